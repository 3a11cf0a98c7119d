#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrik::tasks {

// A reward as completion reads it: the points of one full completion for a project, named in
// templates by its position.
struct Reward {
  int64_t position = 0;
  std::string project_name;
  double value = 0;
  bool use_progression = false;
};

// A chosen subtask as completion reads it, with its own rewards in ascending position.
struct SubtaskInfo {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> rewardMessage;
  std::optional<double> progressionBase;
  std::vector<Reward> rewards;
};

// Reward position -> the score token that the position's placeholders become.
using RewardStrings = std::map<int64_t, std::string>;

// The reward's value, scaled by progressionValue / progressionBase when the reward uses
// progression and both are given with a base other than 0.
double calculateRewardScore(const Reward& reward, std::optional<double> progression_value,
                            std::optional<double> progression_base);

// The amount's magnitude rounded to four significant digits (ties to even on the exact binary
// value) in plain decimal notation, the only form the score token pattern reads: 15, 2.5, 0.3333,
// 1235, 12340, 0.00001234, 0.
std::string formatScoreNumber(double magnitude);

// "**<project>+<n>**" for an amount of 0 or more, "**<project>-<n>**" below 0.
std::string rewardScoreToken(std::string_view project_name, double amount);

// The tokens of one task's (or one subtask's) rewards; a later reward at a position replaces an
// earlier one.
RewardStrings buildRewardStrings(const std::vector<Reward>& rewards,
                                 std::optional<double> progression_value,
                                 std::optional<double> progression_base);

// Renders a reward template: "$subtaskName" (only when subtaskName is not empty), "$name",
// "${N}" and "$N" (N = 0..99, not followed by another digit) with the tokens of rewardStrings;
// "\$N" stays exactly as written.
std::string replaceRewardPlaceholders(std::string_view message, const RewardStrings& reward_strings,
                                      std::string_view task_name, std::string_view subtask_name);

// The reward message of a completion: the task's rendered template (or its name when it has
// none), then " + " lines for the chosen subtasks that carry a template, in the order given.
// A subtask without a progression base of its own uses the task's.
std::string buildRewardMessage(std::string_view task_name,
                               const std::optional<std::string>& reward_message,
                               std::optional<double> progression_base,
                               const std::vector<Reward>& rewards,
                               std::optional<double> progression_value,
                               const std::vector<SubtaskInfo>& subtasks);

}  // namespace zentrik::tasks
