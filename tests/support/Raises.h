#pragma once

// The check that an action fails as it should: any layer's exception, by class and message.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeindex>

#include "pixdrop/platform/Exceptions.h"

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

}  // namespace pxtest
