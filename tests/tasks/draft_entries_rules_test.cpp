/*
 * Table-driven checks that numbered placeholders in a draft line are rewritten from positions to
 * node indexes. Each row gives a line, a position-to-index map and the wanted text, and the one
 * parameterized body compares the whole returned string, so what must stay untouched is checked
 * along with what changes. A replaced placeholder comes out in braces even when it went in without
 * them.
 */
#include "tasks/draft_entries_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zentrik::tasks {
namespace {

struct RenumberCase {
  // Becomes the test's name suffix through the lambda at the end, so it must be unique and hold
  // only letters, digits and underscores.
  const char* name;
  std::string line;
  // Key is the number written in the placeholder, value the number put in its place. A number
  // without a key stays as written.
  std::map<int64_t, int64_t> index_of;
  std::string want;
};

class RenumberDraftPlaceholdersTest : public ::testing::TestWithParam<RenumberCase> {};

TEST_P(RenumberDraftPlaceholdersTest, RewritesPositionsToNodeIndexes) {
  const RenumberCase& c = GetParam();
  EXPECT_EQ(renumberDraftPlaceholders(c.line, c.index_of), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenumberDraftPlaceholdersTest,
    ::testing::Values(
        RenumberCase{
            "braced_and_unbraced", "Stretch ${0} $1", {{0, 2}, {1, 3}}, "Stretch ${2} ${3}"},
        // Written all at once: 0->1, 1->2, 2->3 must not chain into 3 for all of them.
        RenumberCase{"shifted_positions_do_not_chain",
                     "${0} ${1} ${2} $0 $1 $2",
                     {{0, 1}, {1, 2}, {2, 3}},
                     "${1} ${2} ${3} ${1} ${2} ${3}"},
        RenumberCase{
            "longer_number_is_not_a_shorter_position", "$10 and $1", {{1, 5}}, "$10 and ${5}"},
        RenumberCase{"position_at_the_end", "a $1", {{1, 4}}, "a ${4}"},
        // The character after the digits belongs to the match: of two neighbours only the first.
        RenumberCase{"adjacent_same_position", "$1$1", {{1, 4}}, "${4}$1"},
        RenumberCase{"backslash_stays_in_front", "\\$1 x", {{1, 4}}, "\\${4} x"},
        RenumberCase{"unknown_position_untouched", "${7} $7", {{0, 1}}, "${7} $7"},
        RenumberCase{"above_99_braced_only", "${100} $100", {{100, 3}}, "${3} $100"},
        RenumberCase{"negative_position_braced", "${-1}", {{-1, 2}}, "${2}"},
        RenumberCase{"leading_zero_is_not_the_position", "${01}", {{1, 2}}, "${01}"},
        RenumberCase{"multibyte_after_digits", "$1ш$1", {{1, 0}}, "${0}ш${0}"},
        RenumberCase{"no_positions", "plain $1 text", {}, "plain $1 text"}),
    [](const ::testing::TestParamInfo<RenumberCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zentrik::tasks
