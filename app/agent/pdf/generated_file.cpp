/*
 * Turns generated bytes and the model's loose tool input into a save request for the stored files.
 * Fields of the wrong type are skipped rather than refused, so a malformed tag or description does
 * not cost the person the file.
 */
#include "app/agent/pdf/generated_file.hpp"

#include "app/state/app_state.hpp"
#include "app/agent/tools/exec/vfile_tools.hpp"
#include "app/agent/tools/sysop/parse_sysop.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

namespace {

// A single text gives one entry; in a list, items that are not texts are skipped, so ["a", 5, "b"]
// gives "a" and "b".
std::vector<std::string> tag_entries(const nlohmann::json& input) {
  std::vector<std::string> entries;
  if (!input.is_object()) return entries;
  const auto tags = input.find("tags");
  if (tags == input.end()) return entries;
  if (tags->is_string()) entries.push_back(tags->get<std::string>());
  if (tags->is_array())
    for (const auto& item : *tags)
      if (item.is_string()) entries.push_back(item.get<std::string>());
  return entries;
}

std::string description_of(const nlohmann::json& input) {
  if (!input.is_object()) return "";
  const auto found = input.find("description");
  if (found == input.end() || !found->is_string()) return "";
  return std::string(trim_unicode_space(found->get_ref<const std::string&>()));
}

}  // namespace

Result<nlohmann::json> store_generated_file(AppState& state, const nlohmann::json& input,
                                            const std::string& name, const std::vector<std::uint8_t>& bytes) {
  if (!state.store) return fail("The library is not available.");
  const std::vector<std::string> entries = tag_entries(input);
  tools::VfileSaveArgs args;
  args.name = name;
  args.data = tools::SavedContent{
      encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())), true};
  args.description = description_of(input);
  // Splitting happens here, not in tag_entries: ["a, b", "c"] arrives as two entries and leaves as
  // three tags.
  args.tags = sysop::read_string_list_argument(entries);
  args.source = std::string(tools::kGeneratedSource);
  auto saved = tools::exec_vfile_save(*state.store, args);
  if (!saved) return std::unexpected(saved.error());
  // The dump and parse turn the save tool's JSON into the plain type this function answers with,
  // before the note is added.
  auto answer = nlohmann::json::parse(saved->dump());
  answer["note"] = "Open it with vfile_open or copy it out with vfile_export.";
  return answer;
}

}  // namespace doskel::app
