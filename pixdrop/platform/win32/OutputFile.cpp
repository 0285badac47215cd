// The output writer over the Win32 file functions. A regular file is written under a random name
// beside the target and given the target's name once it is on disk: moved there when new, swapped
// in with ReplaceFileW when one exists (which keeps the old file's attributes and security), the
// old file going by a name of ours on the way so that a failure half-way can put it back.
// Handles live in the class's int members: they are 32-bit values on 64-bit Windows too.

#include "pixdrop/platform/OutputFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/win32/ReplaceFile.h"
#include "pixdrop/platform/win32/Windows.h"
// Windows.h first: this one needs its types.
#include <ntsecapi.h>

namespace px {

namespace {

constexpr int kNameAttempts = 100;
// What a replacement takes over from the old file before ReplaceFileW merges the rest.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// How long a file another program has just opened is waited for, and the pause between tries.
constexpr ULONGLONG kRetryMilliseconds = 1000;
constexpr DWORD kRetryPause = 50;

[[noreturn]] void Fail(unsigned long error) { throw EInOutError(SystemReason(error), IsOutOfResources(error)); }

void Close(int& fd) {
    if (fd != -1) ::CloseHandle(FileHandle(fd));
    fd = -1;
}

// The path up to its last component, with the separator: names put after it land beside it.
std::string FolderPrefix(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    if (separator != std::string::npos) return path.substr(0, separator + 1);
    // "C:name" is relative to the drive's current folder.
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
}

DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

bool Has(DWORD attributes, DWORD flag) { return attributes != INVALID_FILE_ATTRIBUTES && (attributes & flag) != 0; }

// The name at the end of the links at path, as the open handle to it tells.
std::string FinalName(HANDLE handle, const std::string& path) {
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), flags);
    if (length >= name.size()) {
        name.resize(length);
        length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), flags);
    }
    if (length != 0 && length < name.size()) return Narrow(name.data(), length);
    // Some file systems cannot say; the name given is right unless it is a link.
    const DWORD error = ::GetLastError();
    if (Has(Attributes(SystemPath(path)), FILE_ATTRIBUTE_REPARSE_POINT)) Fail(error);
    return path;
}

// A name nobody can guess, so that nobody can take it first.
std::string SpareName(const std::string& folderPrefix) {
    std::uint64_t random = 0;
    if (!RtlGenRandom(&random, sizeof random)) Fail(ERROR_GEN_FAILURE);
    char name[40];
    std::snprintf(name, sizeof name, ".pixdrop-%016llx.tmp", static_cast<unsigned long long>(random));
    return folderPrefix + name;
}

// What a scanner or the indexer cause while they look at a file that has just been closed.
bool InUse(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// Runs step, which returns 0 or an error, again while again(error) holds and time is left.
template <typename Step, typename Again>
DWORD Retrying(Step step, Again again) {
    const ULONGLONG deadline = ::GetTickCount64() + kRetryMilliseconds;
    for (;;) {
        const DWORD error = step();
        if (error == ERROR_SUCCESS || !again(error) || ::GetTickCount64() >= deadline) return error;
        ::Sleep(kRetryPause);
    }
}

DWORD Moved(const std::wstring& from, const std::wstring& to, DWORD flags) {
    return Retrying([&] { return ::MoveFileExW(from.c_str(), to.c_str(), flags) ? ERROR_SUCCESS : ::GetLastError(); },
                    InUse);
}

void DeleteBackup(const std::wstring& backup) {
    Retrying([&] { return ::DeleteFileW(backup.c_str()) ? ERROR_SUCCESS : ::GetLastError(); }, InUse);
}

}  // namespace

unsigned long ReplaceKeepingTarget(const std::wstring& target, const std::wstring& replacement,
                                   const std::wstring& backup) {
    bool restored = true;
    const DWORD error = Retrying(
        [&]() -> DWORD {
            if (::ReplaceFileW(target.c_str(), replacement.c_str(), backup.c_str(),
                               REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr))
                return ERROR_SUCCESS;
            const DWORD failed = ::GetLastError();
            restored = RestoreReplaced(failed, target, backup);
            return failed;
        },
        // A file that could not be renamed or deleted is most likely open too.
        [&](DWORD failed) {
            return restored &&
                   (InUse(failed) || failed == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                    failed == ERROR_UNABLE_TO_MOVE_REPLACEMENT || failed == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
        });
    if (error == ERROR_SUCCESS) DeleteBackup(backup);
    return error;
}

bool RestoreReplaced(unsigned long error, const std::wstring& target, const std::wstring& backup) {
    // Not over a file that has taken the name since: that one is newer.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) return Moved(backup, target, MOVEFILE_WRITE_THROUGH) == 0;
    // The old file kept its name; whatever has the backup's is a copy of it.
    if (Attributes(target) != INVALID_FILE_ATTRIBUTES) DeleteBackup(backup);
    return true;
}

TOutputFile::TOutputFile(const std::string& path) {
    try {
        // Opening it as a writer would tells what the user may do with it, and follows links.
        const std::wstring wide = SystemPath(path);
        const HANDLE target =
            ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (target == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            const DWORD attributes = Attributes(wide);
            if (error == ERROR_ACCESS_DENIED && Has(attributes, FILE_ATTRIBUTE_DIRECTORY))
                throw EInOutError("Is a directory");
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) Fail(error);
            // The name is there, but what it leads to is not.
            if (Has(attributes, FILE_ATTRIBUTE_REPARSE_POINT))
                throw EInOutError("Not writing through a dangling symbolic link");
            path_ = path;
            kind_ = Kind::NewFile;
            if (const int failed = OpenTemporary(FolderPrefix(path_), false)) Fail(static_cast<DWORD>(failed));
            return;
        }
        targetFd_ = StoredHandle(target);
        if (::GetFileType(target) != FILE_TYPE_DISK) {
            // A device or a pipe takes the bytes as they come.
            kind_ = Kind::Special;
            fd_ = targetFd_;
            targetFd_ = -1;
            return;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(target, &info)) Fail(::GetLastError());
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw EInOutError("Is a directory");
        // The attribute bars every writer on Windows; emulations that map it onto file modes let
        // an administrator through.
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) Fail(ERROR_ACCESS_DENIED);
        path_ = FinalName(target, path);
        kind_ = Kind::Replace;
        if (const int failed = OpenTemporary(FolderPrefix(path_), true)) {
            if (failed != ERROR_ACCESS_DENIED) Fail(static_cast<DWORD>(failed));
            kind_ = Kind::InPlace;
            fd_ = targetFd_;
            targetFd_ = -1;
            return;
        }
        // ReplaceFileW opens the old file itself.
        Close(targetFd_);
    } catch (...) {
        Close(fd_);
        Close(targetFd_);
        if (!namedTemp_.empty()) ::DeleteFileW(SystemPath(namedTemp_).c_str());
        throw;
    }
}

