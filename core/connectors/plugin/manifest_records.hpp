// "connector.toml" read into its five records by a strict reader: a key the
// record does not declare, a missing required key or a value of the wrong
// TOML type refuses the whole file with one message. A nested record may
// also be written as an array of its values, taken in declared order. Only
// reading happens here; the rules are checked when the manifest compiles.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/connectors/plugin/request.hpp"

namespace doskel::core::connectors::plugin {

struct FieldRaw {
  std::string key;
  std::string label;
  std::string kind = "text";
  bool required = false;
  std::string default_value;
  std::string placeholder;
  std::string help;
  std::vector<std::string> options;
};

struct ParamRaw {
  std::string name;
  std::string type = "string";
  std::string description;
  bool required = false;
  std::vector<std::string> enum_values;
};

struct ToolRaw {
  std::string name;
  std::string title;
  std::string description;
  std::string access = "read";
  std::vector<ParamRaw> params;
  HttpRaw http;
};

struct Manifest {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::string publisher;
  std::string guide;
  std::vector<std::string> allowed_hosts;
  std::vector<FieldRaw> fields;
  std::vector<ToolRaw> tools;
  std::optional<HttpRaw> test;
};

// The records, or the reader's message (without line or column). The text
// first passes the TOML shape check, so a hostile key cannot exhaust the
// parser's stack.
Result<Manifest> read_manifest_records(std::string_view text);

}  // namespace doskel::core::connectors::plugin
