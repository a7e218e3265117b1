// Connectors that must be prepared (an MCP server to start) are warmed up
// when the person's settings let them be used. A failed warm-up is the
// connector's own to report through its problem text; the caller goes on
// whatever happened.
#pragma once

namespace doskel::app {

struct AppState;
class Runtime;

// Before a prompt test or a page's connector call: returns once every
// warm-up started here has ended. The warm-ups run as jobs of `runtime`'s
// blocking pool, or on threads of their own without one. Call from a
// worker or a test thread, never the main thread.
void warm_up_connectors(AppState& state, Runtime* runtime = nullptr);

// Before a turn: starts the warm-ups on threads of their own and returns
// at once, so a server that is slow to answer, or never answers, does not
// hold the turn's first model request; the turn lists the tools of the
// connectors ready by then, and one that becomes ready later offers its
// tools from the next turn on. A connector whose warm-up is still running
// is not warmed up again. Any thread but the main one.
void start_connector_warm_ups(AppState& state);

}  // namespace doskel::app
