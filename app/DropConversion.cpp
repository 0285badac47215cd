#include "app/DropConversion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "image/PxDIB.h"
#include "platform/FileNames.h"

namespace pixdrop {

namespace {

[[noreturn]] void ThrowSystemError(int error) { throw std::runtime_error(std::strerror(error)); }

// A file being written under a temporary name beside its target. Unless it is committed, the
// temporary file is removed and the target is left as it was.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& target) : target_(target) {
        const auto slash = target.find_last_of('/');
        const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        // A short name of its own: the target's name may already be as long as a name can be.
        for (int attempt = 0; fd_ < 0; ++attempt) {
            temp_ = folder + ".pixdrop-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && (errno != EEXIST || attempt == 100)) ThrowSystemError(errno);
        }
    }

    ~AtomicFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(temp_.c_str());
    }

    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void Write(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const ssize_t put = ::write(fd_, data, size);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) ThrowSystemError(errno);
            data += put;
            size -= static_cast<std::size_t>(put);
        }
    }

    void Commit() {
        // A replaced output keeps the permissions it had.
        struct stat existing {};
        if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
            ::fchmod(fd_, existing.st_mode & 07777);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) ThrowSystemError(errno);
        if (::rename(temp_.c_str(), target_.c_str()) != 0) ThrowSystemError(errno);
        committed_ = true;
    }

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

constexpr std::size_t kWriteChunk = 1 << 18;

}  // namespace

bool IsBmpPath(const std::string& path) { return px::AnsiCompareText(".bmp", px::ExtractFileExt(path)) == 0; }

std::string PpmPathFor(const std::string& bmpPath) { return px::ChangeFileExt(bmpPath, ".ppm"); }

void WritePpm(px::TPxDIB& image, const std::string& ppmPath) {
    const std::int32_t width = image.GetWidth();
    const std::int32_t height = image.GetHeight();
    char header[64];
    const int headerLength = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);

    AtomicFile file(ppmPath);
    std::vector<std::uint8_t> buffer;
    buffer.reserve(kWriteChunk + 3 * static_cast<std::size_t>(width));
    buffer.insert(buffer.end(), header, header + headerLength);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t c = image.GetPixels(x, y);
            buffer.push_back(static_cast<std::uint8_t>(c));
            buffer.push_back(static_cast<std::uint8_t>(c >> 8));
            buffer.push_back(static_cast<std::uint8_t>(c >> 16));
        }
        if (buffer.size() >= kWriteChunk) {
            file.Write(buffer.data(), buffer.size());
            buffer.clear();
        }
    }
    file.Write(buffer.data(), buffer.size());
    file.Commit();
}

std::vector<std::string> DropPaths(px::HDROP drop) {
    const std::uint32_t count = px::DragQueryFile(drop, px::kDragQueryCount, nullptr, 0);
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string path(px::DragQueryFile(drop, i, nullptr, 0), '\0');
        px::DragQueryFile(drop, i, path.data(), static_cast<std::uint32_t>(path.size() + 1));
        paths.push_back(std::move(path));
    }
    return paths;
}

DropOutcome ConvertDrop(const std::vector<std::string>& paths) {
    DropOutcome outcome;
    px::TPxDIB image;
    for (const std::string& path : paths) {
        if (!IsBmpPath(path)) continue;
        try {
            image.LoadFromFile(path);
            image.SetPixelFormat(px::pxPf24Bit);
        } catch (...) {
            outcome.Error = std::current_exception();
            outcome.FailedPath = path;
            break;
        }
        const std::string output = PpmPathFor(path);
        try {
            WritePpm(image, output);
        } catch (const std::exception& e) {
            outcome.FailedOutputs.push_back({output, e.what()});
        }
    }
    return outcome;
}

}  // namespace pixdrop
