// One SQL connection's privacy mode with the person's protect and allow
// lists (lower-case entries: "column" or "table.column").
#pragma once

#include <string>
#include <vector>

#include "core/privacy/privacy_note.hpp"

namespace doskel::core::privacy {

struct PrivacySettings {
  PrivacyMode mode = PrivacyMode::Off;
  std::vector<std::string> protect;
  std::vector<std::string> allow;
};

}  // namespace doskel::core::privacy
