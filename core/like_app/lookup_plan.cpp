#include "core/like_app/lookup_plan.hpp"

#include <algorithm>

namespace doskel::core {
namespace {

constexpr float kStrong = 0.5f;
constexpr float kClearFit = 0.8f;
constexpr std::size_t kMaxStrong = 5;
constexpr std::size_t kMaxAsked = 6;

}  // namespace

LookupPlan plan_lookup(const std::vector<store::Ranked>& candidates) {
  std::vector<store::Ranked> strong;
  for (const auto& c : candidates)
    if (c.score >= kStrong && strong.size() < kMaxStrong) strong.push_back(c);
  LookupPlan plan;
  if (strong.size() == 1 && strong[0].score >= kClearFit)
    plan.fitting = std::move(strong);
  else if (strong.size() == 1)
    plan.ask = std::move(strong);
  else if (strong.size() > 1)
    plan.choose = std::move(strong);
  else
    plan.ask.assign(candidates.begin(), candidates.begin() + std::min(candidates.size(), kMaxAsked));
  return plan;
}

}  // namespace doskel::core
