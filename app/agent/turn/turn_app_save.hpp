// Putting a turn's page on screen and keeping it in the person's library,
// as a new app or as a new version of the library app on screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/task_session.hpp"
#include "base/error.hpp"
#include "core/llm/conversation.hpp"
#include "core/llm/provider.hpp"

namespace doskel::app {

struct AppState;
struct TurnState;

// The provider column of a version: the fixed id, or a custom provider's name.
std::string version_provider_id(const core::llm::Provider& provider);

// A page found in the final answer, when no page was put on screen during
// the turn. Answers whether it was shown.
bool render_to_screen(TurnState& turn, const std::string& html);

// What the person is told when the page stays on screen but the library
// could not keep it; the store's error text follows.
inline constexpr std::string_view kAppNotSaved = "The app could not be saved to the library: ";

// Library failures never fail the turn: they are written to standard error
// and kept in the turn's `save_failure`, which its end tells the person.
void save_turn_app(TurnState& turn, const std::optional<std::string>& title, const std::string& html);

// After save_turn_app: the window learns which app the turn's page now is.
void announce_turn_page_saved(const TurnState& turn);

// The new-app branch of save_turn_app.
Result<CurrentApp> insert_turn_app(TurnState& turn, const std::string& request, const std::string& title,
                                   const std::string& html);

void apply_design_system_choice(AppState& state, std::int64_t app);

// Stores the turn's citations with the app on screen, once.
void save_turn_citations(TurnState& turn);

// Takes the person's last message back out when it is the only one the turn added.
void drop_unanswered_request(std::vector<core::llm::ChatMessage>& conversation, std::size_t count_before);

}  // namespace doskel::app
