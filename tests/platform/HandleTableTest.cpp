#include <gtest/gtest.h>

#include <string>

#include "pixdrop/platform/HandleTable.h"

namespace px {
namespace {

TEST(HandleTable, HandlesCountUpFromOneAndAFreedOneStaysUnknown) {
    HandleTable<std::string> table;
    {
        const auto lock = table.Lock();
        EXPECT_EQ(table.Find(0), nullptr);
        const std::uintptr_t first = table.Add("first");
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(table.Add("second"), 2u);
        const std::string* kept = table.Find(first);
        for (int i = 0; i < 1000; ++i) table.Add("more");  // the table grows under the pointer
        EXPECT_EQ(table.Find(first), kept);
        EXPECT_EQ(*kept, "first");

        EXPECT_TRUE(table.Erase(first));
        EXPECT_FALSE(table.Erase(first));
        EXPECT_EQ(table.Find(first), nullptr);
        EXPECT_EQ(table.Add("after"), 1003u);
        EXPECT_EQ(*table.Find(2), "second");
    }
    EXPECT_EQ(table.Count(), 1002u);
}

}  // namespace
}  // namespace px
