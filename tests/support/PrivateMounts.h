#pragma once

// Runs a check in a child process with a mount namespace of its own, where it may mount small or
// read-only filesystems that nobody else sees. The child answers with one line: "ok", what went
// wrong, or "skip: REASON" when the system refuses the namespace or the mount.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

namespace pxtest {

// "" when mounted, else a skip answer naming what failed.
inline std::string Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
                         const char* data) {
    if (::mount(source, target.c_str(), type, flags, data) == 0) return "";
    return "skip: mount " + target + ": " + std::strerror(errno);
}

inline std::string InPrivateMounts(const std::function<std::string()>& check) {
    int channel[2];
    if (::pipe(channel) != 0) return "pipe: " + std::string(std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) return "fork: " + std::string(std::strerror(errno));
    if (child == 0) {
        ::close(channel[0]);
        std::string answer;
        if (::unshare(CLONE_NEWNS) != 0)
            answer = "skip: unshare: " + std::string(std::strerror(errno));
        else if (::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
            answer = "skip: private mounts: " + std::string(std::strerror(errno));
        else {
            try {
                answer = check();
            } catch (const std::exception& e) {
                answer = e.what();
            }
        }
        [[maybe_unused]] const ssize_t written = ::write(channel[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string answer;
    char chunk[256];
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child died: " + answer;
    return answer;
}

}  // namespace pxtest
