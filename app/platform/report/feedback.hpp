// Feedback from the person: a rating of 0 to 5 stars and a message, posted
// to "<server>/v1/feedback". Blocking; run it as a task, never on the main
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel::app {

// Nothing when sent; otherwise the text for the person: "Stars are 1 to
// 5.", "Pick some stars or write a few words first.", "Could not send the
// feedback: <error or body>", "Could not send the feedback (the server said
// <status>).", or the HTTP client's own error text.
// `account_token`: the account-server session token, empty when none.
Result<void> send_feedback(std::string_view server_base_url, const std::string& account_token,
                           std::int64_t stars, std::string_view message);

}  // namespace doskel::app
