#pragma once

// The system's header, included after the project's own: it defines macros (GetObject, SRCCOPY and
// more) that would otherwise rename the project's declarations.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#undef GetObject
#undef DragQueryFile

// Its HANDLE is looked up where the macro is used, and inside namespace px that is px::HANDLE.
inline ::HANDLE const kInvalidHandleValue = INVALID_HANDLE_VALUE;

#include <string>
#include <vector>

namespace px {

// Paths and texts are UTF-8 inside the programs and UTF-16 at the system's calls. A surrogate
// without its partner, which names may hold, keeps UTF-8's 3-byte form (WTF-8) and comes back as
// the same unit; anything else that is no UTF-8 becomes U+FFFD.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
std::string Narrow(const wchar_t* utf16, std::size_t length);

// What becomes of an argument with * or ? in its last component, outside quotes: console programs
// expand it as the C runtime would for them; the window is given real names by Explorer.
enum class TWildcards { wcKeep, wcExpand };
// A command line split into arguments in UTF-8 as the C runtime splits it. With wcExpand, an
// unquoted argument with * or ? in its last component becomes the names that match it (all but "."
// and "..", hidden ones too), sorted ordinally ignoring case, each after the folder as written;
// with no match it stays as it is.
std::vector<std::string> SplitCommandLine(const std::wstring& line, TWildcards wildcards);
// The program's arguments in UTF-8, the first its name, from the system's command line.
std::vector<std::string> CommandLineArguments(TWildcards wildcards = TWildcards::wcKeep);
// Arguments (the first the program's name) as one command line that the C runtime splits back
// into the same arguments.
std::wstring CommandLine(const std::vector<std::string>& arguments);

// A path as the system's W functions take it, long paths prefixed so that they may pass MAX_PATH.
std::wstring SystemPath(const std::string& utf8);
// What a system error code says, in the words the Linux build uses where the meaning is the same.
std::string SystemReason(unsigned long error);
// The errors that finished work may cure by giving back what it holds.
inline bool IsOutOfResources(unsigned long error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == ERROR_TOO_MANY_OPEN_FILES ||
           error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY || error == ERROR_NOT_ENOUGH_QUOTA;
}

// Kernel handles carry 32 significant bits on 64-bit Windows too, so the file classes' int members
// hold them as they hold descriptors elsewhere.
inline ::HANDLE FileHandle(int stored) { return ::LongToHandle(stored); }
inline int StoredHandle(::HANDLE handle) { return ::HandleToLong(handle); }

template <typename Handle>
std::uintptr_t ToHandle(Handle handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}
template <typename Handle>
Handle FromHandle(std::uintptr_t handle) {
    return reinterpret_cast<Handle>(handle);
}

}  // namespace px
