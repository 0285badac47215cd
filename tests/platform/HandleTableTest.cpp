/*
 * Drives a handle table through its three ways of filling it: Add, which numbers handles itself,
 * Keep, which stores a handle given by the caller, and a typed Find over a variant. Each test
 * takes the table's lock before it adds, finds or erases and holds it while it uses the pointers
 * Find returns. Unknown handles come back as null, zero among them.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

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
        // These take handles 3 to 1002, so the next Add gives 1003, not the freed 1.
        for (int i = 0; i < 1000; ++i) table.Add("more");  // the table grows under the pointer
        EXPECT_EQ(table.Find(first), kept);
        EXPECT_EQ(*kept, "first");

        EXPECT_TRUE(table.Erase(first));
        EXPECT_FALSE(table.Erase(first));
        EXPECT_EQ(table.Find(first), nullptr);
        EXPECT_EQ(table.Add("after"), 1003u);
        EXPECT_EQ(*table.Find(2), "second");
    }
    // 1003 were added and one erased. Count is read after the lock's scope has ended, Size
    // elsewhere while it is held.
    EXPECT_EQ(table.Count(), 1002u);
}

// Handles the system gave: kept as given, given again after they were freed, and dropped when the
// system says they are gone.
TEST(HandleTable, KeepsTheSystemsHandlesAndWhatIsKnownOfThem) {
    HandleTable<std::string> table;
    const auto lock = table.Lock();
    table.Keep(0x40, "block");
    table.Keep(0x80, "drop");
    EXPECT_EQ(*table.Find(0x40), "block");
    EXPECT_EQ(table.Find(1), nullptr);
    table.Keep(0x40, "again");
    EXPECT_EQ(*table.Find(0x40), "again");
    EXPECT_EQ(table.Size(), 2u);
    // The predicate gets both handle and value; only 0x80 matches.
    table.EraseIf([](std::uintptr_t handle, const std::string& known) { return handle == 0x80 && known == "drop"; });
    EXPECT_EQ(table.Find(0x80), nullptr);
    EXPECT_EQ(table.Size(), 1u);
}

TEST(HandleTable, FindsAKindOfObjectOnlyWhereItIsThatKind) {
    HandleTable<std::variant<int, std::string>> table;
    const auto lock = table.Lock();
    const std::uintptr_t number = table.Add(7);
    const std::uintptr_t text = table.Add(std::string("seven"));
    EXPECT_EQ(*Find<int>(table, number), 7);
    // A known handle of the wrong kind gives null, just like an unknown one.
    EXPECT_EQ(Find<std::string>(table, number), nullptr);
    EXPECT_EQ(*Find<std::string>(table, text), "seven");
    EXPECT_EQ(Find<int>(table, 0), nullptr);
}

}  // namespace
}  // namespace px
