#include "core/design/design_system.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "base/diagnostics.hpp"
#include "base/text/ascii.hpp"
#include "base/text/case.hpp"
#include "base/text/hex.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "embedded/design_texts.hpp"

namespace doskel::core::design {
namespace {

constexpr std::size_t kNameLimit = 60;
constexpr std::size_t kAboutLimit = 300;
constexpr std::size_t kSourceLimit = 500;
constexpr std::size_t kEntryNameLimit = 40;
constexpr std::size_t kFamilyLimit = 200;
constexpr std::size_t kUseLimit = 160;
constexpr std::size_t kMaxColors = 48;
constexpr std::size_t kMaxFonts = 8;
constexpr std::size_t kGuideLimit = 30000;

// Names the built-ins had before; none so far. A choice stored under the id
// of a former name still resolves to the built-in it became.
constexpr std::array<std::pair<std::string_view, std::string_view>, 0> kFormerNames{};

const Json& key_of(const Json& object, const char* key) {
  static const Json missing;
  if (!object.is_object()) return missing;
  auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

std::string text_of(const Json& object, const char* key) {
  const Json& value = key_of(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string trimmed(const Json& value) {
  if (!value.is_string()) return {};
  return std::string(trim_unicode_space(value.get_ref<const std::string&>()));
}

bool is_hex_colour(std::string_view value) {
  if (value.empty() || value.front() != '#') return false;
  const std::string_view digits = value.substr(1);
  if (digits.size() != 3 && digits.size() != 6 && digits.size() != 8) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return is_hex_digit(c); });
}

Result<Json> validate_colors(const Json& colors) {
  Json out = Json::array();
  if (colors.is_array()) {
    for (const Json& element : colors) {
      const std::string name = clean_text(key_of(element, "name"), kEntryNameLimit);
      if (name.empty()) return fail("Every color needs a `name`.");
      const std::string value = trimmed(key_of(element, "value"));
      if (!is_hex_colour(value))
        return fail("The color \"" + name + "\" must be a hex value like #e61a27, got \"" + value + "\".");
      Json entry = Json::object();
      entry["name"] = name;
      entry["value"] = ascii_lower(value);
      entry["use"] = clean_text(key_of(element, "use"), kUseLimit);
      out.push_back(std::move(entry));
    }
  }
  if (out.empty()) return fail("Give at least one color in `colors`.");
  if (out.size() > kMaxColors) return fail("Keep `colors` to 48 or fewer.");
  return out;
}

Result<Json> validate_fonts(const Json& fonts) {
  Json out = Json::array();
  if (fonts.is_array()) {
    for (const Json& element : fonts) {
      const std::string role = clean_text(key_of(element, "role"), kEntryNameLimit);
      if (role.empty()) return fail("Every font needs a `role`.");
      const std::string family = clean_text(key_of(element, "family"), kFamilyLimit);
      if (!is_plain_font_family(family))
        return fail("The font \"" + role + "\" must be a plain CSS font-family list.");
      Json entry = Json::object();
      entry["role"] = role;
      entry["family"] = family;
      entry["use"] = clean_text(key_of(element, "use"), kUseLimit);
      out.push_back(std::move(entry));
    }
  }
  if (out.size() > kMaxFonts) return fail("Keep `fonts` to 8 or fewer.");
  return out;
}

bool same_content(const Json& a, const Json& b) {
  for (const char* key : {"about", "source", "colors", "fonts", "guide"})
    if (key_of(a, key) != key_of(b, key)) return false;
  return true;
}

bool id_taken(const std::vector<Json>& list, const std::string& id) {
  if (is_builtin_design_system_id(id)) return true;
  return std::any_of(list.begin(), list.end(), [&](const Json& entry) { return text_of(entry, "id") == id; });
}

void push_use(std::string& out, const Json& entry) {
  const std::string use = text_of(entry, "use");
  if (!use.empty()) out += ": " + use;
}

std::vector<Json> build_builtins() {
  std::vector<Json> out;
  std::string_view text;
  for (const auto& file : embedded::embedded_texts())
    if (std::string_view(file.name) == "builtin_design_systems.json") text = file.text;
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_array()) {
    // The data is compiled in and checked by the tests; this is a broken build.
    log_line("the built-in design systems do not parse");
    return out;
  }
  for (const Json& element : parsed) {
    auto valid = validate_design_system(element);
    if (!valid) {
      log_line("a built-in design system does not validate: " + valid.error().message);
      continue;
    }
    (*valid)["builtin"] = true;
    out.push_back(std::move(*valid));
  }
  return out;
}

}  // namespace

bool is_plain_font_family(std::string_view family) {
  if (family.empty()) return false;
  for (char32_t c : utf8_decode_lossy(family)) {
    if (is_unicode_alphanumeric(c)) continue;
    if (c == U' ' || c == U'"' || c == U'\'' || c == U',' || c == U'-' || c == U'.' || c == U'_') continue;
    return false;
  }
  return true;
}

std::string clean_text(const Json& value, std::size_t limit) {
  if (!value.is_string()) return {};
  return std::string(utf8_prefix(trim_unicode_space(value.get_ref<const std::string&>()), limit));
}

std::string design_system_id(std::string_view name) {
  std::string slug;
  for (char32_t c : utf8_decode_lossy(unicode_lower_lossy(name))) {
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'))
      slug += static_cast<char>(c);
    else if (slug.empty() || slug.back() != '-')
      slug += '-';
  }
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos)
    slug.clear();
  else
    slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
  return "ds-" + (slug.empty() ? std::string("design") : slug);
}

