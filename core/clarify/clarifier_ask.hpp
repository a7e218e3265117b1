// One request, one clarifier exchange: the coach while the request is typed,
// the turn when it is sent and the tool-section review all ask here with the
// same text, and whoever asks first pays for the exchange; the handle
// remembers the last answered request for the others.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/clarify/clarifier.hpp"
#include "core/clarify/clarifier_answer.hpp"
#include "core/clarify/clarifier_view.hpp"
#include "core/coach/suggestion.hpp"

namespace doskel::core {

namespace llm {
class HttpClient;
}

// The view of the request, remembered or asked now; none when the clarifier
// did not answer. The request text is the caller's, already masked where
// privacy applies to the clarifier's address. A stop of `stop` drops the
// exchange and answers none.
std::optional<ClarifierView> clarifier_ask(std::chrono::milliseconds timeout, Clarifier& handle,
                                           llm::HttpClient& client, std::string_view request,
                                           std::string_view language, std::string_view purpose,
                                           std::stop_token stop = {});

// The coach's questions from the clarifier's view, or from the coach's own
// rules when the view says no kind; records the "coach" debug event.
std::optional<Suggestion> clarifier_app_kind(std::chrono::milliseconds timeout, Clarifier& handle,
                                             llm::HttpClient& client, std::string_view request,
                                             std::string_view language);

AppKind read_app_kind(const Answer& answer, std::string_view request, std::string_view language);

// The sections a needs probability below 0.2 rules out, in tool-section order.
std::vector<std::string> unneeded_sections(const std::map<std::string, double>& needs);

// The candidate numbers whose fit statement was answered yes (0.5 or more),
// ascending; none when not one fits_ question was answered.
std::optional<std::vector<std::size_t>> fits_answers(const Answer& answer, std::size_t count);

}  // namespace doskel::core