int TOutputFile::OpenTemporary(const std::string& folder, bool replacing) {
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    BY_HANDLE_FILE_INFORMATION old{};
    if (replacing && ::GetFileInformationByHandle(FileHandle(targetFd_), &old) &&
        (old.dwFileAttributes & kKeptAttributes) != 0)
        attributes = old.dwFileAttributes & kKeptAttributes;
    for (int attempt = 0;; ++attempt) {
        const std::string name = SpareName(folder);
        // Nobody else may open it while it is being written; it is renamed, so it cannot delete
        // itself on close.
        const HANDLE handle =
            ::CreateFileW(SystemPath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            fd_ = StoredHandle(handle);
            namedTemp_ = name;
            return 0;
        }
        const DWORD error = ::GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == kNameAttempts)
            return static_cast<int>(error);
    }
}

TOutputFile::~TOutputFile() {
    if (!committed_ && kind_ == Kind::InPlace && written_ != 0) {
        // Better no picture than the front of a new one over the back of the old.
        LARGE_INTEGER start{};
        if (::SetFilePointerEx(FileHandle(fd_), start, nullptr, FILE_BEGIN)) ::SetEndOfFile(FileHandle(fd_));
    }
    Close(fd_);
    Close(targetFd_);
    if (!committed_ && !namedTemp_.empty()) ::DeleteFileW(SystemPath(namedTemp_).c_str());
}

void TOutputFile::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (size > 0) flushed_ = false;
    while (size > 0) {
        DWORD put = 0;
        if (!::WriteFile(FileHandle(fd_), bytes, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &put,
                         nullptr))
            Fail(::GetLastError());
        bytes += put;
        size -= put;
        written_ += put;
    }
}

void TOutputFile::Flush() {
    if (kind_ != Kind::Special && !::FlushFileBuffers(FileHandle(fd_))) Fail(::GetLastError());
    flushed_ = true;
}

void TOutputFile::Commit(TFolderFlushes* later) {
    if (kind_ != Kind::Special) {
        if (kind_ == Kind::InPlace) {
            LARGE_INTEGER end{};
            end.QuadPart = static_cast<LONGLONG>(written_);
            if (!::SetFilePointerEx(FileHandle(fd_), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(FileHandle(fd_)))
                Fail(::GetLastError());
        }
        // A rewrite in place has just changed its length.
        if ((!flushed_ || kind_ == Kind::InPlace) && !::FlushFileBuffers(FileHandle(fd_))) Fail(::GetLastError());
        if (kind_ != Kind::InPlace) {
            // Renaming needs the file closed: it was opened for nobody else.
            const int fd = fd_;
            fd_ = -1;
            if (!::CloseHandle(FileHandle(fd))) Fail(::GetLastError());
            LinkIntoPlace(later);
            committed_ = true;
            return;
        }
    }
    committed_ = true;
    const int fd = fd_;
    fd_ = -1;
    if (!::CloseHandle(FileHandle(fd))) Fail(::GetLastError());
}

void TOutputFile::LinkIntoPlace(TFolderFlushes* /*later*/) {
    // The renames are written through, so there is no folder left to flush.
    const std::wstring temporary = SystemPath(namedTemp_);
    const std::wstring target = SystemPath(path_);
    std::wstring backup;
    if (kind_ == Kind::Replace) {
        backup = SystemPath(SpareName(FolderPrefix(path_)));
        const DWORD replaceError = ReplaceKeepingTarget(target, temporary, backup);
        if (replaceError == ERROR_SUCCESS) {
            namedTemp_.clear();
            return;
        }
        // A file the system protects is not moved over either.
        if (InUse(replaceError) || replaceError == ERROR_USER_MAPPED_FILE) Fail(replaceError);
    }
    if (const DWORD error = Moved(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // The old file is gone: the new one is kept under its spare name rather than lost.
        if (kind_ == Kind::Replace && Attributes(target) == INVALID_FILE_ATTRIBUTES) namedTemp_.clear();
        Fail(error);
    }
    // An old file that could not go back under its name has made way for the new one.
    if (!backup.empty()) DeleteBackup(backup);
    namedTemp_.clear();
}

// Names given with MOVEFILE_WRITE_THROUGH or ReplaceFileW need no later flush of their folders.
void TFolderFlushes::Add(const std::string& /*folder*/) {}

void TFolderFlushes::Flush() { folders_.clear(); }

std::optional<TFileIdentity> IdentifyFile(const std::string& path) {
    // Backup semantics let folders open as well; links are followed.
    const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!known) return std::nullopt;
    return TFileIdentity{info.dwVolumeSerialNumber,
                         (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace px
