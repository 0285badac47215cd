#pragma once

// How pxdib reads and writes picture files: later BMP headers are read through their 40-byte form,
// and what is written follows the output's name.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/pxdib/PxDibClipboard.h"
#include "pixdrop/format/BmpHeaders.h"
#include "pixdrop/platform/Streams.h"

namespace px {
class TPxDIB;
}

namespace pixdrop {

// A BMP file as the library's reader should see it: as stored, or with a later header said again in
// the 40-byte form. Only the first bytes are held; the pixels stream from the file.
class PictureSource final : public px::TStream {
public:
    // Raises what opening the file raises. A later header or its colour table cut short reads as a
    // file that ends at once, so that reading it raises the stream read error; a variant that cannot
    // be said again raises its refusal at the first read, so that what is stored can be described.
    explicit PictureSource(const std::string& path);

    const px::StoredLayout& Layout() const { return layout_; }
    bool Rewritten() const { return rewritten_; }
    // How a variant the library does not read is stored; empty for any other file.
    const std::string& Variant() const { return variant_; }

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, px::TSeekOrigin origin) override;

private:
    std::int64_t FileTarget(std::int64_t position) const;

    px::TFileStream file_;
    px::StoredLayout layout_;
    bool rewritten_ = false;
    std::string variant_;
    bool cutShort_ = false;
    std::exception_ptr refused_;        // raised by the first read
    std::vector<std::uint8_t> prefix_;  // served first, then the file from fileStart_
    std::int64_t fileStart_ = 0;
    std::int64_t fileAt_ = 0;
    std::int64_t position_ = 0;
};

// Which picture of an OS/2 bitmap array is read (--index), from 0 (the default); a file that is no
// array holds only the one at 0.
void SetArrayIndex(std::size_t index);

void LoadPicture(px::TPxDIB& dib, const std::string& path);

enum class OutputKind { Bmp, Ppm, StandardOutput };

// By the name's extension in any case: .bmp and .dib are BMP files, .ppm raw PPM files, and "-"
// is a BMP file on standard output. Nothing for any other name.
std::optional<OutputKind> OutputKindOf(const std::string& path);
// Why a name that OutputKindOf refuses is refused.
std::string OutputRefusal(const std::string& path);

// Writes the picture as its name says. Raises what the writers raise, and for a name OutputKindOf
// refuses, px::EInOutError with OutputRefusal before anything is written.
void SavePicture(px::TPxDIB& dib, const std::string& path);

PictureFiles PxDibPictureFiles();

}  // namespace pixdrop
