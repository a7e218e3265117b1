// The text of a file for the model: `vfile_text` reads a stored file by its
// id, `extract_text` a file dropped on the message box and sent as the raw
// body. Neither stores anything; the reading runs on the blocking pool.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dispatcher.hpp"
#include "core/documents/document_text.hpp"

namespace doskel::app {

// A raw-body request's header as text: absent, or holding a byte other than
// a tab or visible ASCII, is empty.
std::string visible_header(const std::map<std::string, std::string>& headers, std::string_view name);
// A percent-encoded UTF-8 name as text, invalid sequences as U+FFFD.
std::string decode_header_name(std::string_view encoded);

// The extractor's outcome as the command's answer: the text, null, or one
// of the codes "too_large", "empty" and "unreadable" as the error.
CommandResult document_text_answer(const documents::DocumentText& text);

void register_vfile_text_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
