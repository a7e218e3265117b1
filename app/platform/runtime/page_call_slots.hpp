// How many calls one page has in flight. Each page call holds a thread of
// the page-call pool while it waits for a card, a model or a connector, so
// one page that sends call after call would take the pool from every other
// page: past its bound, its next call is refused at once. Any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace doskel::app {

inline constexpr std::size_t kPageCallsInFlight = 4;

inline constexpr std::string_view kTooManyPageCalls =
    "This page already has four calls waiting; try again when one of them has ended.";

// A slot of the page `page` (any text naming one page, such as its id), held
// until the returned handle goes; none when the page already holds
// kPageCallsInFlight.
std::shared_ptr<void> take_page_call_slot(std::string page);

}  // namespace doskel::app
