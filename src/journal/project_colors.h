#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zentrik::journal {

// The colours new projects are given, in their fixed order.
inline constexpr std::array<std::string_view, 30> projectColorsPalette = {
    "#EF4444", "#F97316", "#F59E0B", "#EAB308", "#84CC16", "#22C55E", "#10B981", "#14B8A6",
    "#06B6D4", "#0EA5E9", "#3B82F6", "#6366F1", "#8B5CF6", "#A855F7", "#D946EF", "#EC4899",
    "#F43F5E", "#DC2626", "#EA580C", "#CA8A04", "#65A30D", "#16A34A", "#059669", "#0D9488",
    "#0891B2", "#0284C7", "#2563EB", "#4F46E5", "#7C3AED", "#9333EA"};

// A palette colour chosen uniformly at random (a plain generator: colours need no secrecy).
std::string generateRandomProjectColor();

}  // namespace zentrik::journal
