#include "app/desktop/windows/app_shortcut.hpp"

#include <glib.h>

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

}  // namespace doskel::app
