// An app as one HTML file: the page, behind one HTML comment that carries
// the app's title, its request and the day the file was written. Because
// the header is a comment, a browser opens the file like any page, and any
// plain HTML file reads as an app without a header. Pure functions; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doskel::core::appfile {

struct Meta {
  std::string title;
  std::string prompt;  // the request (or request chain) that made the app
  std::string saved;   // "YYYY-MM-DD" in UTC, or empty
};

struct AppFile {
  std::optional<Meta> meta;  // none when the header is missing or malformed
  std::string html;
};

// Never fails: a header that does not read only means no `Meta`.
AppFile parse_app_file(std::string_view text);

// Replaces a header the HTML already carries instead of stacking a second.
std::string write_app_file(const Meta& meta, std::string_view html);

// The name a save dialog suggests for an app of this title.
std::string app_file_name(std::string_view title);

}  // namespace doskel::core::appfile
