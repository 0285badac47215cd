#pragma once

#include "image/PxDIB.h"

namespace px {

// Owns the pixel buffer of an image that is being built apart, until the image is handed on.
// Whatever fails before that, the buffer goes back.
class TPxBitsGuard {
public:
    explicit TPxBitsGuard(TPxDIBInfos& infos) : infos_(infos) {}
    ~TPxBitsGuard() {
        if (owned_ && infos_.Bits != nullptr) {
            try {
                ReleaseFileMap(infos_.FileMap, infos_.Bits);
            } catch (...) {  // a failure already travels; this one adds nothing
            }
            infos_.FileMap = 0;
            infos_.Bits = nullptr;
            infos_.BitsSize = 0;
        }
    }
    TPxBitsGuard(const TPxBitsGuard&) = delete;
    TPxBitsGuard& operator=(const TPxBitsGuard&) = delete;

    void Allocate(std::int32_t size) {
        GetFileMap(size, infos_.FileMap, infos_.Bits);
        infos_.BitsSize = size;
    }
    // The buffer now belongs to whoever took the image.
    void HandOver() { owned_ = false; }

private:
    TPxDIBInfos& infos_;
    bool owned_ = true;
};

}  // namespace px
