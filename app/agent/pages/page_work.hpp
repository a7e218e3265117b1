// What the pages of a task have running (a command, a web request) stops
// when the task is cancelled. Each task has one stop source for its pages'
// work; a cancel stops it and the task's next page calls get a fresh one.
// Any thread.
#pragma once

#include <cstdint>
#include <stop_token>

namespace doskel::app {

// The token a page call of `task` hands to what it runs.
std::stop_token page_work(std::uint64_t task);

// Stops what the task's pages have running.
void stop_page_work(std::uint64_t task);

// At quit: stops what every page has running, whether or not its task has a
// turn, and hands any later page call a token already stopped.
void stop_all_page_work();

}  // namespace doskel::app
