/*
 * Checks an address's scheme and then asks GIO to launch the default program for it. The entry
 * points differ in how they read the text and which schemes they let through, but all end in the
 * same launch call. A refused address never reaches the desktop.
 */
#include "app/platform/launch/link_opener.hpp"

#include <gio/gio.h>

#include "base/text/ascii.hpp"
#include "base/try.hpp"
#include "core/web/web_address.hpp"

namespace doskel::app {
namespace {

std::string lower_scheme(std::string_view address) {
  const auto colon = address.find(':');
  // The empty result for text without a colon matches no allowed scheme, so such text is refused.
  if (colon == std::string_view::npos) return {};
  return ascii_lower(address.substr(0, colon));
}

}  // namespace

Result<void> open_with_default_app(const std::string& address) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
  // GIO's error belongs to the caller: its message is copied before the error is freed.
  std::string text = error ? error->message : "no program is set for it";
  if (error) g_error_free(error);
  return fail("Could not open the file: " + text);
}

Result<void> open_web_link(const std::string& address) {
  const std::string scheme = lower_scheme(address);
  if (scheme != "http" && scheme != "https" && scheme != "mailto")
    return fail("Only web and email addresses can be opened.");
  return open_with_default_app(address);
}

Result<void> open_in_browser(std::string_view text) {
  const auto address = core::parse_absolute_address(text);
  if (!address) return fail("That is not a web address.");
  if (address->scheme != "http" && address->scheme != "https")
    return fail("Only web addresses can be opened in the browser.");
  // The parsed form is launched, not the raw text, so what was checked is what gets opened.
  return open_with_default_app(address->written);
}

Result<void> open_in_mail_app(std::string_view text) {
  const auto address = core::parse_absolute_address(text);
  if (!address) return fail("That is not an email address.");
  if (address->scheme != "mailto") return fail("Only email addresses can be opened in the email app.");
  return open_with_default_app(address->written);
}

Result<void> open_typed_link(std::string_view text) {
  TRY(address, core::normalize_web_address(text));
  // Plain http would let anyone on the way read or rewrite the page.
  if (!address.starts_with("https:")) return fail("Only https links can be opened.");
  return open_web_link(address);
}

}  // namespace doskel::app
