#include "core/connectors/sql/sql_privacy_fields.hpp"

#include <algorithm>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::connectors {
namespace {

std::vector<std::string> name_list(const ConnectorValues& values, const char* key) {
  std::vector<std::string> names;
  const auto found = values.find(key);
  if (found == values.end()) return names;
  std::string_view rest = found->second;
  while (true) {
    const std::size_t cut = rest.find_first_of(";,\r\n");
    const std::string_view piece = trim_unicode_space(rest.substr(0, cut));
    if (!piece.empty()) names.push_back(unicode_lower_lossy(piece));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return names;
}

}  // namespace

privacy::PrivacySettings privacy_settings_from_values(const ConnectorValues& values) {
  privacy::PrivacySettings settings;
  if (const auto mode = values.find("privacy"); mode != values.end())
    settings.mode = privacy::privacy_mode_from_text(mode->second);
  settings.protect = name_list(values, "privacy_protect");
  settings.allow = name_list(values, "privacy_allow");
  return settings;
}

bool privacy_is_on(const ConnectorValues& values) {
  return privacy_settings_from_values(values).mode != privacy::PrivacyMode::Off;
}

bool is_privacy_key(std::string_view key) {
  return key == "privacy" || key == "privacy_protect" || key == "privacy_allow";
}

std::vector<ConnectorField> privacy_form_fields() {
  return {
      {.key = "privacy",
       .label = "Privacy (what the AI model sees)",
       .kind = FieldKind::Select,
       .default_value = "off",
       .help = "off: query results reach the model as they are. pseudonymize: names, emails, phone and tax "
               "numbers, IBANs, addresses and notes are replaced by placeholders before results reach the "
               "model. private: the model sees the structure and summaries, never rows. Apps on screen "
               "always show the real data.",
       .options = {"off", "pseudonymize", "private"}},
      {.key = "privacy_protect",
       .label = "Always protect columns",
       .placeholder = "salary; customers.notes",
       .help = "With privacy on: more columns to protect, as column or table.column, separated by "
               "semicolons."},
      {.key = "privacy_allow",
       .label = "Never protect columns",
       .placeholder = "products.name",
       .help = "With privacy on: columns that look personal but are not."},
  };
}

}  // namespace doskel::core::connectors
