// A connector's saved state, and the sealed secrets and meta values that
// move together when the sealing key changes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::store {

using ojson = nlohmann::ordered_json;

// A connector's saved value; travels as the array [key, value, secret] only.
struct ConnectorValue {
  std::string key;
  std::string value;
  bool secret = false;
  bool operator==(const ConnectorValue&) const = default;
};

template <>
struct Shape<ConnectorValue> {
  static constexpr const char* name = "a connector value";
  static constexpr Form form = Form::array;
  static constexpr std::size_t min_len = 3, max_len = 3;
  static constexpr auto fields = std::tuple{
      field("key", &ConnectorValue::key),
      field("value", &ConnectorValue::value),
      field("secret", &ConnectorValue::secret),
  };
};

struct ConnectorState {
  std::string id;
  std::optional<bool> enabled;
  std::vector<ConnectorValue> values;
  std::optional<std::string> approval;
  bool operator==(const ConnectorState&) const = default;
};

template <>
struct Shape<ConnectorState> {
  static constexpr const char* name = "ConnectorState";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 4, max_len = 4;
  static constexpr auto fields = std::tuple{
      field("id", &ConnectorState::id),
      field("enabled", &ConnectorState::enabled, Presence::optional),
      field("values", &ConnectorState::values),
      field("approval", &ConnectorState::approval, Presence::optional),
  };
};

struct SecretRow {
  std::string connector;
  std::string key;
  std::string value;
  bool operator==(const SecretRow&) const = default;
};

struct ResealRow {
  std::string connector;
  std::string key;
  std::string old_value;
  std::string new_value;
  bool operator==(const ResealRow&) const = default;
};

using MetaPair = std::pair<std::string, std::string>;

Result<ConnectorValue> read_connector_value(const ojson& value);
Result<ConnectorState> read_connector_state(const ojson& value);

ojson to_json(const ConnectorValue& v);  // the triple array
ojson to_json(const ConnectorState& v);

}  // namespace doskel::store
