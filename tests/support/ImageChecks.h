#pragma once

// Checks shared by the image suites.

#include <utility>

#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/Raises.h"

namespace pxtest {

// Loads BMP bytes into a store or a DIB object.
template <class Image>
void Load(Image& image, const Bytes& file) {
    px::TMemoryStream stream(file);
    image.LoadFromStream(stream);
}

template <class Image>
void Load(Image& image, const BmpSpec& spec) {
    Load(image, BuildBmp(spec));
}

// Counts the change notifications of a DIB object.
struct ChangeCounter {
    explicit ChangeCounter(px::TPxDIB& dib) {
        dib.OnChange = [this](px::TObject*) { ++count; };
    }
    int count = 0;
};

inline Bytes BitsOf(const px::TPxInternalDIB& store) {
    return Bytes(store.DIBInfos.Bits, store.DIBInfos.Bits + store.DIBInfos.BitsSize);
}

// What a conversion routine made: header, colours and pixels. Its buffer is already released.
struct Converted {
    px::TPxDIBInfos infos;
    Bytes bits;
};

template <class Routine, class... Extra>
Converted Convert(Routine routine, const px::TPxDIBInfos& source, Extra&&... extra) {
    px::TPxDIBInfos dest{};
    routine(source, dest, std::forward<Extra>(extra)...);
    Converted result{dest, Bytes(dest.Bits, dest.Bits + dest.BitsSize)};
    px::ReleaseFileMap(dest.FileMap, dest.Bits);
    return result;
}

}  // namespace pxtest
