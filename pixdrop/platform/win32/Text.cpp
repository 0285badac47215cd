// The system's names are UTF-16 that need not be valid: NTFS takes any 16-bit units but the null
// and a few ASCII ones, so a name may hold a surrogate without its partner. Such a unit is carried
// in UTF-8's 3-byte form (WTF-8), so that every name the system gives back reaches it unchanged;
// the system's own conversion would make it U+FFFD and the file could not be opened again.

#include <string>

#include "pixdrop/platform/win32/Windows.h"

namespace px {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::wstring Widen(const std::string& utf8) {
    std::wstring wide;
    wide.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    for (std::size_t at = 0; at < size;) {
        const unsigned lead = bytes[at];
        if (lead < 0x80) {
            wide += static_cast<wchar_t>(lead);
            ++at;
            continue;
        }
        // The sequence's length, and the range its second byte keeps to: outside it the form would
        // be overlong or past U+10FFFF. ED's takes the surrogates' forms too.
        std::size_t length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        char32_t point = lead & (0xFF >> (length + 1));
        std::size_t taken = length == 0 ? 0 : 1;
        for (; taken > 0 && taken < length && at + taken < size; ++taken) {
            const unsigned next = bytes[at + taken];
            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
            point = point << 6 | (next & 0x3F);
        }
        // What is no UTF-8 becomes U+FFFD, one for each longest start of a character that breaks
        // off, as Unicode recommends.
        if (taken < length || length == 0) {
            wide += kReplacement;
            at += taken == 0 ? 1 : taken;
            continue;
        }
        at += length;
        if (point >= 0x10000) {
            point -= 0x10000;
            wide += static_cast<wchar_t>(0xD800 + (point >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
        } else {
            // A surrogate's 3-byte form too: it stands for the unit it was made from.
            wide += static_cast<wchar_t>(point);
        }
    }
    return wide;
}

std::string Narrow(const wchar_t* utf16, std::size_t length) {
    std::string narrow;
    narrow.reserve(length);
    for (std::size_t at = 0; at < length; ++at) {
        char32_t point = static_cast<char16_t>(utf16[at]);
        if (IsHighSurrogate(point) && at + 1 < length && IsLowSurrogate(static_cast<char16_t>(utf16[at + 1])))
            point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<char16_t>(utf16[++at]) - 0xDC00);
        if (point < 0x80) {
            narrow += static_cast<char>(point);
        } else if (point < 0x800) {
            narrow += static_cast<char>(0xC0 | point >> 6);
            narrow += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            // An unpaired surrogate too.
            narrow += static_cast<char>(0xE0 | point >> 12);
            narrow += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            narrow += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            narrow += static_cast<char>(0xF0 | point >> 18);
            narrow += static_cast<char>(0x80 | (point >> 12 & 0x3F));
            narrow += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            narrow += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return narrow;
}

std::string Narrow(const std::wstring& utf16) { return Narrow(utf16.data(), utf16.size()); }

}  // namespace px
