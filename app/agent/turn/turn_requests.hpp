// A conversation's requests as the library's request history keeps them:
// each request a turn starts from is logged, and the requests of one
// conversation hang under its first one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store/store.hpp"

namespace doskel::app {

struct RequestHistory {
  std::vector<std::string> texts;  // every request of the conversation
  std::optional<std::int64_t> last_request_id;
  std::optional<std::int64_t> thread_root;
};

// Keeps the text, then logs it unless it is a command ("/" or "\" after
// leading white space) or the usage-report turn. `prompt_id` becomes the
// logged id, or none when nothing was logged; a logging failure never fails
// the turn.
void log_turn_request(store::Store& store, RequestHistory& history, std::optional<std::int64_t>& prompt_id,
                      std::string_view text, bool stats);

}  // namespace doskel::app
