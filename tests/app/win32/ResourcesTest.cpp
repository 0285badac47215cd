// The Windows programs' resources, read as Explorer and the loader read them: each program carries
// project()'s version, and the window's manifest brings in the common controls of version 6.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pixdrop/platform/win32/Windows.h"
// Windows.h first: these need its types.
#include <winver.h>

namespace px {
namespace {

const char* const kPrograms[] = {PIXDROP_EXE, PXDIB_EXE, PIXDROP_WINDOW_EXE};

std::wstring FullPath(const char* path) {
    const std::wstring wide = Widen(path);
    std::wstring full(::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    full.resize(::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
    return full;
}

// The version resource's strings in the first language it names, and its numbers.
class VersionInfo {
public:
    explicit VersionInfo(const std::wstring& path) {
        DWORD ignored = 0;
        data_.resize(::GetFileVersionInfoSizeW(path.c_str(), &ignored));
        if (data_.empty() || !::GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(data_.size()), data_.data()))
            data_.clear();
    }

    bool Present() const { return !data_.empty(); }

    std::optional<std::string> String(const wchar_t* name) const {
        const WORD* language = nullptr;
        UINT size = 0;
        if (!Query(L"\\VarFileInfo\\Translation", &language, &size) || size < 2 * sizeof(WORD)) return std::nullopt;
        wchar_t key[64];
        std::swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", language[0], language[1], name);
        const wchar_t* text = nullptr;
        if (!Query(key, &text, &size) || size == 0) return std::nullopt;
        return Narrow(text);
    }

    // Major, minor, patch and tweak, as the fixed part holds them for the file and the product.
    std::optional<std::pair<std::string, std::string>> Numbers() const {
        const VS_FIXEDFILEINFO* fixed = nullptr;
        UINT size = 0;
        if (!Query(L"\\", &fixed, &size) || size < sizeof *fixed) return std::nullopt;
        const auto text = [](DWORD high, DWORD low) {
            return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
                   std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
        };
        return std::pair(text(fixed->dwFileVersionMS, fixed->dwFileVersionLS),
                         text(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
    }

private:
    template <typename T>
    bool Query(const wchar_t* key, T** value, UINT* size) const {
        void* found = nullptr;
        if (data_.empty() || !::VerQueryValueW(data_.data(), key, &found, size)) return false;
        *value = static_cast<T*>(found);
        return true;
    }

    std::vector<BYTE> data_;
};

// project()'s version with as many numbers as the fixed part has.
std::string FourNumbers(std::string version) {
    for (auto dots = std::count(version.begin(), version.end(), '.'); dots < 3; ++dots) version += ".0";
    return version;
}

TEST(WindowsResources, EachProgramCarriesTheProjectVersion) {
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        const VersionInfo info(FullPath(program));
        ASSERT_TRUE(info.Present());
        EXPECT_EQ(info.String(L"FileVersion"), PIXDROP_VERSION);
        EXPECT_EQ(info.String(L"ProductVersion"), PIXDROP_VERSION);
        EXPECT_EQ(info.String(L"ProductName"), "pixdrop");
        const std::string name = program;
        EXPECT_EQ(info.String(L"OriginalFilename"), name.substr(name.find_last_of("/\\") + 1));
        const std::string numbers = FourNumbers(PIXDROP_VERSION);
        EXPECT_EQ(info.Numbers(), std::pair(numbers, numbers));
    }
}

std::string ModuleFile(HMODULE module) {
    wchar_t file[MAX_PATH];
    return Narrow(file, ::GetModuleFileNameW(module, file, MAX_PATH));
}

// The manifest of the window, which shows message boxes; the loader refuses to start a program
// whose manifest names an assembly it cannot find.
TEST(WindowsResources, TheWindowTakesTheCommonControlsOfVersion6) {
    const std::wstring path = FullPath(PIXDROP_WINDOW_EXE);
    const HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    std::string manifest;
    if (const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
        const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
        manifest.assign(bytes, ::SizeofResource(module, found));
    }
    ::FreeLibrary(module);
    EXPECT_NE(manifest.find("\"Microsoft.Windows.Common-Controls\""), std::string::npos) << manifest;

    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = path.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    const HANDLE activation = ::CreateActCtxW(&context);
    ASSERT_NE(activation, INVALID_HANDLE_VALUE) << ::GetLastError();
    // Under it the controls library's name leads to another file than the system folder's, of
    // version 5 (Wine's reports 5 for both, so the file is what tells them apart).
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(::ActivateActCtx(activation, &cookie));
    const HMODULE controls = ::LoadLibraryW(L"comctl32.dll");
    ::DeactivateActCtx(0, cookie);
    ::ReleaseActCtx(activation);
    ASSERT_NE(controls, nullptr);
    wchar_t system[MAX_PATH];
    const std::string plain = Narrow(system, ::GetSystemDirectoryW(system, MAX_PATH)) + "\\comctl32.dll";
    EXPECT_NE(::CompareStringOrdinal(Widen(ModuleFile(controls)).c_str(), -1, Widen(plain).c_str(), -1, TRUE),
              CSTR_EQUAL)
        << plain;
    ::FreeLibrary(controls);
}

}  // namespace
}  // namespace px
