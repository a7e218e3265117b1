#include "app/gallery/tutorial_app.hpp"

#include <stdexcept>
#include <string_view>

#include "app/state/app_state.hpp"
#include "embedded/tutorial_page.hpp"

namespace doskel::app {

namespace {

// The element the page is written with, as it would load the library from
// a public host; it never reaches a frame.
constexpr std::string_view kHostedScript =
    R"(<script src="https://cdnjs.cloudflare.com/ajax/libs/three.js/r128/three.min.js"></script>)";

std::string_view tutorial_text(std::string_view file) {
  for (const auto& text : tutorial::embedded::embedded_texts())
    if (text.name == file) return text.text;
  throw std::logic_error("tutorial file missing from the build: " + std::string(file));
}

}  // namespace

std::string tutorial_page() {
  static const std::string served = [] {
    std::string page(tutorial_text("solar-system.html"));
    const std::size_t at = page.find(kHostedScript);
    if (at == std::string::npos) throw std::logic_error("the tutorial page lost its script element");
    std::string inline_script = "<script>";
    inline_script += tutorial_text("three.min.js");
    inline_script += "</script>";
    page.replace(at, kHostedScript.size(), inline_script);
    return page;
  }();
  return served;
}

std::string tutorial_app(AppState& state, std::uint64_t task) {
  return state.pages.register_page(task, tutorial_page());
}

}  // namespace doskel::app
