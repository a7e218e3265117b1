/*
 * Looks up a command's named arguments in the JSON object it was called with, and words the errors
 * for those that are missing or have the wrong type.
 */
#include "app/dispatch/args.hpp"

#include "base/json_kind.hpp"

namespace doskel::app {

namespace args_detail {

std::string wrong_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + json_value_kind(value) + ", expected " + std::string(expected);
}

}  // namespace args_detail

const nlohmann::json* ArgReader::find(std::string_view key) const {
  // No object, or JSON of another kind, reads as if the key were missing, so optional arguments
  // still come out empty.
  if (!object_ || !object_->is_object()) return nullptr;
  const auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

std::string ArgReader::missing(std::string_view key) const {
  return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

std::string ArgReader::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: " + std::string(reason);
}

}  // namespace doskel::app
