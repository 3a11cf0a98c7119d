#include "tasks/reward_template.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/text/replace.h"

namespace zentrik::tasks {
namespace {

constexpr int kMaxPlaceholderPosition = 99;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double calculateRewardScore(const Reward& reward, std::optional<double> progression_value,
                            std::optional<double> progression_base) {
  if (reward.use_progression && progression_value && progression_base && *progression_base != 0) {
    return (*progression_value / *progression_base) * reward.value;
  }
  return reward.value;
}

std::string formatScoreNumber(double magnitude) {
  magnitude = std::fabs(magnitude);
  // An infinite or undefined amount has no decimal form; the text then fails the token pattern
  // and is kept as plain text instead of recording a made-up number.
  if (std::isnan(magnitude)) return "NaN";
  if (std::isinf(magnitude)) return "Inf";
  if (magnitude == 0) return "0";

  // printf rounds the exact binary value to nearest, ties to even; "%.3e" yields the four
  // significant digits and the decimal exponent to place them with.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3e", magnitude);
  std::string digits;
  digits += buf[0];
  digits.append(buf + 2, 3);
  const int exponent = std::atoi(buf + 6);

  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) return "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  if (static_cast<size_t>(point) >= digits.size()) {
    return digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  }
  return digits.substr(0, static_cast<size_t>(point)) + "." +
         digits.substr(static_cast<size_t>(point));
}

std::string rewardScoreToken(std::string_view project_name, double amount) {
  // Negative zero compares equal to 0 and so is written with "+", like 0.
  const char sign = amount < 0 ? '-' : '+';
  return fmt::format("**{}{}{}**", project_name, sign, formatScoreNumber(amount));
}

RewardStrings buildRewardStrings(const std::vector<Reward>& rewards,
                                 std::optional<double> progression_value,
                                 std::optional<double> progression_base) {
  RewardStrings out;
  for (const Reward& r : rewards) {
    out.insert_or_assign(
        r.position, rewardScoreToken(r.project_name,
                                     calculateRewardScore(r, progression_value, progression_base)));
  }
  return out;
}

std::string replaceRewardPlaceholders(std::string_view message, const RewardStrings& reward_strings,
                                      std::string_view task_name, std::string_view subtask_name) {
  std::string text(message);

  // Escapes are set aside first so that no later pass sees their "$N". Positions 0..9 come
  // first, so "\$15" is taken by the marker of 1 and its "5" stays plain text.
  std::vector<std::pair<std::string, std::string>> escapes;
  for (int p = 0; p <= kMaxPlaceholderPosition; ++p) {
    std::string escaped = fmt::format("\\${}", p);
    if (text.find(escaped) == std::string::npos) continue;
    std::string marker = fmt::format("__ESCAPED_DOLLAR_{}__", p);
    platform::text::replaceAll(text, escaped, marker);
    escapes.emplace_back(std::move(marker), std::move(escaped));
  }

  if (!subtask_name.empty()) platform::text::replaceAll(text, "$subtaskName", subtask_name);
  platform::text::replaceAll(text, "$name", task_name);

  for (int p = 0; p <= kMaxPlaceholderPosition; ++p) {
    auto it = reward_strings.find(p);
    if (it != reward_strings.end())
      platform::text::replaceAll(text, fmt::format("${{{}}}", p), it->second);
  }

  // Highest positions first, and "$1" only where no further digit follows, so "$12" is never
  // read as "$1" and a "2". Each pass scans the text as it stood when the pass began, so a token
  // it inserts is not searched again by the same pass.
  for (int p = kMaxPlaceholderPosition; p >= 0; --p) {
    auto it = reward_strings.find(p);
    if (it == reward_strings.end()) continue;
    const std::string placeholder = fmt::format("${}", p);
    std::string out;
    size_t start = 0;
    for (;;) {
      size_t pos = text.find(placeholder, start);
      if (pos == std::string::npos) break;
      size_t after = pos + placeholder.size();
      out.append(text, start, pos - start);
      if (after < text.size() && isDigit(text[after])) {
        out.append(placeholder);
      } else {
        out.append(it->second);
      }
      start = after;
    }
    if (start == 0) continue;
    out.append(text, start, std::string::npos);
    text = std::move(out);
  }

  for (const auto& [marker, original] : escapes) platform::text::replaceAll(text, marker, original);
  return text;
}

std::string buildRewardMessage(std::string_view task_name,
                               const std::optional<std::string>& reward_message,
                               std::optional<double> progression_base,
                               const std::vector<Reward>& rewards,
                               std::optional<double> progression_value,
                               const std::vector<SubtaskInfo>& subtasks) {
  std::string message;
  if (reward_message && !reward_message->empty()) {
    message = replaceRewardPlaceholders(
        *reward_message, buildRewardStrings(rewards, progression_value, progression_base),
        task_name, "");
  } else {
    // Without a template the main line is the bare name: it names no reward, so the task's own
    // rewards record nothing.
    message = std::string(task_name);
  }
  for (const SubtaskInfo& sub : subtasks) {
    if (!sub.rewardMessage || sub.rewardMessage->empty()) continue;
    std::optional<double> base = sub.progressionBase ? sub.progressionBase : progression_base;
    message += "\n + ";
    message += replaceRewardPlaceholders(*sub.rewardMessage,
                                         buildRewardStrings(sub.rewards, progression_value, base),
                                         task_name, sub.name);
  }
  return message;
}

}  // namespace zentrik::tasks
