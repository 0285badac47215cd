#pragma once

// Counts of the platform's handles alive, for leak checks in tests and long runs; no program's
// logic depends on them. LiveCounts.h adds the image library's own.

#include <cstddef>

namespace px {

// Global memory blocks alive.
std::size_t GlobalBlockCount();
// Sections still open: created and not yet closed, or with a view still mapped.
std::size_t OpenSectionCount();
// Drop handles made and not yet finished.
std::size_t OpenDropCount();
// Device objects alive.
std::size_t GdiObjectCount();

}  // namespace px
