/*
 * Makes BMP files readable to the library whatever their header, and writes pictures in the form
 * the output's name asks for. A PictureSource looks at the file's first bytes, prepares a run of
 * bytes in memory (prefix_) and then passes itself to the library's loader as a stream: prefix_
 * first, the file's own bytes after it. The index of a bitmap array is shared state for the whole
 * program and is read while a PictureSource is being built, so it has to be set before a picture
 * is loaded. Saving picks a writer from the name alone.
 */
#include "app/pxdib/PxDibFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/drop/DropConversion.h"
#include "app/pxdib/PxDibVariants.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/RgbRows.h"
#include "pixdrop/image/SizeMath.h"
#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/FileNames.h"
#include "pixdrop/platform/Process.h"

namespace pixdrop {

namespace {

// The library's writer on standard output, straight to the descriptor: nothing waits in a buffer
// to fail later, and a failure is said once, with the name given.
class StandardOutputStream final : public px::TStream {
public:
    // Output only, so a reader sees an empty stream.
    std::size_t Read(void* /*buffer*/, std::size_t /*count*/) override { return 0; }

    // Takes the whole count or throws with the system's reason; there is no short write for a
    // caller to handle.
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (const std::string reason = px::WriteStream(px::kStandardOutput, buffer, count); !reason.empty())
            throw px::EInOutError(reason);
        position_ += static_cast<std::int64_t>(count);
        return count;
    }

    // Answers just the question "where am I", an offset of 0 from the current position, from the
    // count kept by Write. Standard output may be a pipe, so real moves are refused with -1.
    std::int64_t Seek(std::int64_t offset, px::TSeekOrigin origin) override {
        return origin == px::TSeekOrigin::soCurrent && offset == 0 ? position_ : -1;
    }

private:
    std::int64_t position_ = 0;
};

std::size_t arrayIndex = 0;

}  // namespace

void SetArrayIndex(std::size_t index) { arrayIndex = index; }

// Ends in one of three states: the whole picture decoded into prefix_, the file as stored, or a
// rewritten header and colour table in prefix_ with the pixels left in the file. layout_ is filled
// before any of these, so the file can be described even when its picture is refused later.
PictureSource::PictureSource(const std::string& path) : file_(path, px::TFileStream::fmOpenRead) {
    const std::int64_t fileSize = file_.GetSize();
    std::vector<std::uint8_t> head(px::kHeadBytes);
    head.resize(file_.Read(head.data(), head.size()));
    layout_ = px::ReadLayout(head, fileSize);
    std::int64_t fileAt = static_cast<std::int64_t>(head.size());

    // An index other than 0 on a plain file throws out of the constructor, unlike a variant's
    // refusal, which waits in refused_ for the first read.
    const bool array = IsBitmapArray(head);
    if (arrayIndex != 0 && !array)
        throw px::EPxDIBInvalidDIB("the file holds one picture, not a bitmap array, so --index " +
                                   std::to_string(arrayIndex) + " is beyond it (the first is 0)");
    if (array || VariantOf(head, fileSize)) {
        // Read whole and said again in the 40-byte form; nothing more comes from the file.
        std::vector<std::uint8_t> whole = std::move(head);
        // got starts at 1 only to enter the loop. It stops when a read gives nothing or when whole
        // has passed the largest buffer, so at most one 65536-byte step is held beyond the limit
        // before the size is refused.
        for (std::size_t got = 1; got != 0 && static_cast<std::int64_t>(whole.size()) <= px::kPxLargestBuffer;) {
            const std::size_t from = whole.size();
            whole.resize(from + 65536);
            got = file_.Read(whole.data() + from, 65536);
            whole.resize(from + got);
        }
        if (static_cast<std::int64_t>(whole.size()) > px::kPxLargestBuffer)
            throw px::EPxDIBInvalidDIB("The file is too large");
        try {
            prefix_ = DecodeVariant(whole, arrayIndex);
            variant_ = VariantOf(whole, fileSize, arrayIndex).value_or("");
        } catch (const px::EPxDIBInvalidDIB&) {
            // Kept for Read to raise, so that info can print the stored facts first. With index 0
            // the variant's description is still asked for; with another index it stays empty.
            refused_ = std::current_exception();
            if (arrayIndex == 0) variant_ = VariantOf(whole, fileSize).value_or("");
        }
        // The file has been read to here, so prefix_ is the whole stream and nothing is left to
        // follow it.
        fileStart_ = fileAt_ = static_cast<std::int64_t>(whole.size());
        return;
    }

    const std::optional<px::HeaderRewrite> rewrite = px::RewriteLaterHeader(layout_);
    if (!rewrite) {
        // A later header cut short is a file that ends early, as it would be in the 40-byte form.
        cutShort_ = layout_.headerSize && px::IsLaterHeader(*layout_.headerSize) && !layout_.header;
        prefix_ = std::move(head);
    } else {
        rewritten_ = true;
        prefix_ = rewrite->head;
        // The kept colour entries, from what was read first and then from the file.
        std::int64_t at = rewrite->tableStart;
        // Each kept entry takes 4 bytes in the 40-byte form: 256 entries make 1024 bytes wanted.
        std::size_t wanted = 4 * static_cast<std::size_t>(rewrite->entriesKept);
        if (at < fileAt) {
            const auto held = std::min<std::size_t>(wanted, static_cast<std::size_t>(fileAt - at));
            prefix_.insert(prefix_.end(), head.begin() + at, head.begin() + at + static_cast<std::int64_t>(held));
            at += static_cast<std::int64_t>(held);
            wanted -= held;
        }
        // The part of the table beyond the first bytes is read straight into prefix_. Fewer bytes
        // than wanted mark the source as cut short, and Read then gives nothing at all.
        if (wanted != 0) {
            const std::size_t from = prefix_.size();
            prefix_.resize(from + wanted);
            const std::size_t got = file_.Read(prefix_.data() + from, wanted);
            cutShort_ = got < wanted;
            fileAt = at + static_cast<std::int64_t>(got);
        }
        // Then the pixels, wherever they lie: what was read first may hold them already (the
        // table, which lies before them, then came from there too).
        const auto headEnd = static_cast<std::int64_t>(head.size());
        if (rewrite->pixelStart < headEnd) {
            prefix_.insert(prefix_.end(), head.begin() + rewrite->pixelStart, head.end());
        } else if (rewrite->pixelStart > fileAt) {
            const std::int64_t reached = file_.Seek(rewrite->pixelStart - fileAt, px::TSeekOrigin::soCurrent);
            fileAt = reached < 0 ? fileAt : reached;
        }
    }
    // fileStart_ is the file offset that follows prefix_ in the stream and stays fixed from here;
    // fileAt_ follows the file's real position and must be updated with each move.
    fileStart_ = fileAt_ = fileAt;
}

