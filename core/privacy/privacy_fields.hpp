// A SQL connection's privacy settings as its connector values hold them, and
// the three fields that end every SQL connector's settings form. Pure; any
// thread.
#pragma once

#include <vector>

#include "core/connectors/connector.hpp"
#include "core/privacy/privacy_settings.hpp"

namespace doskel::core::privacy {

// "privacy", "privacy_protect" and "privacy_allow"; a list is cut at ";",
// "," and line breaks, each entry trimmed and lower-cased, blanks dropped.
PrivacySettings privacy_settings_from_values(const connectors::ConnectorValues& values);
bool privacy_is_on(const connectors::ConnectorValues& values);
std::vector<connectors::ConnectorField> privacy_form_fields();

}  // namespace doskel::core::privacy
