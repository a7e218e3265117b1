#include "core/prompts/prompt_files.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace doskel::core::prompts {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The keys of one object so far: searched in turn while few, hashed once
// there are many (a file may hold an object of any size).
class ObjectKeys {
 public:
  bool add(const std::string& name) {
    if (many_.empty() && few_.size() < 32) {
      if (std::ranges::find(few_, name) != few_.end()) return false;
      few_.push_back(name);
      return true;
    }
    if (many_.empty()) many_.insert(few_.begin(), few_.end());
    return many_.insert(name).second;
  }
  void clear() {
    few_.clear();
    many_.clear();
  }

 private:
  std::vector<std::string> few_;
  std::unordered_set<std::string> many_;
};

// Builds the value as the library's own reader does and stops at the first
// key an object already has. The library's callback reader would do the
// same check but costs twice the plain reading, and a composition reads
// every prompt's file.
class StrictReader : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  explicit StrictReader(json& out) : json_sax_dom_parser(out, false) {}
  bool start_object(std::size_t size) {
    if (depth_ == open_objects_.size()) open_objects_.emplace_back();
    open_objects_[depth_++].clear();
    return json_sax_dom_parser::start_object(size);
  }
  bool key(std::string& name) {
    return open_objects_[depth_ - 1].add(name) && json_sax_dom_parser::key(name);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }

 private:
  // One list per object being read, innermost last; each is kept for the
  // next object at its depth.
  std::vector<ObjectKeys> open_objects_;
  std::size_t depth_ = 0;
};

// Parses `text`; discarded when it is no JSON or an object repeats a key
// (the library would otherwise keep the last of the two silently).
json parse_strict(std::string_view text) {
  json value;
  StrictReader reader(value);
  if (!json::sax_parse(text, &reader) || reader.is_errored()) return json(json::value_t::discarded);
  return value;
}

// A member that may be absent or null: nullptr then.
const json* optional_member(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<std::optional<std::string>> optional_text(const json& object, const char* key) {
  const json* member = optional_member(object, key);
  if (!member) return std::optional<std::string>();
  if (!member->is_string()) return std::nullopt;
  return std::optional<std::string>(member->get<std::string>());
}

std::string pretty(const ojson& value) { return value.dump(2, ' ', false, ojson::error_handler_t::replace); }

}  // namespace

std::optional<Index> parse_index_json(std::string_view text) {
  const json root = parse_strict(text);
  if (!root.is_object()) return std::nullopt;
  Index index;
  const auto default_id = optional_text(root, "default");
  if (!default_id) return std::nullopt;
  index.default_id = *default_id;
  if (const json* prompts = optional_member(root, "prompts")) {
    if (!prompts->is_array()) return std::nullopt;
    for (const json& entry : *prompts) {
      if (!entry.is_object()) return std::nullopt;
      const auto id = entry.find("id");
      const auto name = entry.find("name");
      if (id == entry.end() || name == entry.end() || !id->is_string() || !name->is_string())
        return std::nullopt;
      index.prompts.push_back(Custom{id->get<std::string>(), name->get<std::string>()});
    }
  }
  return index;
}

std::string index_json(const Index& index) {
  ojson root = ojson::object();
  root["default"] = index.default_id ? ojson(*index.default_id) : ojson(nullptr);
  ojson prompts = ojson::array();
  for (const Custom& custom : index.prompts) {
    ojson entry = ojson::object();
    entry["id"] = custom.id;
    entry["name"] = custom.name;
    prompts.push_back(std::move(entry));
  }
  root["prompts"] = std::move(prompts);
  return pretty(root);
}

std::optional<std::vector<Part>> parse_saved_json(std::string_view text) {
  const json root = parse_strict(text);
  if (!root.is_object()) return std::nullopt;
  std::vector<Part> parts;
  const json* list = optional_member(root, "parts");
  if (!list) return parts;
  if (!list->is_array()) return std::nullopt;
  for (const json& entry : *list) {
    if (!entry.is_object()) return std::nullopt;
    const auto block = optional_text(entry, "block");
    const auto part_text = optional_text(entry, "text");
    if (!block || !part_text) return std::nullopt;
    parts.push_back(Part{*block, *part_text});
  }
  return parts;
}

std::string saved_json(const std::vector<Part>& parts) {
  ojson list = ojson::array();
  for (const Part& part : parts) {
    ojson entry = ojson::object();
    if (part.block) entry["block"] = *part.block;
    if (part.text) entry["text"] = *part.text;
    list.push_back(std::move(entry));
  }
  ojson root = ojson::object();
  root["parts"] = std::move(list);
  return pretty(root);
}

}  // namespace doskel::core::prompts
