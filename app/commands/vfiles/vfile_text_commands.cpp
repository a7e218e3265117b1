#include "app/commands/vfiles/vfile_text_commands.hpp"

#include <cctype>
#include <memory>

#include "app/commands/vfiles/blocking_answer.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

CommandResult stored_file_text(store::Store& store, std::int64_t id) {
  const auto file = store.vfile_get(id);
  if (!file) return fail("That file no longer exists.");
  const auto bytes = store.vfile_data(id);
  if (!bytes) return fail("The file's data is missing.");
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return document_text_answer(documents::extract_document_text(file->name, view));
}

}  // namespace

std::string visible_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (!same) continue;
    for (const char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7e)) return {};
    return value;
  }
  return {};
}

std::string decode_header_name(std::string_view encoded) {
  std::string bytes;
  bytes.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      const int high = hex_value(encoded[i + 1]), low = hex_value(encoded[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(encoded[i]);
  }
  return utf8_lossy(bytes);
}

CommandResult document_text_answer(const documents::DocumentText& text) {
  if (text) return store::ojson(*text);
  switch (text.error()) {
    case documents::DocumentTextError::NotText:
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
  dispatcher.add("vfile_text", args(arg<std::int64_t>("id")), [](CommandContext& ctx, std::int64_t id) {
    return answer_on_blocking_pool(ctx, [id](store::Store& store) { return stored_file_text(store, id); });
  });

  // The token came from "x-token" and was checked before this body runs.
  dispatcher.add("extract_text", [](CommandContext& ctx) -> CommandResult {
    // A call through the JSON bridge brings no headers and no bytes.
    if (ctx.call.headers.empty()) return fail("The dropped file's contents did not arrive.");
    std::string name = decode_header_name(visible_header(ctx.call.headers, "x-name"));
    return answer_on_blocking_pool_without_store(
        ctx, [name = std::move(name), bytes = std::string(ctx.call.body)]() -> CommandResult {
          return document_text_answer(documents::extract_document_text(name, bytes));
        });
  });
}

}  // namespace doskel::app
