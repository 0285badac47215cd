// TClipboard: formats held by the process, what a desktop backend is told and asked, and graphics
// put on the clipboard.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pixdrop/platform/Bitmap.h"
#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/Picture.h"
#include "pixdrop/platform/posix/DesktopClipboard.h"
#include "support/BmpBuilder.h"
#include "support/DibInfo.h"
#include "support/FakeGraphic.h"
#include "support/GlobalBlocks.h"
#include "support/Leaks.h"
#include "support/Raises.h"

namespace px {
namespace {

using namespace pxtest::colors;
using pxtest::Bytes;
using pxtest::FakeGraphic;
using pxtest::Logical;
using pxtest::Raises;

// Plays the desktop's side of the clipboard. It records what it is told and asked, so that tests
// can check the traffic as well as the results, and answers from a map the test fills.
class FakeBackend : public TClipboardBackend {
public:
    void Publish(std::uint16_t format, const std::vector<std::uint8_t>& bytes) override {
        // Throws before recording, so published lists only what the desktop accepted.
        if (refuses) throw EClipboardException(kClipboardRefused);
        published.emplace_back(format, bytes);
    }
    std::optional<std::vector<std::uint8_t>> Fetch(std::uint16_t format) override {
        // Requests are noted even when nothing is found. The empty optional means that the desktop
        // lacks the format, which differs from having it with no bytes.
        asked.push_back(format);
        const auto it = desktop.find(format);
        if (it == desktop.end()) return std::nullopt;
        return it->second;
    }
    bool Replaced() override {
        ++checks;
        // Reading the flag resets it, so one replacement is reported to a single caller.
        return std::exchange(replaced, false);
    }

    std::vector<std::pair<std::uint16_t, Bytes>> published;
    std::vector<std::uint16_t> asked;
    std::map<std::uint16_t, Bytes> desktop;
    bool replaced = false;
    bool refuses = false;
    int checks = 0;
};

using pxtest::Block;
using pxtest::Contents;

class ClipboardTest : public pxtest::Leaks {
protected:
    // Clipboard() hands out one object for the whole process, so each test first drops the backend
    // and the formats an earlier one may have left.
    void SetUp() override {
        SetClipboardBackend(nullptr);
        Clipboard().Clear();
    }
    void TearDown() override {
        Clipboard().Clear();
        SetClipboardBackend(nullptr);
        // The base's TearDown comes last, after Clear has freed the handles the clipboard still
        // owned.
        Leaks::TearDown();
    }
};

using ClipboardFormats = ClipboardTest;

TEST_F(ClipboardFormats, SetGetHasClearAndOwnership) {
    TClipboard& clipboard = Clipboard();
    const HGLOBAL first = Block({1, 2, 3});
    const HGLOBAL second = Block({4});
    const HPALETTE palette = CreatePalette(Logical({R}));
    const HPALETTE other = CreatePalette(Logical({G}));

    clipboard.Open();
    clipboard.SetAsHandle(CF_DIB, first);
    clipboard.SetAsHandle(CF_PALETTE, palette);
    EXPECT_TRUE(clipboard.HasFormat(CF_DIB));
    EXPECT_TRUE(clipboard.HasFormat(CF_PALETTE));
    EXPECT_FALSE(clipboard.HasFormat(2));
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), first);
    EXPECT_EQ(clipboard.GetAsHandle(CF_PALETTE), palette);
    EXPECT_EQ(clipboard.GetAsHandle(2), 0u);
    clipboard.Close();

    // Setting the handle already held must not free it as a replaced one. From here on the writes
    // happen outside Open and Close, which works as well.
    clipboard.SetAsHandle(CF_DIB, first);  // the same handle stays
    EXPECT_EQ(Contents(first), (Bytes{1, 2, 3}));
    clipboard.SetAsHandle(CF_DIB, second);
    EXPECT_EQ(GlobalSize(first), 0u);  // freed
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), second);
    clipboard.SetAsHandle(CF_PALETTE, other);
    EXPECT_FALSE(DeleteObject(palette));  // freed
    EXPECT_EQ(clipboard.GetAsHandle(CF_PALETTE), other);

    // A zero handle removes the format and frees what was held for it.
    clipboard.SetAsHandle(CF_PALETTE, 0);
    EXPECT_FALSE(DeleteObject(other));
    EXPECT_FALSE(clipboard.HasFormat(CF_PALETTE));

    clipboard.Clear();
    EXPECT_EQ(GlobalSize(second), 0u);
    EXPECT_FALSE(clipboard.HasFormat(CF_DIB));
    EXPECT_EQ(&Clipboard(), &clipboard);
}

