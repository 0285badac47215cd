#pragma once

#include "pixdrop/image/PxDIB.h"

namespace px {

// Releases the buffer of an image that failed or was given up, when it has one. Used where a
// failure is already travelling, so a second one is not raised.
inline void ReleaseBitsQuietly(TPxDIBInfos& infos) noexcept {
    if (infos.Bits == nullptr) return;
    try {
        ReleaseFileMap(infos.FileMap, infos.Bits);
    } catch (...) {
    }
    infos.FileMap = 0;
    infos.Bits = nullptr;
    infos.BitsSize = 0;
}

// Owns the pixel buffer of an image that is being built apart, until the image is handed on.
// Whatever fails before that, the buffer goes back.
class TPxBitsGuard {
public:
    explicit TPxBitsGuard(TPxDIBInfos& infos) : infos_(infos) {}
    ~TPxBitsGuard() {
        if (owned_) ReleaseBitsQuietly(infos_);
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
