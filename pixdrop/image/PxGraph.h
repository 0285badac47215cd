#pragma once

#include <cstdint>

#include "pixdrop/platform/Graphics.h"

namespace px {

// A graphic that knows the clipboard format it travels in, and can be assigned from the clipboard.
class TPxGraphic : public TGraphic {
public:
    std::string ClassName() const override { return "TPxGraphic"; }
    virtual std::uint16_t GetClipboardFormat() = 0;
    void Assign(TPersistent* source) override;
};

}  // namespace px
