// The program's own view of a stored web document (HTML, SVG, XML): a
// window of its own whose web context has no network. Every connection
// goes through a proxy that is a port of ours nothing listens on, so any
// load fails closed; scripts are off; the page cannot navigate, open a
// window or download. What it shows is the stored bytes, from no address.
// Main thread only.
#pragma once

namespace doskel::app {

class Shell;

// Becomes the viewer that opening a stored web document uses; with
// automation on, also the test command that reads (and closes) the view.
void register_web_document_view(Shell& shell);

}  // namespace doskel::app