TEST_F(ClipboardFormats, BackendReceivesAndAnswers) {
    FakeBackend backend;
    backend.desktop[0xC001] = {9, 8, 7};
    backend.desktop[0xC002] = {};
    SetClipboardBackend(&backend);
    TClipboard& clipboard = Clipboard();

    clipboard.SetAsHandle(CF_DIB, Block({1, 2}));
    clipboard.SetAsHandle(CF_PALETTE, CreatePalette(Logical({R})));
    clipboard.SetAsHandle(0xC003, Block({}));
    clipboard.SetAsHandle(0xC005, 987654);  // no block of ours: nothing to tell
    // Only formats backed by a global block reach the desktop, so the palette is missing here as
    // well as 0xC005. An empty block is still told, with no bytes.
    EXPECT_EQ(backend.published,
              (std::vector<std::pair<std::uint16_t, Bytes>>{{CF_DIB, {1, 2}}, {std::uint16_t{0xC003}, {}}}));

    clipboard.Open();
    EXPECT_TRUE(clipboard.HasFormat(0xC001));
    // HasFormat has already fetched the data, and this call is answered from the same copy: 0xC001
    // appears only once in the list of requests below.
    const HGLOBAL fetched = clipboard.GetAsHandle(0xC001);
    ASSERT_NE(fetched, 0u);
    EXPECT_EQ(Contents(fetched), (Bytes{9, 8, 7}));
    // Data of no length gives a real handle to a block of size 0, while a format the desktop
    // lacks, such as 0xC004, gives 0.
    const HGLOBAL empty = clipboard.GetAsHandle(0xC002);
    EXPECT_NE(empty, 0u);
    EXPECT_EQ(GlobalSize(empty), 0u);
    EXPECT_EQ(clipboard.GetAsHandle(0xC004), 0u);
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), clipboard.GetAsHandle(CF_DIB));
    // Each once in an opening, held ones never.
    EXPECT_EQ(backend.asked, (std::vector<std::uint16_t>{0xC001, 0xC002, 0xC004}));
    clipboard.Close();
    // Fetched blocks belong to the clipboard and last only until Close, so a reader must copy what
    // it needs before then.
    EXPECT_EQ(GlobalSize(fetched), 0u);

    clipboard.Clear();
    SetClipboardBackend(nullptr);
    EXPECT_FALSE(clipboard.HasFormat(0xC001));
    clipboard.SetAsHandle(CF_DIB, Block({3}));
    // Still the two entries from before: the block set after the backend was detached is held but
    // told to nobody.
    EXPECT_EQ(backend.published.size(), 2u);
}

TEST_F(ClipboardFormats, DesktopDataLastsOneOpening) {
    FakeBackend backend;
    backend.desktop[CF_DIB] = {1};
    SetClipboardBackend(&backend);
    TClipboard& clipboard = Clipboard();

    clipboard.Open();
    // Openings nest. The inner Close below leaves the fetched block alive, and only the outermost
    // one frees it, so the desktop's new data is not seen before the next opening.
    clipboard.Open();
    const HGLOBAL first = clipboard.GetAsHandle(CF_DIB);
    backend.desktop[CF_DIB] = {2};
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), first);  // one opening, one picture
    clipboard.Close();
    EXPECT_EQ(Contents(first), (Bytes{1}));
    clipboard.Close();
    EXPECT_EQ(GlobalSize(first), 0u);

    clipboard.Open();
    EXPECT_EQ(Contents(clipboard.GetAsHandle(CF_DIB)), (Bytes{2}));
    clipboard.Close();
    backend.desktop.clear();
    EXPECT_FALSE(clipboard.HasFormat(CF_DIB));
    // One request for each of the two openings and one for the HasFormat call on the closed
    // clipboard, which asks the desktop too.
    EXPECT_EQ(backend.asked, (std::vector<std::uint16_t>{CF_DIB, CF_DIB, CF_DIB}));
}

