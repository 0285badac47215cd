// The picture registry: file formats by extension and clipboard formats, later registrations first.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Picture.h"
#include "support/FakeGraphic.h"
#include "support/Raises.h"

namespace px {
namespace {

using pxtest::FakeGraphic;
using pxtest::Raises;

// Has its own typeid, so the registry can tell it from its base, yet a cast to FakeGraphic still
// reaches the loaded and received fields the tests read.
class OtherGraphic : public FakeGraphic {
public:
    std::string ClassName() const override { return "OtherGraphic"; }
};

constexpr std::uint16_t kFakeFormat = 0xC123;

// The registry is shared by the whole process, so the list is narrowed to the two test classes,
// whatever else is registered. The registry's own order is kept, which lets the tests compare
// whole lists.
std::vector<std::string> Ours() {
    std::vector<std::string> out;
    for (const TFileFormat& f : TPicture::FileFormats())
        if (f.graphicClass.type == typeid(FakeGraphic) || f.graphicClass.type == typeid(OtherGraphic))
            out.push_back(f.extension + "|" + f.description + "|" + f.graphicClass.name);
    return out;
}

class Picture : public ::testing::Test {
protected:
    // Registrations outlive a test, so both classes are withdrawn here even when a test stopped
    // early. A class may already be gone by then, as after the first test, which withdraws both
    // itself.
    void TearDown() override {
        TPicture::UnregisterGraphicClass(typeid(FakeGraphic));
        TPicture::UnregisterGraphicClass(typeid(OtherGraphic));
    }
};

TEST_F(Picture, LaterRegistrationsCoverEarlierOnesUntilWithdrawn) {
    TPicture::RegisterFileFormat("fkx", "Fake pictures", GraphicClassOf<FakeGraphic>("FakeGraphic"));
    TPicture::RegisterFileFormat("FKY", "Other pictures", GraphicClassOf<OtherGraphic>("OtherGraphic"));
    TPicture::RegisterClipboardFormat(kFakeFormat, GraphicClassOf<FakeGraphic>("FakeGraphic"));
    // Listed in order of registration, each extension in the case it was registered with.
    EXPECT_EQ(Ours(), (std::vector<std::string>{"fkx|Fake pictures|FakeGraphic", "FKY|Other pictures|OtherGraphic"}));
    EXPECT_TRUE(TPicture::SupportsClipboardFormat(kFakeFormat));
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(kFakeFormat + 1));

    // Which class a file name and the clipboard format reach.
    const auto classes = [] {
        // Fresh pictures on each call, so the class seen comes from the registry as it stands now,
        // not from an earlier load.
        TPicture byFile, byClipboard;
        byFile.LoadFromFile("a.fkx");
        byClipboard.LoadFromClipboardFormat(kFakeFormat, 1, 0);
        return byFile.Graphic()->ClassName() + "|" + byClipboard.Graphic()->ClassName();
    };
    // Differs from "fkx" only in case, so it covers that entry for loading, while both stay in the
    // list.
    TPicture::RegisterFileFormat("FkX", "Covering", GraphicClassOf<OtherGraphic>("OtherGraphic"));
    TPicture::RegisterClipboardFormat(kFakeFormat, GraphicClassOf<OtherGraphic>("OtherGraphic"));
    EXPECT_EQ(Ours(), (std::vector<std::string>{"fkx|Fake pictures|FakeGraphic", "FKY|Other pictures|OtherGraphic",
                                                "FkX|Covering|OtherGraphic"}));
    EXPECT_EQ(classes(), "OtherGraphic|OtherGraphic");

    // One call withdraws all that the class registered: FKY, the covering FkX and its clipboard
    // format. The earlier FakeGraphic entries were only covered, so a.fkx and the format reach
    // them again.
    TPicture::UnregisterGraphicClass(typeid(OtherGraphic));
    EXPECT_EQ(Ours(), (std::vector<std::string>{"fkx|Fake pictures|FakeGraphic"}));
    EXPECT_EQ(classes(), "FakeGraphic|FakeGraphic");
    TPicture::UnregisterGraphicClass(typeid(FakeGraphic));
    EXPECT_TRUE(Ours().empty());
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(kFakeFormat));
}

TEST_F(Picture, LoadFromFileGoesByExtension) {
    TPicture::RegisterFileFormat("fkx", "Fake pictures", GraphicClassOf<FakeGraphic>("FakeGraphic"));
    TPicture::RegisterFileFormat("fky", "Other pictures", GraphicClassOf<OtherGraphic>("OtherGraphic"));
    struct Case {
        const char* fileName;
        const char* className;  // or the error
    };
    // The extension runs from the last dot of the file name, matched without regard to case. A dot
    // in a directory does not count, so dir.fkx/noext has an empty extension, and a.fkx.Bak has
    // .Bak, which the message repeats in its original case.
    const Case cases[] = {
        {"/tmp/a.fkx", "FakeGraphic"},
        {"dir.fky/PIC.FkX", "FakeGraphic"},
        {"b.FKY", "OtherGraphic"},
        {"noext", "Unknown picture file extension (.)"},
        {"dir.fkx/noext", "Unknown picture file extension (.)"},
        {"a.png", "Unknown picture file extension (.png)"},
        {"a.fkx.Bak", "Unknown picture file extension (.Bak)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        TPicture picture;
        const std::string className = c.className;
        if (className.starts_with("Unknown")) {
            // A refused file must leave a new picture without a graphic.
            EXPECT_TRUE(Raises<EInvalidGraphic>([&] { picture.LoadFromFile(c.fileName); }, className));
            EXPECT_EQ(picture.Graphic(), nullptr);
            continue;
        }
        picture.LoadFromFile(c.fileName);
        ASSERT_NE(picture.Graphic(), nullptr);
        EXPECT_EQ(picture.Graphic()->ClassName(), className);
        EXPECT_EQ(static_cast<FakeGraphic*>(picture.Graphic())->loaded, c.fileName);
    }
    TPicture picture;
    picture.LoadFromFile("first.fkx");
    TGraphic* first = picture.Graphic();
    // The extension is known here, so the failure comes from loading and not from the lookup. The
    // picture must still hold the very same object as before, which is why pointers are compared
    // and not class names.
    EXPECT_TRUE(Raises<EInvalidGraphic>([&] { picture.LoadFromFile("broken.fky"); }, "broken"));
    EXPECT_EQ(picture.Graphic(), first);
}

TEST_F(Picture, LoadFromClipboardFormatGoesByFormat) {
    TPicture::RegisterClipboardFormat(kFakeFormat, GraphicClassOf<FakeGraphic>("FakeGraphic"));
    TPicture::RegisterClipboardFormat(kFakeFormat, GraphicClassOf<OtherGraphic>("OtherGraphic"));
    TPicture picture;
    // Two different values, so that the check on received would notice them swapped or dropped on
    // the way to the graphic.
    picture.LoadFromClipboardFormat(kFakeFormat, 77, 88);
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Graphic()->ClassName(), "OtherGraphic");
    EXPECT_EQ(static_cast<FakeGraphic*>(picture.Graphic())->received, (FakeGraphic::Received{kFakeFormat, 77, 88}));
    EXPECT_TRUE(Raises<EInvalidGraphic>([&] { picture.LoadFromClipboardFormat(kFakeFormat + 1, 1, 0); },
                                        "Unsupported clipboard format"));
}

}  // namespace
}  // namespace px
