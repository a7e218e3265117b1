// The commands that bring files of the person into the stored files and
// answer stored pictures: "vfile_drop" (a dropped file as the raw body),
// "vfiles_add" (files picked in a dialog), "vfile_convert_heic" and
// "vfile_picture". Asynchronous: each body waits on the blocking pool for
// the dialog, the intake and the store, never blocking a worker's peers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/raw_body_headers.hpp"
#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

// A dropped file whose bytes did not come with the call.
inline constexpr const char* kNoContents = "The dropped file's contents did not arrive.";

class Dispatcher;

void register_intake_commands(Dispatcher& dispatcher, FileDialogHooks dialogs);

// The name a drop arrives under: percent-decoded (bytes that are not UTF-8
// become U+FFFD), the part after the last "/" or "\", trimmed.
std::string dropped_file_name(std::string_view encoded);
// A signed decimal whole number with an optional "+" or "-"; none otherwise.
std::optional<std::int64_t> header_integer(std::string_view text);

}  // namespace doskel::app
