// Handing addresses to the programs the person chose for them. The desktop
// picks the program from the address's scheme; no shell ever sees the text,
// so nothing in an address can become a command.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel::app {

// Starts the default program for `address` and does not wait for it. Fails
// with "Could not open the file: <error>".
Result<void> open_with_default_app(const std::string& address);

// The link opener: only "http", "https" and "mailto" links (scheme in any
// letter case) reach the default program; anything else is answered "Only
// web and email addresses can be opened.".
Result<void> open_web_link(const std::string& address);

// An address for the browser: any http or https address, trimmed and
// written in its normal form. Refused with "That is not a web address." or
// "Only web addresses can be opened in the browser.".
Result<void> open_in_browser(std::string_view text);

// The same for the mail program and mailto addresses: "That is not an email
// address." or "Only email addresses can be opened in the email app.".
Result<void> open_in_mail_app(std::string_view text);

// What `open_link` opens: typed text made into an address, which must then
// be https ("Only https links can be opened."), handed to the link opener.
Result<void> open_typed_link(std::string_view text);

}  // namespace doskel::app
