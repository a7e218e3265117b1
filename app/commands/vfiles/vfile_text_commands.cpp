/*
 * Fetches the bytes of a document, has extract_document_text read them and turns the outcome into
 * a command's answer. The two commands differ only in the source: one looks up a record and its
 * data in the library, the other takes name and bytes from the call itself. Both end in
 * document_text_answer and so share one set of replies.
 */
#include "app/commands/vfiles/vfile_text_commands.hpp"

#include <memory>

#include "app/state/library_store.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

CommandResult stored_file_text(store::Store& store, std::int64_t id) {
  const auto file = store.vfile_get(id);
  if (!file) return fail("That file no longer exists.");
  const auto bytes = store.vfile_data(id);
  if (!bytes) return fail("The file's data is missing.");
  // The view points into `bytes` without copying, so `bytes` has to stay alive until the
  // extraction returns.
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return document_text_answer(documents::extract_document_text(file->name, view));
}

}  // namespace

CommandResult document_text_answer(const documents::DocumentText& text) {
  if (text) return store::ojson(*text);
  switch (text.error()) {
    case documents::DocumentTextError::NotText:
      // Null is a success: a file that holds no text is told apart from one whose reading failed.
      return nullptr;
    case documents::DocumentTextError::TooLarge:
      return fail("too_large");
    case documents::DocumentTextError::Empty:
      return fail("empty");
    case documents::DocumentTextError::Unreadable:
      return fail("unreadable");
  }
  return fail("unreadable");
}

void register_vfile_text_commands(Dispatcher& dispatcher) {
  dispatcher.add("vfile_text", args(arg<std::int64_t>("id")),
                 [](CommandContext& ctx, std::int64_t id) -> CommandResult {
                   TRY(store, library_store(ctx.state));
                   return stored_file_text(*store, id);
                 });

  // The token came from "x-token" and was checked before this body runs.
  dispatcher.add("extract_text", [](CommandContext& ctx) -> CommandResult {
    // A call through the JSON bridge brings no headers and no bytes.
    if (ctx.call.headers.empty()) return fail("The dropped file's contents did not arrive.");
    // A call without x-name is still read, under the name that empty text decodes to.
    std::string name = decode_header_name(visible_header(ctx.call.headers, "x-name").value_or(""));
    return document_text_answer(documents::extract_document_text(name, ctx.call.body));
  });
}

}  // namespace doskel::app
