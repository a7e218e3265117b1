// The print window, labelled "pdf-export": a hidden window of its own that
// loads one page to print and, once that page has first finished loading,
// shows itself with the system's print dialog, where the person saves a PDF
// document or prints. There is at most one; a new job closes the old one.
//
// Its view reaches nothing of the program: an ephemeral context of its own,
// no bridge, no user scripts, never a new window. An HTML job runs no
// script and may show only its own page file (written exclusively, mode
// 0600, in the private temporary folder, and deleted with the window); an
// address job may move among web pages. "data:" and "about:" are allowed
// to both. Main thread only, except the installed renderer.
#pragma once

namespace doskel::app {

class Shell;

// Installs the renderer of app/agent/pdf/print_service.hpp and, in a driven run,
// the test commands that hook the print dialog and read the window.
void register_print_window(Shell& shell);

// Closes the window, if open; the orderly exit calls it.
void close_print_window();

}  // namespace doskel::app
