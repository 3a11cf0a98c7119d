#include "statistics/weekly_report_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zentrik::statistics {
namespace {

std::string readInitialMigration() {
  std::ifstream in(std::string(ZENTRIK_SOURCE_DIR) + "/migrations/0001_initial_schema.sql");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The re-creation route and the migration must build the same view; any edit to one side alone
// fails here.
TEST(WeeklyReportViewSchemaTest, MigrationRunsTheSameStatements) {
  const std::string migration = readInitialMigration();
  ASSERT_FALSE(migration.empty()) << "cannot read the initial migration";

  EXPECT_NE(migration.find(kCreateWeeklyReportView + ";\n"), std::string::npos)
      << "the migration's CREATE MATERIALIZED VIEW weekly_report_mv differs from "
         "kCreateWeeklyReportView";
  EXPECT_NE(migration.find(std::string(kCreateWeeklyReportViewIndex) + ";\n"), std::string::npos)
      << "the migration's index statement differs from kCreateWeeklyReportViewIndex";
  EXPECT_EQ(
      kCreateWeeklyReportView.rfind("CREATE MATERIALIZED VIEW weekly_report_mv AS SELECT ", 0), 0u);
}

}  // namespace
}  // namespace zentrik::statistics
