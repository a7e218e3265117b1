#include "core/appfile/app_file.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/text/utf8.hpp"
#include "store/text/file_name_from_title.hpp"

namespace doskel::core::appfile {
namespace {

constexpr std::string_view kOpening = "<!-- brisel-app ";
constexpr std::string_view kEnd = " -->";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view drop_leading_line_breaks(std::string_view text) {
  const auto first = text.find_first_not_of("\r\n");
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// The header's JSON, in either of its two forms. The three keys may not
// repeat; other keys are skipped whatever they hold.
std::optional<Meta> read_meta(std::string_view json_text) {
  std::array<bool, 3> seen{};
  bool repeated = false;
  const auto watch_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      const std::size_t index = key == "title" ? 0 : key == "prompt" ? 1 : key == "saved" ? 2 : 3;
      if (index < 3) {
        if (seen[index]) repeated = true;
        seen[index] = true;
      }
    }
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(json_text.begin(), json_text.end(), watch_keys);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (repeated) return std::nullopt;
  std::array<std::string, 3> fields;
  if (value.is_array()) {
    if (value.empty() || value.size() > 3) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string()) return std::nullopt;
      fields[i] = value[i].get<std::string>();
    }
  } else if (value.is_object()) {
    const std::array<const char*, 3> keys{"title", "prompt", "saved"};
    if (!value.contains("title")) return std::nullopt;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto it = value.find(keys[i]);
      if (it == value.end()) continue;
      if (!it->is_string()) return std::nullopt;
      fields[i] = it->get<std::string>();
    }
  } else {
    return std::nullopt;
  }
  return Meta{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

// HTML forbids "--" inside a comment; the JSON escape reads back the same.
std::string without_double_hyphens(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    if (json_text[i] == '-' && i + 1 < json_text.size() && json_text[i + 1] == '-') {
      out += "-\\u002d";
      ++i;
    } else {
      out += json_text[i];
    }
  }
  return out;
}

}  // namespace

AppFile parse_app_file(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  text = trim_unicode_space_start(text);
  if (!text.starts_with(kOpening)) return AppFile{std::nullopt, std::string(text)};
  const std::string_view rest = text.substr(kOpening.size());
  const auto end = rest.find(kEnd);
  if (end == std::string_view::npos) return AppFile{std::nullopt, std::string(text)};
  return AppFile{read_meta(rest.substr(0, end)),
                 std::string(drop_leading_line_breaks(rest.substr(end + kEnd.size())))};
}

std::string write_app_file(const Meta& meta, std::string_view html) {
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  header["title"] = meta.title;
  header["prompt"] = meta.prompt;
  if (!meta.saved.empty()) header["saved"] = meta.saved;
  const std::string json_text = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::string_view body = html;
  const std::string_view trimmed = trim_unicode_space_start(html);
  if (trimmed.starts_with(kOpening)) {
    const auto end = trimmed.find(kEnd, kOpening.size());
    if (end != std::string_view::npos) body = drop_leading_line_breaks(trimmed.substr(end + kEnd.size()));
  }
  std::string out;
  out.reserve(kOpening.size() + json_text.size() + kEnd.size() + 1 + body.size());
  out += kOpening;
  out += without_double_hyphens(json_text);
  out += kEnd;
  out += '\n';
  out += body;
  return out;
}

std::string app_file_name(std::string_view title) {
  return store::file_name_from_title(title, "Doskel app") + ".html";
}

}  // namespace doskel::core::appfile
