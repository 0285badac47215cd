// Drop handles are the shell's: a block of global memory holding a DROPFILES header and the
// paths, as the shell hands them to a window with WM_DROPFILES.

#include "pixdrop/platform/ShellDrop.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/HandleTable.h"
#include "pixdrop/platform/win32/Windows.h"
// After windows.h, which it needs.
#include <shlobj.h>

namespace px {

namespace {

// The handles made here, for the leak count; the system holds the paths.
HandleTable<std::monostate, HDROP>& Made() {
    static HandleTable<std::monostate, HDROP> drops;
    return drops;
}

std::wstring PathAt(::HDROP drop, UINT index) {
    const UINT length = ::DragQueryFileW(drop, index, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    const UINT copied = ::DragQueryFileW(drop, index, path.data(), length + 1);
    path.resize(copied);
    return path;
}

}  // namespace

HDROP CreateDropHandle(std::vector<std::string> paths) {
    std::wstring list;
    for (const std::string& path : paths) {
        list += Widen(path);
        list += L'\0';
    }
    list += L'\0';
    const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    const ::HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (block == nullptr) return 0;
    auto* header = static_cast<DROPFILES*>(::GlobalLock(block));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(reinterpret_cast<std::uint8_t*>(header) + sizeof(DROPFILES), list.data(),
                list.size() * sizeof(wchar_t));
    ::GlobalUnlock(block);
    auto& drops = Made();
    const auto lock = drops.Lock();
    drops.Keep(ToHandle(block), {});
    return ToHandle(block);
}

std::uint32_t DragQueryFile(HDROP drop, std::uint32_t index, char* buffer, std::uint32_t size) {
    if (drop == 0) return 0;
    const auto handle = FromHandle<::HDROP>(drop);
    if (index == kDragQueryCount) return ::DragQueryFileW(handle, 0xFFFFFFFF, nullptr, 0);
    if (index >= ::DragQueryFileW(handle, 0xFFFFFFFF, nullptr, 0)) return 0;
    // Lengths are in UTF-8 bytes, as the paths are handed on.
    const std::string path = Narrow(PathAt(handle, index));
    if (buffer == nullptr) return static_cast<std::uint32_t>(path.size());
    if (size == 0) return 0;
    const std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
    std::memcpy(buffer, path.data(), copied);
    buffer[copied] = '\0';
    return static_cast<std::uint32_t>(copied);
}

void DragFinish(HDROP drop) {
    if (drop == 0) return;
    {
        auto& drops = Made();
        const auto lock = drops.Lock();
        drops.Erase(drop);
    }
    ::DragFinish(FromHandle<::HDROP>(drop));
}

std::size_t OpenDropCount() { return Made().Count(); }

}  // namespace px
