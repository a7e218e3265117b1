// Pages made from openui-lang programs: the component library served to
// pages turns the program inside the script tag into the interface; the
// back end treats programs as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
// is_openui_page lives with the page head, which adds the library to such pages.
#include "core/widget/page_head.hpp"

namespace doskel::core {

inline constexpr std::string_view kOpenUiScriptTag = R"(<script type="text/openui" id="openui-src">)";

// The complete page. The program is trimmed, and "</script" (any letter
// case) and "<!--" are written "<\/script" and "<\!--" so the program can
// neither close its script element nor open a comment that swallows it.
std::string openui_page_html(std::string_view title, std::string_view program);

// The page shown while a program is still streaming in.
std::string openui_stream_page(std::string_view title);

// The program of a page made by openui_page_html, with the two escapes
// turned back; none when the page holds no script tag followed by a close.
std::optional<std::string> openui_program_from_page(std::string_view html);

// The program after a render_openui call: the code itself, or with `patch`
// the program on screen followed by a line break and the code.
Result<std::string> apply_openui_patch(std::string_view code, bool patch,
                                       const std::optional<std::string>& on_screen);

}  // namespace doskel::core