// Another program's data replaces all the process holds: at once while the clipboard is closed; while
// it is open, handles handed out stay readable until the outermost Close, but are answered no more.
TEST_F(ClipboardFormats, DesktopChangeForgetsEverything) {
    FakeBackend backend;
    SetClipboardBackend(&backend);
    TClipboard& clipboard = Clipboard();
    const std::size_t objects = GdiObjectCount();
    for (const int openings : {0, 1, 2}) {
        SCOPED_TRACE(openings);
        backend.desktop = {{0xC001, {1}}};
        for (int i = 0; i < openings; ++i) clipboard.Open();
        const HGLOBAL ours = Block({2});
        clipboard.SetAsHandle(CF_DIB, ours);
        clipboard.SetAsHandle(CF_PALETTE, CreatePalette(Logical({R})));
        const HGLOBAL fetched = clipboard.GetAsHandle(0xC001);
        // The new desktop no longer has 0xC001 but offers a CF_DIB of its own, so an answer from
        // old data would be noticed for either format.
        backend.desktop = {{CF_DIB, {3}}};

        DesktopClipboardChanged();
        // Contents gives no bytes for a freed block, so an empty result means that the block went
        // at once.
        EXPECT_EQ(Contents(ours), openings > 0 ? Bytes{2} : Bytes{});
        EXPECT_EQ(Contents(fetched), openings > 0 ? Bytes{1} : Bytes{});
        // The one extra object is the palette, which an open clipboard keeps alive along with the
        // blocks.
        EXPECT_EQ(GdiObjectCount(), objects + (openings > 0 ? 1 : 0));
        // With openings of 1 or 2 this is a nested Open, and it must already see the new data
        // although the old handles still exist.
        clipboard.Open();
        EXPECT_EQ(Contents(clipboard.GetAsHandle(CF_DIB)), (Bytes{3}));
        EXPECT_EQ(clipboard.GetAsHandle(CF_PALETTE), 0u);
        EXPECT_EQ(clipboard.GetAsHandle(0xC001), 0u);
        clipboard.Close();
        for (int i = 0; i < openings; ++i) {
            // Checked before each Close, including the last: our block must outlive every inner
            // one and go only with the outermost.
            EXPECT_NE(GlobalSize(ours), 0u);
            clipboard.Close();
        }
        EXPECT_EQ(GlobalSize(ours), 0u);
        EXPECT_EQ(GlobalSize(fetched), 0u);
        EXPECT_EQ(GdiObjectCount(), objects);
    }
}

// A desktop whose news is late is asked at the outermost Open, and only while the process holds data
// of its own.
TEST_F(ClipboardFormats, OutermostOpenAsksWhetherOursWasReplaced) {
    FakeBackend backend;
    backend.desktop = {{CF_DIB, {5}}};
    SetClipboardBackend(&backend);
    TClipboard& clipboard = Clipboard();

    clipboard.Open();
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), clipboard.GetAsHandle(CF_DIB));  // fetched, not ours
    clipboard.Close();
    // What was fetched from the desktop does not count as the process's own data, so there was
    // nothing to ask about.
    EXPECT_EQ(backend.checks, 0);

    const HGLOBAL ours = Block({6});
    clipboard.SetAsHandle(CF_DIB, ours);
    EXPECT_EQ(backend.checks, 0);
    clipboard.Open();
    clipboard.Open();
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), ours);
    clipboard.Close();
    clipboard.Close();
    // Two nested openings, one question: the inner Open does not ask again, and neither did
    // SetAsHandle.
    EXPECT_EQ(backend.checks, 1);

    // The next Open learns of the replacement, frees our block and lets the desktop's {5} be
    // fetched instead of {6}.
    backend.replaced = true;
    clipboard.Open();
    EXPECT_EQ(GlobalSize(ours), 0u);
    EXPECT_EQ(Contents(clipboard.GetAsHandle(CF_DIB)), (Bytes{5}));
    clipboard.Close();
    EXPECT_EQ(backend.checks, 2);
}

