// The front end's own URL scheme: pages and bundles from the resource
// compiled into the program, and raw-body command calls (a POST to
// "/command/<name>" with the token in the "x-token" header) from the
// front end's windows. Main thread only.
#pragma once

namespace doskel::app {

class Shell;

void register_frontend_scheme(Shell& shell);

}  // namespace doskel::app
