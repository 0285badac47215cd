#pragma once

// A fixture that fails a test which leaves device objects, sections or global blocks behind.

#include <gtest/gtest.h>

#include <cstddef>

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/SectionMemory.h"

namespace pxtest {

class Leaks : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(px::GdiObjectCount(), objects_);
        EXPECT_EQ(px::OpenSectionCount(), sections_);
        EXPECT_EQ(px::GlobalBlockCount(), blocks_);
    }

private:
    std::size_t objects_ = px::GdiObjectCount();
    std::size_t sections_ = px::OpenSectionCount();
    std::size_t blocks_ = px::GlobalBlockCount();
};

}  // namespace pxtest
