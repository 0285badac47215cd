#pragma once

// Counts of what is alive, for leak checks in tests and long runs: the platform's and the image
// library's own.

#include "pixdrop/platform/HandleCounts.h"

namespace px {

// Start-ups not yet matched by shut-downs.
int PxDIBStartUps();

}  // namespace px
