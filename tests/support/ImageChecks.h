#pragma once

// Checks shared by the image suites.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeindex>
#include <utility>

#include "image/PxDIB.h"
#include "platform/Streams.h"
#include "support/BmpBuilder.h"

namespace pxtest {

// The action raises exactly this exception class with exactly this message.
inline ::testing::AssertionResult Raises(const std::function<void()>& action, std::type_index type,
                                         const std::string& message) {
    try {
        action();
    } catch (const px::Exception& e) {
        if (std::type_index(typeid(e)) != type)
            return ::testing::AssertionFailure() << "raised " << typeid(e).name() << ": " << e.what();
        if (e.Message() != message) return ::testing::AssertionFailure() << "message: " << e.what();
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "nothing raised";
}

template <class E>
::testing::AssertionResult Raises(const std::function<void()>& action, const std::string& message) {
    return Raises(action, typeid(E), message);
}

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
