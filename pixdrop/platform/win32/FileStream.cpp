// Opening, reading and seeking a file through its handle: the part of the file stream that speaks
// to the system. Also the path and error wording that the output writer shares.
//
// The handle lives in the stream's int: handles are 32-bit values on 64-bit Windows too, and
// INVALID_HANDLE_VALUE narrows to -1.

#include <algorithm>
#include <cstdint>
#include <string>

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Streams.h"
#include "pixdrop/platform/win32/Windows.h"

namespace px {

namespace {

// The room a folder's path leaves for a name before the W functions need the long form.
constexpr std::size_t kLongPath = MAX_PATH - 12;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

std::string MessageText(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    DWORD length = ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                    reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Systems without the English messages word them in their own language.
    if (length == 0) length = ::FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0) return "System error " + std::to_string(error);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ' ||
                          text[length - 1] == L'.'))
        --length;
    std::string narrow = Narrow(text, length);
    ::LocalFree(text);
    return narrow;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

[[noreturn]] void ThrowOpenError(const std::string& fileName, const std::string& reason, bool outOfResources = false) {
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason, outOfResources);
}

}  // namespace

std::wstring SystemPath(const std::string& utf8) {
    std::wstring wide = Widen(utf8);
    // Already a form the system takes as it is: the long form, or a device's.
    if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
    // The limit is on the full path: a short relative name in a deep current folder passes it, and
    // the long form takes no relative path, no '/', '.' or '..'.
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return wide;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return wide;
    full.resize(length);
    // Short paths stay as given, so device names such as NUL keep their meaning.
    if (std::max(wide.size(), full.size()) < kLongPath) return wide;
    if (full.size() > 2 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    if (StartsWith(full, L"\\\\") && !StartsWith(full, L"\\\\.\\") && !StartsWith(full, L"\\\\?\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return wide;
}

std::string SystemReason(unsigned long error) {
    // Worded as the other systems' builds word the same failure, so messages match across them.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return "The file is in use by another process";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "File exists";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        case ERROR_WRITE_PROTECT:
            return "Read-only file system";
        case ERROR_FILENAME_EXCED_RANGE:
            return "File name too long";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "Too many open files";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "Cannot allocate memory";
        case ERROR_CANT_RESOLVE_FILENAME:
            return "Too many levels of symbolic links";
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return "Broken pipe";
        default:
            return MessageText(error);
    }
}

TFileStream::TFileStream(const std::string& fileName, Mode /*mode*/) {
    const std::wstring path = SystemPath(fileName);
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A folder is refused as one that cannot be read.
        if (error == ERROR_ACCESS_DENIED && IsFolder(path)) ThrowOpenError(fileName, "Is a directory");
        ThrowOpenError(fileName, SystemReason(error), IsOutOfResources(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        ThrowOpenError(fileName, "Is a directory");
    }
    fd_ = StoredHandle(handle);
}

TFileStream::~TFileStream() { ::CloseHandle(FileHandle(fd_)); }

std::size_t TFileStream::ReadFromFile(std::uint8_t* out, std::size_t count) {
    DWORD got = 0;
    // A pipe whose writer has gone reports its end as an error.
    if (!::ReadFile(FileHandle(fd_), out, static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30)), &got, nullptr))
        return 0;
    return got;
}

std::int64_t TFileStream::SeekFile(std::int64_t offset, TSeekOrigin origin, bool& unseekable) {
    // Pipes and devices have no position to set.
    unseekable = ::GetFileType(FileHandle(fd_)) != FILE_TYPE_DISK;
    if (unseekable) return -1;
    const DWORD method = origin == TSeekOrigin::soBeginning ? FILE_BEGIN
                         : origin == TSeekOrigin::soCurrent ? FILE_CURRENT
                                                            : FILE_END;
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    LARGE_INTEGER result{};
    if (!::SetFilePointerEx(FileHandle(fd_), to, &result, method)) return -1;
    return result.QuadPart;
}

}  // namespace px
