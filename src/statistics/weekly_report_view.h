#pragma once

#include <string>

namespace zentrik::statistics {

// The weekly report view lives in two places: the initial migration creates it and the
// administrators' re-creation route rebuilds it. Both must run this exact text; a test compares
// the migration file with these constants, so edit them together.
//
// A node counts in the ISO week of its entry (not its own created_date). Every live project has
// at least one row: a project without nodes gets NULL year and week and a total of 0. The cap by
// the week's maximum goal only lowers a sum, it never raises a negative one.
inline constexpr char kWeeklyReportViewSelect[] =
    "SELECT p.id AS project_id,\n"
    "       s.report_year,\n"
    "       s.report_week,\n"
    "       COALESCE(s.total_score, 0.0000) AS total_score,\n"
    "       CASE\n"
    "         WHEN wg.max_goal_score IS NOT NULL\n"
    "           THEN LEAST(COALESCE(s.total_score, 0.0000), wg.max_goal_score)\n"
    "         ELSE COALESCE(s.total_score, 0.0000)\n"
    "       END AS normalized_total_score\n"
    "  FROM projects p\n"
    "  LEFT JOIN (\n"
    "    SELECT n.project_id,\n"
    "           EXTRACT(ISOYEAR FROM e.created_date)::INTEGER AS report_year,\n"
    "           EXTRACT(WEEK FROM e.created_date)::INTEGER AS report_week,\n"
    "           SUM(n.score) AS total_score\n"
    "      FROM nodes n\n"
    "      JOIN entries e ON e.id = n.entry_id\n"
    "     GROUP BY 1, 2, 3\n"
    "  ) s ON s.project_id = p.id\n"
    "  LEFT JOIN weekly_goals wg\n"
    "    ON wg.project_id = p.id\n"
    "   AND wg.goal_year = s.report_year\n"
    "   AND wg.goal_week = s.report_week\n"
    " WHERE p.deleted = FALSE\n"
    " ORDER BY p.id, s.report_year, s.report_week";

inline const std::string kCreateWeeklyReportView =
    std::string("CREATE MATERIALIZED VIEW weekly_report_mv AS ") + kWeeklyReportViewSelect;

inline constexpr char kCreateWeeklyReportViewIndex[] =
    "CREATE INDEX IF NOT EXISTS idx_weekly_report_mv_project_year_week "
    "ON weekly_report_mv (project_id, report_year, report_week)";

inline constexpr char kDropWeeklyReportView[] = "DROP MATERIALIZED VIEW IF EXISTS weekly_report_mv";

}  // namespace zentrik::statistics
