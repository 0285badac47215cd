#pragma once

// An array whose bytes are about to be overwritten, so not cleared first. The WebAssembly build's
// standard library lacks std::make_unique_for_overwrite; new T[n] without () does the same.

#include <cstddef>
#include <memory>
#include <type_traits>

namespace px {

template <class T>
std::unique_ptr<T> MakeUninitialized(std::size_t count) {
    static_assert(std::is_unbounded_array_v<T>);
#if defined(__cpp_lib_smart_ptr_for_overwrite)
    return std::make_unique_for_overwrite<T>(count);
#else
    return std::unique_ptr<T>(new std::remove_extent_t<T>[count]);
#endif
}

}  // namespace px
