#pragma once

// A whole JPEG or PNG file standing for a BMP's pixels (compression 4 or 5), read by the system's
// own image readers: Qt's on Linux, the Windows Imaging Component on Windows.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "pixdrop/image/PxDIB.h"

namespace pixdrop {

enum class EmbeddedKind { Jpeg, Png };

inline std::string EmbeddedName(EmbeddedKind kind) { return kind == EmbeddedKind::Jpeg ? "JPEG" : "PNG"; }

// The refusal of an embedded picture that is not the size the BMP's header declares.
[[noreturn]] inline void RefuseEmbeddedSize(EmbeddedKind kind, std::int64_t width, std::int64_t height,
                                            std::int64_t declaredWidth, std::int64_t declaredHeight) {
    throw px::EPxDIBInvalidDIB("the embedded " + EmbeddedName(kind) + " is " + std::to_string(width) + " x " +
                               std::to_string(height) + ", not the header's " + std::to_string(declaredWidth) + " x " +
                               std::to_string(declaredHeight));
}

// Reads the embedded picture into width x height 24-bit rows of rowBytes, bottom-up, as a
// 40-byte-header BMP holds them. The picture must be the size the BMP's header declares, which the
// caller has held to the library's limits: the reader's own size is checked against it before
// anything is decoded, and only then are the rows asked of makeRows. data is no larger than the
// library's largest buffer. Raises px::EPxDIBInvalidDIB when the data is no such picture or the
// reader fails.
void DecodeEmbedded(std::span<const std::uint8_t> data, EmbeddedKind kind, std::int64_t width, std::int64_t height,
                    const std::function<std::span<std::uint8_t>()>& makeRows, std::int64_t rowBytes);

}  // namespace pixdrop
