#pragma once

// x87 extended precision worked in integers: a 64-bit significand, rounded to nearest with ties to
// even, as the x87 unit rounds with its precision set to 64 bits. The quantiser picks the channel it
// divides at by comparing variances computed so, and every build has to pick the same one; a native
// long double is that format on x86-64 Linux and MinGW, not on other targets (WebAssembly's has 113
// bits).
// Only what the quantiser needs is here. Its values stay far inside the x87 exponent range, so
// there is no overflow, underflow, infinity or NaN; a zero has no sign.

#include <array>
#include <bit>
#include <compare>
#include <cstdint>

namespace px {

// Sign x Significand x 2^Exponent; the significand's top bit is set, except in zero, which is all
// fields zero.
struct TExtended80 {
    bool Negative = false;
    std::int32_t Exponent = 0;
    std::uint64_t Significand = 0;

    // Exact: every 64-bit integer fits the significand.
    static constexpr TExtended80 FromInt(std::int64_t v) {
        if (v == 0) return {};
        const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        const int shift = std::countl_zero(magnitude);
        return {v < 0, -shift, magnitude << shift};
    }

    friend constexpr bool operator==(const TExtended80&, const TExtended80&) = default;
    friend constexpr std::strong_ordering operator<=>(const TExtended80& a, const TExtended80& b);
    friend constexpr TExtended80 operator*(const TExtended80& a, const TExtended80& b);
    friend constexpr TExtended80 operator/(const TExtended80& a, const TExtended80& b);
    friend constexpr TExtended80 operator-(const TExtended80& a, const TExtended80& b);
};

namespace extended80 {

__extension__ typedef unsigned __int128 TWide;

constexpr int BitLength(TWide m) {
    const auto high = static_cast<std::uint64_t>(m >> 64);
    return high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<std::uint64_t>(m));
}

// The nearest to m x 2^e with a 64-bit significand, a tie to the even one; m is not zero. An m
// longer than 64 bits is either exact or at least 66 bits long with its lowest bit set for whatever
// an inexact operand lost below it ("sticky"): that bit lies two or more places below the rounding
// point, so it tells "a little above or below" without ever making or breaking a tie.
constexpr TExtended80 Round(bool negative, TWide m, std::int32_t e) {
    const int length = BitLength(m);
    if (length <= 64) {
        const int shift = 64 - length;
        return {negative, e - shift, static_cast<std::uint64_t>(m) << shift};
    }
    const int shift = length - 64;
    auto kept = static_cast<std::uint64_t>(m >> shift);
    const TWide rest = m & ((TWide{1} << shift) - 1);
    const TWide half = TWide{1} << (shift - 1);
    std::int32_t exponent = e + shift;
    if (rest > half || (rest == half && (kept & 1) != 0)) {
        if (++kept == 0) {  // carried out of the top: 2^64, one more binade
            kept = std::uint64_t{1} << 63;
            ++exponent;
        }
    }
    return {negative, exponent, kept};
}

// |a| - |b| or |a| + |b|, |a| >= |b|, with the given sign. Both significands are lined up 63 places
// up, b's moved down by the difference in exponents; what falls off the bottom (more than 63
// places) is kept as the sticky bit. A difference then keeps at least 126 bits.
constexpr TExtended80 AddMagnitudes(const TExtended80& a, const TExtended80& b, bool subtract, bool negative) {
    const std::int32_t difference = a.Exponent - b.Exponent;  // a is the larger: difference >= 0
    const TWide big = TWide{a.Significand} << 63;
    TWide small = 0;
    if (difference <= 63) {
        small = TWide{b.Significand} << (63 - difference);
    } else if (difference < 127) {
        const int down = difference - 63;
        small = TWide{b.Significand >> down} | ((b.Significand & ((std::uint64_t{1} << down) - 1)) != 0 ? 1 : 0);
    } else {
        small = 1;  // b is below the last bit the sum can keep
    }
    const TWide m = subtract ? big - small : big + small;
    if (m == 0) return {};
    return Round(negative, m, a.Exponent - 63);
}

}  // namespace extended80

