#include "app/windows/app_shortcut.hpp"

#include <glib.h>

#include "app/dispatch/dispatcher.hpp"
#include "app/state/app_state.hpp"
#include "app/state/task_session.hpp"
#include "app/widgets/desktop_widgets.hpp"
#include "app/windows/app_icon.hpp"
#include "base/text/base64.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

constexpr std::size_t kNameLimit = 80;

bool replaced_in_name(char32_t c) {
  return c < 32 || c == 127 || (c >= 128 && c <= 159) || std::u32string_view(U"<>:/\\|?*\"").contains(c);
}

}  // namespace

std::string shortcut_name(std::string_view typed) {
  std::u32string spaced;
  for (const char32_t c : utf8_decode_lossy(typed)) spaced.push_back(replaced_in_name(c) ? U' ' : c);
  std::u32string joined;
  for (const char32_t c : spaced) {
    if (is_unicode_white_space(c)) {
      if (!joined.empty() && joined.back() != U' ') joined.push_back(U' ');
    } else {
      joined.push_back(c);
    }
  }
  if (!joined.empty() && joined.back() == U' ') joined.pop_back();
  while (!joined.empty() && joined.back() == U'.') joined.pop_back();
  while (!joined.empty() && joined.back() == U' ') joined.pop_back();
  if (joined.size() > kNameLimit) joined.resize(kNameLimit);
  return joined.empty() ? std::string("Doskel app") : utf8_encode(joined);
}

Result<std::vector<std::filesystem::path>> shortcut_targets(const std::string& file_name, bool start_menu,
                                                            bool desktop) {
  std::vector<std::filesystem::path> out;
  if (start_menu) {
    const char* data = g_get_user_data_dir();
    if (!data || !*data) return fail("No Start menu folder.");
    out.push_back(std::filesystem::path(data) / "applications" / file_name);
  }
  if (desktop) {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    if (!folder || !*folder) return fail("No desktop folder.");
    out.push_back(std::filesystem::path(folder) / file_name);
  }
  return out;
}

void register_app_shortcut_command(Dispatcher& dispatcher) {
  dispatcher.add("app_shortcut_create",
                 args(arg<std::uint64_t>("task"), arg<std::string>("name"), arg<std::string>("icon"),
                      arg<bool>("startMenu"), arg<bool>("desktop")),
                 [](CommandContext& ctx, std::uint64_t task, std::string name, std::string icon,
                    bool start_menu, bool desktop) -> CommandResult {
                   if (task_is_busy(*task_session(ctx.state, task)))
                     return fail("Still working on the previous request. Press Esc to stop it.");
                   TRY(app_id, require_current_app(ctx.state, task));
                   auto png = decode_base64(trim_unicode_space(icon), Base64Padding::optional);
                   if (!png) return fail("The icon is not a picture.");
                   TRY_VOID(write_app_icon(*png, app_icon_path(app_id)));
                   // A shortcut on this desktop is a ".desktop" entry.
                   TRY(targets, shortcut_targets(shortcut_name(name) + ".desktop", start_menu, desktop));
                   if (targets.empty()) return fail("Choose where to put the app.");
                   return fail("Exporting as an app works on Windows for now.");
                 });
}

}  // namespace doskel::app