Result<Json> validate_design_system(const Json& spec) {
  const std::string name = clean_text(key_of(spec, "name"), kNameLimit);
  if (name.empty()) return fail("Missing `name`.");
  TRY(colors, validate_colors(key_of(spec, "colors")));
  TRY(fonts, validate_fonts(key_of(spec, "fonts")));
  std::string guide = trimmed(key_of(spec, "guide"));
  if (utf8_length(guide) > kGuideLimit) return fail("`guide` is too long; keep it under 30000 characters.");

  Json out = Json::object();
  out["id"] = design_system_id(name);
  out["name"] = name;
  out["about"] = clean_text(key_of(spec, "about"), kAboutLimit);
  out["source"] = clean_text(key_of(spec, "source"), kSourceLimit);
  out["colors"] = std::move(colors);
  out["fonts"] = std::move(fonts);
  out["guide"] = std::move(guide);
  return out;
}

const std::vector<Json>& builtin_design_systems() {
  static std::once_flag once;
  static std::vector<Json> list;
  std::call_once(once, [] { list = build_builtins(); });
  return list;
}

bool is_builtin_design_system_id(std::string_view id) {
  for (const Json& builtin : builtin_design_systems())
    if (text_of(builtin, "id") == id) return true;
  return std::any_of(kFormerNames.begin(), kFormerNames.end(),
                     [&](const auto& pair) { return design_system_id(pair.first) == id; });
}

std::string current_design_system_id(std::string_view id) {
  for (const auto& [former, current] : kFormerNames)
    if (design_system_id(former) == id) return design_system_id(current);
  return std::string(id);
}

Result<std::string> add_unique_design_system(std::vector<Json>& list, const Json& spec) {
  TRY(design, validate_design_system(spec));
  for (const Json& entry : list)
    if (same_content(entry, design)) return text_of(entry, "id");

  const std::string base_name = design["name"].get<std::string>();
  std::string name = base_name;
  std::string id = design["id"].get<std::string>();
  for (int n = 2; id_taken(list, id); ++n) {
    const std::string suffix = " " + std::to_string(n);
    const std::size_t room = kNameLimit - utf8_length(suffix);
    // The validated name starts with no white space, so trimming both ends
    // only removes what the cut exposed at its end.
    const std::string_view head = trim_unicode_space(utf8_prefix(base_name, room));
    name = std::string(head) + suffix;
    id = design_system_id(name);
  }
  design["name"] = name;
  design["id"] = id;
  list.push_back(std::move(design));
  return id;
}

std::string design_system_markdown(const Json& design) {
  std::string out = "# " + text_of(design, "name") + " design system\n";
  if (const std::string about = text_of(design, "about"); !about.empty()) out += "About: " + about + "\n";
  if (const std::string source = text_of(design, "source"); !source.empty())
    out += "Based on: " + source + "\n";
  out += "\n## Colors\n";
  if (const Json& colors = key_of(design, "colors"); colors.is_array())
    for (const Json& color : colors) {
      out += "- " + text_of(color, "name") + " `" + text_of(color, "value") + "`";
      push_use(out, color);
      out += "\n";
    }
  if (const Json& fonts = key_of(design, "fonts"); fonts.is_array() && !fonts.empty()) {
    out += "\n## Fonts\n";
    for (const Json& font : fonts) {
      out += "- " + text_of(font, "role") + " `" + text_of(font, "family") + "`";
      push_use(out, font);
      out += "\n";
    }
  }
  if (const std::string guide = text_of(design, "guide"); !guide.empty())
    out += "\n\n## Guide\n" + guide + "\n";
  return out;
}

std::string format_design_system_line(const Json& design) {
  return "- " + text_of(design, "name") + ": " + text_of(design, "about") + "\n";
}

void remove_json_entry_by_id(std::vector<Json>& list, std::string_view id) {
  std::erase_if(list, [&](const Json& entry) {
    const Json& value = key_of(entry, "id");
    return value.is_string() && value.get_ref<const std::string&>() == id;
  });
}

void push_first_chars(std::string& out, std::string_view text, std::size_t count) {
  out += utf8_prefix(text, count);
}

}  // namespace doskel::core::design
