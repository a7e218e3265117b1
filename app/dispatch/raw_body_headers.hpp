// The headers a raw-body command reads beside its body (a dropped file's
// name, time and folder). They come from a page of ours, but a header is
// still outside text: only visible ASCII counts, and names arrive
// percent-encoded so that any file name fits.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace doskel::app {

// The header's value, its name matched without regard to ASCII case; none
// when it is absent or holds a byte other than a tab or visible ASCII.
std::optional<std::string> visible_header(const std::map<std::string, std::string>& headers,
                                          std::string_view name);

// A percent-encoded UTF-8 name as text, bytes that are not UTF-8 as U+FFFD.
std::string decode_header_name(std::string_view encoded);

}  // namespace doskel::app
