/*
 * Checks a parsed manifest rule by rule and returns at the first failure: the id, the texts, the
 * fields, then the templates and last the environment names. Fields come before templates because
 * a template is resolved by looking its name up among the field keys, which are known to be unique
 * by then. The manifest is taken by value and handed back, with a blank guide filled in as the
 * only change.
 */
#include "app/connectors/mcp/mcp_manifest_check.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/text/utf8.hpp"
#include "base/try.hpp"

namespace doskel::app::mcp {
namespace {

bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A lower-case letter first, then lower-case letters, digits and "_". Only
// ASCII passes, so bytes and characters count the same.
bool is_identifier(std::string_view text, std::size_t longest) {
  // Emptiness is tested before front(), which is undefined on an empty view. The test of the first
  // character refuses "_a" and "1a", which the loop below would accept.
  if (text.empty() || text.size() > longest || !is_lower_ascii(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_lower_ascii(c) || is_digit(c) || c == '_'; });
}

// `named` opens the error sentence, so it is written as its subject, such as "name" or "label of
// `token`".
Result<void> check_text(std::string_view text, const std::string& named, std::size_t longest) {
  if (utf8_is_blank(text)) return fail(named + " is empty.");
  if (utf8_length(text) > longest)
    return fail(named + " is longer than " + std::to_string(longest) + " characters.");
  return {};
}

// The pointer leads into manifest.fields and holds only while that vector is unchanged; null means
// no such field.
const McpFieldRecord* field_named(const McpManifest& manifest, std::string_view key) {
  for (const auto& field : manifest.fields)
    if (field.key == key) return &field;
  return nullptr;
}

// Every "{{name}}" of `text` must name a field. A password in an argument
// would sit on the command line, which every local user can read; in the
// environment it stays the person's.
Result<void> check_templates(const McpManifest& manifest, std::string_view text, bool in_args) {
  std::size_t at = 0;
  while ((at = text.find("{{", at)) != std::string_view::npos) {
    const std::size_t close = text.find("}}", at + 2);
    // An opening without a close is plain text, and the search ran to the end, so no later
    // template can be closed either.
    if (close == std::string_view::npos) return {};
    const std::string name(trim_unicode_space(text.substr(at + 2, close - at - 2)));
    const McpFieldRecord* field = field_named(manifest, name);
    if (!field) return fail("`{{" + name + "}}` is not one of the fields.");
    if (in_args && field->kind == "password")
      return fail("`{{" + name + "}}` is a password field: pass it in env, not in args.");
    // In "{{a}}-{{b}}" the first close is at 3, so the search resumes at 5 and finds the next
    // opening at 6.
    at = close + 2;
  }
  return {};
}

Result<void> check_fields(const McpManifest& manifest) {
  std::set<std::string> seen;
  for (const auto& field : manifest.fields) {
    if (!is_identifier(field.key, 40))
      return fail("field key `" + field.key + "` must be lowercase letters, digits and _.");
    if (!seen.insert(field.key).second) return fail("field `" + field.key + "` appears twice.");
    static constexpr std::string_view kinds[] = {"text", "number", "password", "select", "bool"};
    if (std::find(std::begin(kinds), std::end(kinds), field.kind) == std::end(kinds))
      return fail("field `" + field.key + "`: unknown kind `" + field.kind + "`.");
    TRY_VOID(check_text(field.label, "label of `" + field.key + "`", 60));
  }
  return {};
}

}  // namespace

Result<McpManifest> check_mcp_manifest(McpManifest manifest) {
  if (!is_identifier(manifest.id, 24))
    return fail("id `" + manifest.id + "` must be lowercase letters, digits and _ (at most 24).");
  TRY_VOID(check_text(manifest.name, "name", 40));
  TRY_VOID(check_text(manifest.description, "description", 300));
  TRY_VOID(check_text(manifest.command, "command", 300));
  if (utf8_length(manifest.guide) > 2000) return fail("guide is longer than 2000 characters.");
  TRY_VOID(check_fields(manifest));

  // Sorting a copy makes the first error follow name order while the manifest's own list stays as
  // it was.
  auto env = manifest.env;
  std::sort(env.begin(), env.end());
  for (const auto& arg : manifest.args) TRY_VOID(check_templates(manifest, arg, true));
  for (const auto& [name, value] : env) TRY_VOID(check_templates(manifest, value, false));
  // A process receives each variable as "NAME=value" ending in a zero byte, so either character
  // would cut the name short.
  for (const auto& [name, value] : env)
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
      return fail("`" + name + "` is not a name for an environment variable.");

  // Runs after the checks, so the description is known not to be blank: "Reads mail" becomes
  // "Reads mail (an MCP server)."
  if (utf8_is_blank(manifest.guide))
    manifest.guide = std::string(trim_unicode_space(manifest.description)) + " (an MCP server).";
  return manifest;
}

// Arguments are not quoted, so one argument `a b` looks like two. The text is for reading only;
// the launch uses the list itself.
std::string mcp_review_command(const McpManifest& manifest) {
  std::string line = manifest.command;
  for (const auto& arg : manifest.args) line += " " + arg;
  return line;
}

}  // namespace doskel::app::mcp
