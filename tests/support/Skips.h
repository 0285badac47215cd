#pragma once

// A case that cannot run for want of something scripts/setup installs skips, except under
// scripts/test (PIXDROP_TESTS_REQUIRE_ALL=1), which sets everything up: there it fails, so that
// nothing is passed over silently. A skip for a platform's known limit stays a GTEST_SKIP.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace pxtest {

inline bool EverythingRequired() {
    const char* value = std::getenv("PIXDROP_TESTS_REQUIRE_ALL");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace pxtest

// Use as a statement: PXTEST_SKIP_FOR_WANT_OF("xclip is not installed");
#define PXTEST_SKIP_FOR_WANT_OF(what)                                                       \
    do {                                                                                    \
        if (pxtest::EverythingRequired()) FAIL() << what << " (scripts/setup installs it)"; \
        GTEST_SKIP() << what;                                                               \
    } while (false)
