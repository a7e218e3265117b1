// A design system: a named visual language that new apps follow (an about
// line, a palette of named colours, font roles and a written guide). It lives
// as a JSON object everywhere (stored, listed, sent, received), never as a
// fixed structure, so gallery entries with extra keys pass through untouched
// until they are validated into the person's own list. Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::core::design {

using Json = nlohmann::ordered_json;

// The value's text trimmed of Unicode white space and cut to `limit`
// characters; empty for anything that is not a string.
std::string clean_text(const Json& value, std::size_t limit);

// A plain CSS family list: letters, digits (any script), spaces, quotes,
// commas, hyphens, full stops and underscores; nothing that could end the
// declaration. Empty is not a list.
bool is_plain_font_family(std::string_view family);

// "ds-" and the lower-cased name's a-z/0-9 runs joined by single hyphens;
// "ds-design" when nothing is left.
std::string design_system_id(std::string_view name);

// The record with exactly `id`, `name`, `about`, `source`, `colors`, `fonts`
// and `guide`, or the text of the first problem found (written for the
// person and for the model alike).
Result<Json> validate_design_system(const Json& spec);

// The 23 built-ins, each with `builtin` true, parsed and validated once.
const std::vector<Json>& builtin_design_systems();

// A built-in's id, or one made from a built-in's former name.
bool is_builtin_design_system_id(std::string_view id);
// A former built-in id mapped to the built-in's current id; others unchanged.
std::string current_design_system_id(std::string_view id);

// Adds the proposed design system to the person's list (held in memory; the caller saves it)
// and answers the id it is kept under: an entry with equal content is
// reused, otherwise a free name is found by appending " 2", " 3", …
Result<std::string> add_unique_design_system(std::vector<Json>& list, const Json& spec);

// The design system as the model reads it.
std::string design_system_markdown(const Json& design);
// "- <name>: <about>\n".
std::string format_design_system_line(const Json& design);

// Removes every object whose `id` equals `id`; the rest keep their order.
void remove_json_entry_by_id(std::vector<Json>& list, std::string_view id);

// Appends the first `count` characters of `text`.
void push_first_chars(std::string& out, std::string_view text, std::size_t count);

}  // namespace doskel::core::design
