#include "app/agent/turn/citations.hpp"

#include <algorithm>
#include <string>

#include "base/text/utf8.hpp"

namespace doskel::app {

namespace {

Result<nlohmann::json> read_citation(const nlohmann::json& item, std::size_t n) {
  const std::string at = "Citation " + std::to_string(n) + ": ";
  static const nlohmann::json no_keys = nlohmann::json::object();
  const nlohmann::json& fields = item.is_object() ? item : no_keys;

  auto id = fields.find("id");
  // Parsed input holds positive whole numbers as unsigned, built values as
  // signed; a float such as 1.0 is neither.
  const bool whole =
      id != fields.end() && id->is_number_integer() &&
      (id->is_number_unsigned() ? id->get<std::uint64_t>() >= 1 : id->get<std::int64_t>() >= 1);
  if (!whole) return fail(at + "`id` must be a whole number from 1.");
  nlohmann::json citation = nlohmann::json::object();
  citation["id"] = id->get<std::uint64_t>();

  for (const char* key :
       {"title", "url", "publisher", "published", "accessed", "locator", "quote", "claim"}) {
    auto value = fields.find(key);
    if (value == fields.end() || value->is_null()) continue;
    if (!value->is_string()) return fail(at + "`" + key + "` must be a string.");
    std::string_view trimmed = trim_unicode_space(value->get_ref<const std::string&>());
    if (!trimmed.empty()) citation[key] = std::string(trimmed);
  }
  for (const char* key : {"title", "claim"})
    if (!citation.contains(key)) return fail(at + "`" + key + "` is required.");

  auto authors = fields.find("authors");
  if (authors != fields.end() && !authors->is_null()) {
    if (!authors->is_array()) return fail(at + "`authors` must be an array of strings.");
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& author : *authors) {
      if (!author.is_string()) return fail(at + "`authors` must be strings.");
      std::string_view trimmed = trim_unicode_space(author.get_ref<const std::string&>());
      if (!trimmed.empty()) kept.push_back(std::string(trimmed));
    }
    if (!kept.empty()) citation["authors"] = std::move(kept);
  }
  return citation;
}

}  // namespace

Result<nlohmann::json> read_citations(const nlohmann::json& input) {
  const nlohmann::json* list = nullptr;
  if (input.is_object())
    if (auto it = input.find("citations"); it != input.end() && it->is_array() && !it->empty()) list = &*it;
  if (!list) return fail("`citations` must be a non-empty array.");

  std::vector<nlohmann::json> citations;
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto citation = read_citation((*list)[i], i + 1);
    if (!citation) return std::unexpected(citation.error());
    citations.push_back(std::move(*citation));
  }
  std::stable_sort(citations.begin(), citations.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return a["id"].get<std::uint64_t>() < b["id"].get<std::uint64_t>();
  });
  for (std::size_t i = 1; i < citations.size(); ++i)
    if (citations[i]["id"] == citations[i - 1]["id"])
      return fail("Two citations have the id " + citations[i]["id"].dump() + ".");
  return nlohmann::json(std::move(citations));
}

}  // namespace doskel::app
