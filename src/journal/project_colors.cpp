/*
 * Draws a project colour from the palette; each thread seeds its own generator once, so concurrent
 * callers share no generator state.
 */
#include "journal/project_colors.h"

#include <random>

namespace zentrik::journal {

std::string generateRandomProjectColor() {
  if (projectColorsPalette.empty()) return "#3B82F6";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, projectColorsPalette.size() - 1);
  return std::string(projectColorsPalette[pick(generator)]);
}

}  // namespace zentrik::journal
