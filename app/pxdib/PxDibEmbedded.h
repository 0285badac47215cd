#pragma once

// A whole JPEG or PNG file standing for a BMP's pixels (compression 4 or 5), read by the system's
// own image readers: Qt's on Linux, the Windows Imaging Component on Windows.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace pixdrop {

enum class EmbeddedKind { Jpeg, Png };

std::string EmbeddedName(EmbeddedKind kind);

// Reads the embedded picture into width x height 24-bit rows of rowBytes, bottom-up, as a
// 40-byte-header BMP holds them. The picture must be the size the BMP's header declares, which the
// caller has held to the library's limits: the reader's own size is checked against it before
// anything is decoded, and only then are the rows asked of makeRows. Raises px::EPxDIBInvalidDIB
// when the data is no such picture or the reader fails.
void DecodeEmbedded(std::span<const std::uint8_t> data, EmbeddedKind kind, std::int64_t width, std::int64_t height,
                    const std::function<std::span<std::uint8_t>()>& makeRows, std::int64_t rowBytes);

}  // namespace pixdrop
