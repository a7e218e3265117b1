// Downloads started in the front end's windows and in the in-app browser:
// a page's `<a download>` or a file its frame was sent. Nothing is written
// until the person has picked the place in a save dialog; a file already
// there is replaced only after they said so; one download at a time, and a
// page's further downloads are refused while one is asked about or running.
// Without this, WebKit writes every download straight into the downloads
// folder under the name the page gave. Main thread only.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace doskel::app {

class Shell;

// Handles the downloads of every view on the shell's web context; with
// automation on, also the test commands that read and answer the dialog.
void register_page_downloads(Shell& shell);

// The same for the views of another web context (the in-app browser's):
// one save dialog, one replace question and one download at a time across
// all of them.
void watch_page_downloads(WebKitWebContext* context);

}  // namespace doskel::app
