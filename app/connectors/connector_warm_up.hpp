// Before a turn or a prompt test: connectors that must be prepared (an MCP
// server to start) are warmed up, all at once, when the person's settings
// let them be used. A failed warm-up is the connector's own to report
// through its problem text; the caller goes on whatever happened.
#pragma once

namespace doskel::app {

struct AppState;
class Runtime;

// Returns once every warm-up started here has ended. The warm-ups run as
// jobs of `runtime`'s blocking pool, or on threads of their own without
// one. Call from a worker or a test thread, never the main thread.
void warm_up_connectors(AppState& state, Runtime* runtime = nullptr);

}  // namespace doskel::app
