// What the library lookup does with the ranked candidates before anyone is
// asked: take one app that clearly fits, ask the clarifier about some, or
// let the person choose among several strong ones.
#pragma once

#include <vector>

#include "store/store/records/apps.hpp"

namespace doskel::core {

struct LookupPlan {
  std::vector<store::Ranked> fitting;  // at most one
  std::vector<store::Ranked> ask;      // the fit question's candidates
  std::vector<store::Ranked> choose;   // the person picks one
};

// Strong candidates score 0.5 or more (at most 5 count); one at 0.8 or
// more fits alone.
LookupPlan plan_lookup(const std::vector<store::Ranked>& candidates);

}  // namespace doskel::core
