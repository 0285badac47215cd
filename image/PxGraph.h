#pragma once

#include <cstdint>

#include "platform/Graphics.h"

namespace px {

// A graphic that knows the clipboard format it travels in.
class TPxGraphic : public TGraphic {
public:
    virtual std::uint16_t GetClipboardFormat() = 0;
};

}  // namespace px
