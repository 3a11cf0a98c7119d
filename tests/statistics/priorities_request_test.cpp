/*
 * Checks how readPriorityUpdates turns a request body into a list of project ids and priorities,
 * without a database. Elements lacking a numeric id are skipped, and a body that cannot be used
 * gives an empty list rather than an error. The read helper copies the two main fields into
 * Expected, so that whole lists can be compared and printed.
 */
#include "statistics/priorities_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zentrik::statistics {
namespace {

// Leaves out id_text, which the last test checks on the original struct. An empty priority stands
// for clearing it, which differs from the priority "0".
struct Expected {
  std::optional<int64_t> id;
  std::optional<std::string> priority;
};

std::vector<Expected> read(const std::string& body) {
  std::vector<Expected> out;
  for (const ProjectPriorityUpdate& u : readPriorityUpdates(body)) {
    out.push_back({u.project_id, u.priority});
  }
  return out;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.id == b.id && a.priority == b.priority;
}

// GoogleTest finds this function by its name and argument type, and uses it to show readable
// values when a comparison fails.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << (e.id ? std::to_string(*e.id) : "none") << ", " << e.priority.value_or("clear")
      << "}";
}

TEST(PriorityUpdatesTest, BodiesWithoutUsableItemsYieldNothing) {
  // Key names are matched with their case, so "ID" is not an id, and a number in quotes is not
  // taken as one either.
  for (const char* body :
       {"", "[]", "{}", R"({"body":[{"id":1,"priority":1}]})", "not json",
        R"(["a", 1, true, null, [1]])", R"([{"ID":1,"priority":1}])",
        R"([{"id":"7","priority":1}])", R"([{"priority":1}])", R"([{"id":null}])"}) {
    EXPECT_TRUE(read(body).empty()) << body;
  }
}

TEST(PriorityUpdatesTest, IdsAndPrioritiesAreCutTowardZero) {
  // Negative numbers tell cutting from rounding down: -3.5 becomes -3, where rounding down would
  // give -4.
  EXPECT_EQ(read(R"([{"id":7.9,"priority":2.6},{"id":-3.5,"priority":-1.7}])"),
            (std::vector<Expected>{{7, "2"}, {-3, "-1"}}));
  EXPECT_EQ(read(R"([{"id":3,"priority":0}])"), (std::vector<Expected>{{3, "0"}}));
}

TEST(PriorityUpdatesTest, APriorityThatIsNoNumberClearsIt) {
  // The string "2" and true are not converted to numbers. The item still counts and clears the
  // priority, just as a missing or null one does.
  EXPECT_EQ(read(R"([{"id":1},{"id":2,"priority":null},{"id":3,"priority":"2"},)"
                 R"({"id":4,"priority":true}])"),
            (std::vector<Expected>{
                {1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}, {4, std::nullopt}}));
}

TEST(PriorityUpdatesTest, OnlyTheUsableElementsOfAMixedArrayCountInOrder) {
  EXPECT_EQ(read(R"([5, {"id":9,"priority":1}, "x", {"id":"1"}, {"id":8}])"),
            (std::vector<Expected>{{9, "1"}, {8, std::nullopt}}));
}

TEST(PriorityUpdatesTest, NumbersBeyondAnyIntegerStayNumbers) {
  // A priority too large for the column is kept as text so the database refuses it; an id
  // beyond every id names no project but still counts as an item.
  std::vector<ProjectPriorityUpdate> updates =
      readPriorityUpdates(R"([{"id":1e30,"priority":1},{"id":1,"priority":1e20}])");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_FALSE(updates[0].project_id);
  // This is the exact value of the double nearest to 1e30, written out in full, which is why the
  // digits after the first 1 are not all zeros.
  EXPECT_EQ(updates[0].id_text, "1000000000000000019884624838656");
  EXPECT_EQ(updates[1].project_id, 1);
  EXPECT_EQ(updates[1].priority, "100000000000000000000");
}

}  // namespace
}  // namespace zentrik::statistics
