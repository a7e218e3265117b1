#include "core/screen/screen_record.hpp"

#include "base/json_kind.hpp"

#include "base/try.hpp"
#include "store/store/records/record_json.hpp"

namespace doskel::core::screen {
namespace {

Result<std::string> text_field(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_string()) return fail("invalid type: " + json_value_kind(*it) + ", expected a string");
  return it->get<std::string>();
}

}  // namespace

Result<Screen> read_screen(const nlohmann::json& value) {
  if (!value.is_object())
    return fail("invalid type: " + json_value_kind(value) + ", expected internally tagged enum Screen");
  TRY(kind, text_field(value, "kind"));
  Screen screen;
  if (kind == "widget") {
    screen.kind = Screen::Kind::Widget;
    TRY(id, text_field(value, "id"));
    TRY(title, text_field(value, "title"));
    screen.id = std::move(id);
    screen.title = std::move(title);
  } else if (kind == "text") {
    screen.kind = Screen::Kind::Text;
    TRY(text, text_field(value, "text"));
    screen.text = std::move(text);
  } else if (kind == "url") {
    screen.kind = Screen::Kind::Url;
    TRY(url, text_field(value, "url"));
    screen.url = std::move(url);
  } else {
    return fail("unknown variant `" + kind + "`, expected one of `widget`, `text`, `url`");
  }
  return screen;
}

Result<Screen> read_screen_text(std::string_view text) {
  TRY(parsed, store::parse_without_duplicate_keys(text));
  return read_screen(nlohmann::json::parse(parsed.dump()));
}

}  // namespace doskel::core::screen
