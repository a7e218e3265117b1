#include "app/agent/screen/screen_page.hpp"

#include "app/state/app_state.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/text/html_escape.hpp"
#include "core/web/web_address.hpp"
#include "core/web/web_page_card.hpp"
#include "store/text/app_title.hpp"

namespace doskel::app {
namespace {

struct Known {
  std::string saved_title;
  std::string request;
};

Known known_of(AppState& state, std::uint64_t task_id) {
  Known known;
  auto session = task_session(state, task_id);
  auto held = session->conversation_state.try_lock();
  if (!held) return known;
  bool from_store = false;
  if ((*held)->current_app && state.store) {
    if (auto meta = state.store->meta((*held)->current_app->id); meta && *meta) {
      known.saved_title = (*meta)->title;
      known.request = (*meta)->prompt;
      from_store = true;
    }
  }
  if (!from_store && !(*held)->requests.empty()) known.request = (*held)->requests.front();
  return known;
}

std::string answer_page(const std::string& title, const std::string& text) {
  const std::string t = core::escape_html(title);
  return "<!doctype html>\n<html><head><title>" + t +
         "</title><style>body{display:block;max-width:720px;margin:0 auto;padding:48px "
         "24px;font-size:18px;line-height:1.65}h1{font-size:22px;font-weight:600}.text{white-space:pre-wrap;"
         "font:inherit;margin:0}</style></head><body><h1>" +
         t + "</h1><pre class=\"text\">" + core::escape_html(text) + "</pre></body></html>\n";
}

}  // namespace

Result<ScreenPage> render_screen_page(AppState& state, std::uint64_t task_id,
                                      const core::screen::Screen& screen) {
  using Kind = core::screen::Screen::Kind;
  const Known known = known_of(state, task_id);
  switch (screen.kind) {
    case Kind::Text: {
      std::string title =
          store::app_display_title("", "", known.request.empty() ? std::string("Answer") : known.request);
      std::string html = answer_page(title, screen.text);
      return ScreenPage{std::move(title), known.request, std::move(html)};
    }
    case Kind::Url: {
      TRY(address, core::normalize_web_address(screen.url));
      std::string title = core::web_page_label(address);
      std::string html = core::web_page_card_html(title, address);
      return ScreenPage{std::move(title), known.request, std::move(html)};
    }
    case Kind::Widget: {
      auto html = state.pages.page_html(screen.id);
      if (!html) return fail("That app is no longer available. Ask for it again.");
      std::string given(trim_unicode_space(screen.title));
      if (given.empty()) given = known.saved_title;
      std::string title = store::app_display_title(given, *html, known.request);
      return ScreenPage{std::move(title), known.request, std::move(*html)};
    }
  }
  return fail("That app is no longer available. Ask for it again.");
}

}  // namespace doskel::app
