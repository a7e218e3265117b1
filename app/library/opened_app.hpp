// The answer of every command that puts an app on a task's screen.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace doskel::app {

struct OpenedApp {
  std::string title;
  std::string prompt;  // the request the app was made from; "" when unknown
  std::string path;    // the file it came from; "" when it came from none
};

// {title, prompt, path}, in that order.
inline nlohmann::ordered_json opened_app_json(const OpenedApp& opened) {
  return nlohmann::ordered_json{{"title", opened.title}, {"prompt", opened.prompt}, {"path", opened.path}};
}

}  // namespace doskel::app
