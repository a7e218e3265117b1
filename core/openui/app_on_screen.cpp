/*
 * Rewrites an app that is already displayed as the tool exchange that would have produced it.
 * Calls and results are gathered in two parallel lists, so a call and its answer share one id and
 * stand in the same order. A page with the OpenUI script tag goes in as its program, any other
 * page as its HTML.
 */
#include "core/openui/app_on_screen.hpp"

#include <string_view>

namespace doskel::core::openui {
namespace {

constexpr std::string_view kOpenUiTag = "<script type=\"text/openui\" id=\"openui-src\">";

// The program of an OpenUI page, or none for an ordinary page.
std::optional<std::string> openui_code(const std::string& html) {
  const auto start = html.find(kOpenUiTag);
  if (start == std::string::npos) return std::nullopt;
  const auto from = start + kOpenUiTag.size();
  const auto end = html.find("</script>", from);
  // Without a close tag the program is everything after the opening tag.
  return html.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

void record_app_on_screen(std::vector<llm::ChatMessage>& conversation, const std::string& request,
                          const std::string& call_id, const std::string& reason, const std::string& closing,
                          const std::string& title, const std::string& html,
                          const std::vector<store::Window>& extra_windows) {
  using llm::ChatMessage;
  using llm::ContentPart;
  using llm::Role;
  // Call id "7" gives toolu_7 here and toolu_7_split_1 for the first extra window, so a call id
  // used twice would repeat these ids.
  const std::string main_id = "toolu_" + call_id;

  conversation.push_back(ChatMessage{{ContentPart::text(request)}, Role::User});

  std::vector<ContentPart> calls;
  if (auto code = openui_code(html))
    calls.push_back(ContentPart::tool_use(main_id, "render_openui", {{"title", title}, {"code", *code}}));
  else
    calls.push_back(ContentPart::tool_use(main_id, "render_ui", {{"title", title}, {"html", html}}));
  std::vector<ContentPart> results{
      ContentPart::tool_result(main_id, "The interface is now on screen (" + reason + ").")};
  for (std::size_t i = 0; i < extra_windows.size(); ++i) {
    // The main page holds window 0, so the first extra window (i = 0) is numbered 1.
    const std::string n = std::to_string(i + 1);
    const std::string id = main_id + "_split_" + n;
    calls.push_back(ContentPart::tool_use(
        id, "split_ui",
        {{"title", extra_windows[i].title}, {"html", extra_windows[i].html}, {"window", i + 1}}));
    results.push_back(
        ContentPart::tool_result(id, "Window " + n + " is on screen beside it (" + reason + ")."));
  }
  // The calls go in before their results, because a result refers back to an earlier tool use.
  conversation.push_back(ChatMessage{std::move(calls), Role::Assistant});
  conversation.push_back(ChatMessage{std::move(results), Role::User});
  conversation.push_back(ChatMessage{{ContentPart::text(closing)}, Role::Assistant});
}

}  // namespace doskel::core::openui