constexpr std::strong_ordering operator<=>(const TExtended80& a, const TExtended80& b) {
    const auto sign = [](const TExtended80& x) { return x.Significand == 0 ? 0 : x.Negative ? -1 : 1; };
    if (sign(a) != sign(b)) return sign(a) <=> sign(b);
    if (sign(a) == 0) return std::strong_ordering::equal;
    // Normalised: the larger exponent is the larger magnitude.
    const std::strong_ordering magnitude =
        a.Exponent != b.Exponent ? a.Exponent <=> b.Exponent : a.Significand <=> b.Significand;
    return a.Negative ? 0 <=> magnitude : magnitude;
}

constexpr TExtended80 operator*(const TExtended80& a, const TExtended80& b) {
    if (a.Significand == 0 || b.Significand == 0) return {};
    // The whole product fits 128 bits: rounded once, from the exact value.
    return extended80::Round(a.Negative != b.Negative, extended80::TWide{a.Significand} * b.Significand,
                             a.Exponent + b.Exponent);
}

// b is not zero.
constexpr TExtended80 operator/(const TExtended80& a, const TExtended80& b) {
    using extended80::TWide;
    if (a.Significand == 0) return {};
    // Both significands lie in [2^63, 2^64), so the quotient of a's moved up 64 places has 64 or 65
    // bits; two more from the remainder, and the sticky bit for whatever remains after them.
    const TWide numerator = TWide{a.Significand} << 64;
    const TWide quotient = numerator / b.Significand;
    const TWide remainder = (numerator % b.Significand) << 2;
    TWide m = quotient << 2 | remainder / b.Significand;
    if (remainder % b.Significand != 0) m |= 1;
    return extended80::Round(a.Negative != b.Negative, m, a.Exponent - b.Exponent - 66);
}

constexpr TExtended80 operator-(const TExtended80& a, const TExtended80& b) {
    if (b.Significand == 0) return a;
    if (a.Significand == 0) return {!b.Negative, b.Exponent, b.Significand};
    // Same signs subtract the magnitudes, and the result turns a's sign over when b's is the larger;
    // different ones add them, keeping a's sign.
    const bool subtract = a.Negative == b.Negative;
    const bool aLarger = a.Exponent != b.Exponent ? a.Exponent > b.Exponent : a.Significand >= b.Significand;
    const bool negative = subtract && !aLarger ? !a.Negative : a.Negative;
    return aLarger ? extended80::AddMagnitudes(a, b, subtract, negative)
                   : extended80::AddMagnitudes(b, a, subtract, negative);
}

// The channel (0 red, 1 green, 2 blue) with the largest variance weighted 3, 4, 2, the first of
// equal ones, of w pixels (w > 0) whose values in each channel sum to s and their squares to q.
// Worked as the x87 unit works it in long double: mean, mean of squares, their difference.
inline int WidestChannel(std::int64_t w, const std::array<std::int64_t, 3>& s, const std::array<std::int64_t, 3>& q) {
    constexpr std::array<std::int64_t, 3> kWeights = {3, 4, 2};
    const TExtended80 weight = TExtended80::FromInt(w);
    std::array<TExtended80, 3> weighted{};
    for (int c = 0; c < 3; ++c) {
        const TExtended80 mean = TExtended80::FromInt(s[c]) / weight;
        const TExtended80 meanSquare = TExtended80::FromInt(q[c]) / weight;
        weighted[c] = (meanSquare - mean * mean) * TExtended80::FromInt(kWeights[c]);
    }
    return weighted[0] >= weighted[1] && weighted[0] >= weighted[2] ? 0 : weighted[1] >= weighted[2] ? 1 : 2;
}

}  // namespace px
