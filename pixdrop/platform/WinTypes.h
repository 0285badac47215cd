#pragma once

// The handles that DIB code shares with its drawing layer, and the DIB's own data types.

#include <cstdint>

#include "pixdrop/format/DibTypes.h"

namespace px {

using HANDLE = std::uintptr_t;    // 0 is always "none"
using HPALETTE = std::uintptr_t;  // 0 is always "none"

}  // namespace px
