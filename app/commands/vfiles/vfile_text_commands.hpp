// The text of a file for the model: `vfile_text` reads a stored file by its
// id, `extract_text` a file dropped on the message box and sent as the raw
// body. Neither stores anything; the reading runs on the blocking pool.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/raw_body_headers.hpp"
#include "core/documents/document_text.hpp"

namespace doskel::app {

// The extractor's outcome as the command's answer: the text, null, or one
// of the codes "too_large", "empty" and "unreadable" as the error.
CommandResult document_text_answer(const documents::DocumentText& text);

void register_vfile_text_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
