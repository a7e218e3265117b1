// Raw deflate of the debug backlog's older events. Events of one kind repeat
// each other almost word for word from turn to turn (the prompt's sections,
// the tool list), so a block of them packs to a small part of its text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace doskel::app {

std::string pack_backlog_text(std::string_view text);
// `size` is the length of the text that was packed.
std::string unpack_backlog_text(std::string_view packed, std::size_t size);

}  // namespace doskel::app
