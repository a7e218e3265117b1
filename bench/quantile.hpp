// The value below which a share `q` of `values` lies (the upper one of the
// two middle values for the median of an even count), for figures that one
// stalled run must not move as it moves a mean.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace doskel::bench {

inline double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

}  // namespace doskel::bench
