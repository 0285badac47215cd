#pragma once

// Counts of what is alive, for leak checks in tests and long runs; no program's logic depends on
// them.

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
