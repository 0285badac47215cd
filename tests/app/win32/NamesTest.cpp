// Every name the system allows is one the console program converts: NTFS names may hold a
// surrogate without its partner, which no UTF-8 text can carry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pixdrop/platform/win32/Windows.h"
#include "support/BmpBuilder.h"
#include "support/Command.h"
#include "support/PpmBytes.h"
#include "support/TempDir.h"

namespace {

using pxtest::Bytes;

// The file's bytes, or "absent".
std::string Contents(const std::wstring& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Whatever the reason the file could not be opened, not only that it is missing.
    if (file == INVALID_HANDLE_VALUE) return "absent";
    // One read into a fixed buffer, then cut to what arrived: a file longer than 4096 bytes would
    // be compared by its beginning only.
    std::string bytes(4096, '\0');
    DWORD got = 0;
    ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    ::CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

TEST(SystemNames, UnpairedSurrogatesAreConvertedUnderTheirOwnNames) {
    pxtest::TempDir temp;
    std::wstring dir = px::Widen(temp.Path());
    for (wchar_t& c : dir)
        if (c == L'/') c = L'\\';
    ::CreateDirectoryW((dir + L"\\out").c_str(), nullptr);
    // The same single pixel twice: 0x123456 in the bitmap has to come out as the bytes 12 34 56 in
    // the PPM.
    const Bytes bmp = pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0x123456}})});
    const Bytes ppm = pxtest::Ppm(1, 1, {0x12, 0x34, 0x56});
    // The second name has a low surrogate before a high one, which is the wrong order for a pair,
    // so both stay unpaired. Its "z" also ends the hexadecimal escape.
    for (const std::wstring name : {L"a\xD800", L"\xDC00\xD800z"}) {
        const HANDLE file =
            ::CreateFileW((dir + L"\\" + name + L".bmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        // Wine keeps names in UTF-8 on the Unix file system below it.
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND)
            GTEST_SKIP() << "the file system refuses names with unpaired surrogates";
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
        DWORD wrote = 0;
        ::WriteFile(file, bmp.data(), static_cast<DWORD>(bmp.size()), &wrote, nullptr);
        ::CloseHandle(file);
    }
    // The command's arguments are narrow strings, so the cases spell each lone surrogate as three
    // bytes: ED A0 80 for D800, ED B0 80 for DC00. The expected outputs stay wide and are opened
    // by their exact names.
    const std::string d = px::Narrow(dir) + "\\";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::wstring> outputs;
    } cases[] = {
        {"named", {d + "a\xED\xA0\x80.bmp"}, {dir + L"\\a\xD800.ppm"}},
        {"by a wildcard", {d + "*.bmp"}, {dir + L"\\a\xD800.ppm", dir + L"\\\xDC00\xD800z.ppm"}},
        {"into a folder", {"-o", d + "out", d + "\xED\xB0\x80\xED\xA0\x80z.bmp"}, {dir + L"\\out\\\xDC00\xD800z.ppm"}},
    };
    const std::string expected(ppm.begin(), ppm.end());
    for (const auto& c : cases) {
        // The first two cases share an output. Left in place, the file from the first would let
        // the wildcard case pass without writing it.
        for (const std::wstring& output : c.outputs) ::DeleteFileW(output.c_str());
        const pxtest::CommandOutcome run = pxtest::RunCommand(PIXDROP_EXE, c.args, temp);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        // Even a warning on standard error fails the case, whatever the status.
        EXPECT_EQ(run.err, "") << c.name;
        for (const std::wstring& output : c.outputs) EXPECT_EQ(Contents(output), expected) << c.name;
    }
}

}  // namespace
