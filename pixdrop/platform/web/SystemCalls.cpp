// The calls posix/ makes that Emscripten's POSIX layer declares but does not give: its file system
// keeps no extended attributes, and randomness comes through getentropy.

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

extern "C" {

ssize_t fgetxattr(int, const char*, void*, size_t) {
    errno = ENOTSUP;
    return -1;
}

ssize_t flistxattr(int, char*, size_t) {
    errno = ENOTSUP;
    return -1;
}

int fsetxattr(int, const char*, const void*, size_t, int) {
    errno = ENOTSUP;
    return -1;
}

int fremovexattr(int, const char*) {
    errno = ENOTSUP;
    return -1;
}

// getentropy gives at most 256 bytes at a time; the writer asks for a few.
ssize_t getrandom(void* buffer, size_t length, unsigned) {
    if (length > 256) length = 256;
    if (getentropy(buffer, length) != 0) return -1;
    return static_cast<ssize_t>(length);
}
}
