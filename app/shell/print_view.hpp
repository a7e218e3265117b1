// What the print window and the printing to a file share: the page file of
// an HTML job and the view a page is printed from. The view reaches nothing
// of the program: an ephemeral context of its own, no bridge, no user
// scripts, never a new window, no download. An HTML job runs no script and
// may show only its own page file; an address job may move among web
// pages; "data:" and "about:" are allowed to both.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace doskel::app {

struct PrintPage {
  std::filesystem::path file;
  std::string address;  // its "file:" address
};

// "doskel-pdf-<uuid>.html" in the private temporary folder, made
// exclusively (a name planted first is not followed) and readable by its
// owner only. Any thread.
Result<PrintPage> write_print_page(const std::string& html);

struct PrintWalls {
  bool address_job = false;
  std::string own_address;  // an HTML job's page file
};

// A view behind the walls; `walls` must outlive its signals (disconnect by
// its address before freeing it). Main thread only.
WebKitWebView* make_print_view(const PrintWalls& walls);

}  // namespace doskel::app
