#pragma once

// Section memory: zero-filled, page-granular buffers named by a handle. A section is created,
// then mapped; the mapping is the section's own memory, so mapping it again yields the same
// address. The memory goes back to the system once the section is closed and its last view is
// unmapped. Large sections are aligned for transparent huge pages, which makes faulting in a big
// image about ten times cheaper than on small pages.

#include <cstddef>
#include <cstdint>

#include "pixdrop/platform/WinTypes.h"

namespace px {

// A new section of size bytes, or 0 when size is 0 or the memory cannot be had.
HANDLE CreateSection(std::uint64_t size);
// The address of the section's memory, or nullptr for an unknown or closed handle.
void* MapSection(HANDLE section);
bool UnmapSectionView(void* address);
bool CloseSection(HANDLE section);

}  // namespace px
