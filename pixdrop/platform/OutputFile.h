#pragma once

// The one writer of every file the programs and the library write; its promises are in
// ARCHITECTURE.md, each rule as users meet it in pixdrop(1). A caller opens the target (refused
// with EInOutError and the reason), writes and commits; AllOrNothing says whether the file appears
// only at Commit, and a writer given up before Commit leaves a new or replaced file as it was. A
// write the system refuses (no room, past the file size limit, a FIFO's reader gone) raises
// EInOutError rather than ending the program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pixdrop/platform/Streams.h"

namespace px {

// Folders whose new names reach the disk together, each once, when the object ends (or at Flush),
// rather than one by one: for many outputs given their names in a row. A file's contents still
// reach the disk before its name, so an interrupted batch leaves each output whole or as it was.
class TFolderFlushes {
public:
    TFolderFlushes() = default;
    ~TFolderFlushes() { Flush(); }
    TFolderFlushes(const TFolderFlushes&) = delete;
    TFolderFlushes& operator=(const TFolderFlushes&) = delete;

    void Add(const std::string& folder);
    void Flush();

private:
    std::vector<std::string> folders_;
};

class TOutputFile {
public:
    // Raises EInOutError with the reason when the target cannot be written.
    explicit TOutputFile(const std::string& path);
    // Given up before Commit: a new or replaced file is left as it was.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Whether the file appears whole or not at all: a new or replaced regular file. A device, a
    // FIFO or a file rewritten in place takes each write as it comes.
    bool AllOrNothing() const { return kind_ == Kind::NewFile || kind_ == Kind::Replace; }

    void Write(const void* data, std::size_t size);
    // Flushes what was written to disk, ahead of Commit, which then has little left to wait for.
    // Raises EInOutError when that fails.
    void Flush();
    // Flushes the file and gives it its name; raises EInOutError when that fails. The new name
    // reaches the disk at once, or with the batch's when later is given.
    void Commit(TFolderFlushes* later = nullptr);

private:
    enum class Kind { NewFile, Replace, InPlace, Special };

    // Returns 0 or the error.
    int OpenTemporary(const std::string& folder, bool replacing);
    void LinkIntoPlace(TFolderFlushes* later);

    std::string path_;  // the link-free name the file gets
    Kind kind_ = Kind::NewFile;
    int fd_ = -1;            // what is written
    int targetFd_ = -1;      // the existing target, opened for writing
    std::string namedTemp_;  // where the folder cannot hold unnamed files
    std::size_t written_ = 0;
    bool flushed_ = false;  // nothing written since the last Flush
    bool committed_ = false;
};

// A TOutputFile as a stream, for savers that write to streams. It only writes; seeking reports
// the position.
class TOutputFileStream final : public TStream {
public:
    explicit TOutputFileStream(const std::string& path) : file_(path) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    // Raises EInOutError with the system's reason.
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void Commit() { file_.Commit(); }

private:
    TOutputFile file_;
    std::int64_t position_ = 0;
};

// Which file a path names once its links are followed; nothing when there is none.
struct TFileIdentity {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const TFileIdentity&) const = default;
};
std::optional<TFileIdentity> IdentifyFile(const std::string& path);

}  // namespace px