// What the desktop does not take is not held either: the writer hears of the refusal, the refused
// block (and a graphic's palette) is freed, and a reader gets the desktop's data.
TEST_F(ClipboardFormats, RefusedByTheDesktop) {
    FakeBackend backend;
    backend.desktop = {{CF_DIB, {7}}};
    backend.refuses = true;
    SetClipboardBackend(&backend);
    TClipboard& clipboard = Clipboard();
    // Both baselines are taken before any write, so a refused block or palette that is not freed
    // shows up in the counts after each round.
    const std::size_t objects = GdiObjectCount();
    const std::size_t blocks = GlobalBlockCount();
    FakeGraphic graphic;
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"SetAsHandle", [&] { clipboard.SetAsHandle(CF_DIB, Block({8})); }},
        {"Assign", [&] { clipboard.Assign(&graphic); }},
    };
    for (const auto& [name, write] : writes) {
        // Each write is tried on a closed clipboard and inside an opening, where handles could
        // otherwise linger until Close.
        for (const int openings : {0, 1}) {
            SCOPED_TRACE(std::string(name) + ", openings " + std::to_string(openings));
            for (int i = 0; i < openings; ++i) clipboard.Open();
            EXPECT_TRUE(Raises<EClipboardException>(write, kClipboardRefused));
            clipboard.Open();
            EXPECT_EQ(Contents(clipboard.GetAsHandle(CF_DIB)), (Bytes{7}));
            EXPECT_EQ(clipboard.GetAsHandle(CF_PALETTE), 0u);
            // Runs openings + 1 times: the additional Close pairs with the Open made after the
            // refused write.
            for (int i = 0; i <= openings; ++i) clipboard.Close();
            EXPECT_EQ(GdiObjectCount(), objects);
            EXPECT_EQ(GlobalBlockCount(), blocks);
        }
    }
}

TEST_F(ClipboardFormats, AssignPutsAGraphicOnTheClipboard) {
    FakeBackend backend;
    SetClipboardBackend(&backend);
    TClipboard& clipboard = Clipboard();
    const HGLOBAL stale = Block({1});
    clipboard.SetAsHandle(0xC001, stale);
    // Forgets the record of the stale block, so that the list checked below holds only what Assign
    // published.
    backend.published.clear();

    FakeGraphic graphic;
    clipboard.Assign(&graphic);
    EXPECT_EQ(GlobalSize(stale), 0u);  // cleared first
    EXPECT_FALSE(clipboard.HasFormat(0xC001));
    EXPECT_EQ(Contents(clipboard.GetAsHandle(CF_DIB)), (Bytes{5, 6}));
    PALETTEENTRY entry{};
    EXPECT_EQ(GetPaletteEntries(clipboard.GetAsHandle(CF_PALETTE), 0, 1, &entry), 1u);
    EXPECT_EQ(entry.peRed, 0xFF);
    // The graphic's palette is held for readers in the process, but only its DIB is told to the
    // desktop.
    EXPECT_EQ(backend.published, (std::vector<std::pair<std::uint16_t, Bytes>>{{CF_DIB, {5, 6}}}));

    // A source that is no graphic is refused with its class name in the message, and a null
    // pointer is named nil. A graphic that lacks a clipboard form raises another type,
    // EInvalidGraphic.
    TPicture picture;
    EXPECT_TRUE(Raises<EConvertError>([&] { clipboard.Assign(&picture); }, "Cannot assign a TPicture to a TClipboard"));
    EXPECT_TRUE(Raises<EConvertError>([&] { clipboard.Assign(nullptr); }, "Cannot assign a nil to a TClipboard"));
    TBitmap bitmap;  // a graphic without a clipboard form
    EXPECT_TRUE(
        Raises<EInvalidGraphic>([&] { clipboard.Assign(&bitmap); }, "Unsupported clipboard format for TBitmap"));
    // The fake desktop is empty, so this answer concerns the process's own data: the DIB assigned
    // earlier is gone and is not put back after the failure.
    EXPECT_FALSE(clipboard.HasFormat(CF_DIB));
}

}  // namespace
}  // namespace px
