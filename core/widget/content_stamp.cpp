#include "core/widget/content_stamp.hpp"

#include <cstdio>

#include "base/siphash.hpp"

namespace doskel::core {

std::string content_version_stamp(std::string_view text) {
  std::string bytes(text);
  bytes.push_back(static_cast<char>(0xff));
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(siphash(bytes, 0, 0, 1, 3)));
  return out;
}

}  // namespace doskel::core
