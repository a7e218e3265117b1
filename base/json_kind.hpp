// How an unexpected JSON value is named in a type error, the same in every
// reader: "integer `3`", "string \"x\"", "sequence", "map".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace doskel {

template <class Json>
std::string json_value_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace doskel
