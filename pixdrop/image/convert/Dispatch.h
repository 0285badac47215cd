#pragma once

// What the conversion dispatcher tells the DIB object about a change of pixel format before it runs.

#include <cstdint>
#include <string>

#include "pixdrop/image/PxDIB.h"

namespace px {

// The progress a change reports: as many steps as its colour reduction calls the progress
// notification, and the message that goes with them. No steps for a change that reduces no colours
// or that the dispatcher refuses.
struct FormatChangeProgress {
    std::int32_t steps = 0;
    std::string message;
};

FormatChangeProgress ProgressOfFormatChange(TPxPixelFormat current, TPxPixelFormat request);

}  // namespace px
