// A SQL connection's privacy settings as its connector values hold them, and
// the three fields that end every SQL connector's settings form. Pure; any
// thread.
#pragma once

#include <string_view>
#include <vector>

#include "core/connectors/connector.hpp"
#include "core/privacy/privacy_settings.hpp"

namespace doskel::core::connectors {

// "privacy", "privacy_protect" and "privacy_allow"; a list is cut at ";",
// "," and line breaks, each entry trimmed and lower-cased, blanks dropped.
privacy::PrivacySettings privacy_settings_from_values(const ConnectorValues& values);
bool privacy_is_on(const ConnectorValues& values);
// A stored value of one of the privacy fields.
bool is_privacy_key(std::string_view key);
std::vector<ConnectorField> privacy_form_fields();

}  // namespace doskel::core::connectors
