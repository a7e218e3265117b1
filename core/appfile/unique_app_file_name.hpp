// Entry names for apps inside one archive: "<title>.html", and for a title
// already taken "<title> (2).html", "<title> (3).html" and so on. Names that
// differ only in case count as the same, since many file systems a ZIP is
// unpacked onto do not tell them apart. Pure; one set per archive.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace doskel::core::appfile {

// The names handed out so far, each in its lower-case form.
using UsedNames = std::set<std::string>;

// The first free candidate, its case unchanged; its lower-case form joins
// `used`. A title that leaves no file name gives "Doskel app.html".
std::string unique_app_file_name(std::string_view title, UsedNames& used);

}  // namespace doskel::core::appfile