// Turns a stream position into a file offset. With a 54-byte prefix_ and fileStart_ at 138,
// position 60 is file offset 144, while any position inside prefix_ gives 138, ready for the first
// byte after it.
std::int64_t PictureSource::FileTarget(std::int64_t position) const {
    return fileStart_ + std::max<std::int64_t>(0, position - static_cast<std::int64_t>(prefix_.size()));
}

// Fills one request from both parts if need be: with a 54-byte prefix_, 10 bytes asked at position
// 50 are 4 from memory and 6 from the file.
std::size_t PictureSource::Read(void* buffer, std::size_t count) {
    if (refused_) std::rethrow_exception(refused_);
    if (cutShort_) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    const auto held = static_cast<std::int64_t>(prefix_.size());
    if (position_ < held) {
        done = std::min<std::size_t>(count, static_cast<std::size_t>(held - position_));
        std::memcpy(out, prefix_.data() + position_, done);
        position_ += static_cast<std::int64_t>(done);
    }
    // No seek is needed here, because Seek leaves the file at FileTarget(position_) and reading
    // prefix_ does not move it.
    if (done < count) {
        const std::size_t got = file_.Read(out + done, count - done);
        fileAt_ += static_cast<std::int64_t>(got);
        position_ += static_cast<std::int64_t>(got);
        done += got;
    }
    return done;
}

std::size_t PictureSource::Write(const void* /*buffer*/, std::size_t /*count*/) { return 0; }

// Returns the new position, or -1 with position_ unchanged. fileAt_ is updated even when the
// target is then refused, since the file itself has moved.
std::int64_t PictureSource::Seek(std::int64_t offset, px::TSeekOrigin origin) {
    std::int64_t target = offset;
    if (origin == px::TSeekOrigin::soCurrent) {
        target = position_ + offset;
    } else if (origin == px::TSeekOrigin::soEnd) {
        const std::int64_t fileEnd = file_.Seek(0, px::TSeekOrigin::soEnd);
        if (fileEnd < 0) return -1;
        fileAt_ = fileEnd;
        // The stream's length is prefix_ plus what the file holds from fileStart_ on: a prefix_ of
        // 54, fileStart_ 138 and a file of 1138 bytes make 1054.
        target = static_cast<std::int64_t>(prefix_.size()) + std::max<std::int64_t>(0, fileEnd - fileStart_) + offset;
    }
    if (target < 0) return -1;
    // Forward from where the file is, so that a pipe drops the bytes it cannot seek over.
    const std::int64_t fileTarget = FileTarget(target);
    // Moves within prefix_ keep the same file target, so they leave the file untouched and also
    // work where it cannot go back.
    if (fileTarget != fileAt_) {
        const std::int64_t reached = fileTarget > fileAt_ ? file_.Seek(fileTarget - fileAt_, px::TSeekOrigin::soCurrent)
                                                          : file_.Seek(fileTarget, px::TSeekOrigin::soBeginning);
        if (reached < 0) return -1;
        fileAt_ = reached;
    }
    return position_ = target;
}

void LoadPicture(px::TPxDIB& dib, const std::string& path) {
    PictureSource source(path);
    dib.LoadFromStream(source);
}

std::optional<OutputKind> OutputKindOf(const std::string& path) {
    if (path == "-") return OutputKind::StandardOutput;
    if (HasExtension(path, ".bmp") || HasExtension(path, ".dib")) return OutputKind::Bmp;
    if (HasExtension(path, ".ppm")) return OutputKind::Ppm;
    return std::nullopt;
}

std::string OutputRefusal(const std::string& path) {
    const std::string extension = px::ExtractFileExt(path);
    const std::string what =
        extension.empty() ? std::string("a file without an extension") : "\"" + extension + "\" files";
    return "Cannot write " + what + " (give .bmp, .dib, .ppm, or - for standard output)";
}

void SavePicture(px::TPxDIB& dib, const std::string& path) {
    const std::optional<OutputKind> kind = OutputKindOf(path);
    if (!kind) throw px::EInOutError(OutputRefusal(path));
    switch (*kind) {
        case OutputKind::Bmp:
            dib.SaveToFile(path);
            break;
        case OutputKind::Ppm:
            WritePpm(px::TPxRgbRows(dib), path);
            break;
        case OutputKind::StandardOutput: {
            // What the program printed before goes first.
            std::fflush(stdout);
            StandardOutputStream out;
            dib.SaveToStream(out);
            break;
        }
    }
}

// The clipboard commands get the same two functions as the other commands, so copying follows the
// array index and pasting follows the output's name.
PictureFiles PxDibPictureFiles() { return {.Load = LoadPicture, .Save = SavePicture}; }

}  // namespace pixdrop
