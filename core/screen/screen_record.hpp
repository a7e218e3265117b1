// What the front end says window 0 shows: an app's page, an answer in words,
// or a web page in the browser view, tagged by "kind".
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::core::screen {

struct Screen {
  enum class Kind { Widget, Text, Url };
  Kind kind = Kind::Text;
  std::string id;     // widget: the page's id in the page registry
  std::string title;  // widget: the title the front end shows
  std::string text;   // text: the answer
  std::string url;    // url: the address open in the browser view
};

// Reads the record from a parsed object; other keys are ignored.
Result<Screen> read_screen(const nlohmann::json& value);
// Reads it from JSON text, refusing an object that repeats a key.
Result<Screen> read_screen_text(std::string_view text);

}  // namespace doskel::core::screen
