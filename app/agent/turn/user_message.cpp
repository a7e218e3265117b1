#include "app/agent/turn/user_message.hpp"

#include <algorithm>
#include <array>

#include "app/agent/turn/stats_instructions.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/state/app_state.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

constexpr std::string_view kBusy = "Still working on the previous request. Press Esc to stop it.";
constexpr std::size_t kMaxPictures = 8;
constexpr std::size_t kMaxPictureData = 6'000'000;
constexpr std::size_t kMaxDocumentChars = 200'000;
constexpr std::size_t kMaxThemeChars = 4'000;
constexpr std::size_t kMaxLikeApps = 5;
constexpr std::array<std::string_view, 4> kPictureTypes = {"image/jpeg", "image/png", "image/gif",
                                                           "image/webp"};

std::string single_quoted(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '"', '\'');
  return out;
}

std::string document_blocks(const std::vector<Document>& documents) {
  std::string blocks;
  for (const auto& document : documents) {
    const std::string_view trimmed = trim_unicode_space(document.text);
    const std::string_view kept = utf8_prefix(trimmed, kMaxDocumentChars);
    std::string text(kept);
    if (kept.size() < trimmed.size()) text += "\n[… the rest of the document was left out]";
    blocks += "\n\n<document name=\"" + single_quoted(document.name) + "\">\n" + text + "\n</document>";
  }
  return blocks;
}

Result<void> check_pictures(const std::vector<Image>& pictures) {
  // The count is checked before any picture is looked at.
  if (pictures.size() > kMaxPictures)
    return fail("At most " + std::to_string(kMaxPictures) + " pictures fit in one message.");
  for (const auto& picture : pictures) {
    if (std::find(kPictureTypes.begin(), kPictureTypes.end(), picture.media_type) == kPictureTypes.end())
      return fail("Pictures of type " + picture.media_type + " are not supported.");
    if (picture.data.empty() || utf8_length(picture.data) > kMaxPictureData)
      return fail("A picture is empty or too large.");
  }
  return {};
}

Result<std::string> start_notes(AppState& state, const SendMessage& message) {
  if (message.stats) {
    if (!state.store) return fail("The library is not open.");
    TRY(report, state.store->stats());
    return std::string(kStatsInstructions) + report.dump(2);
  }
  if (message.widget_errors.empty()) return std::string();
  std::string joined;
  for (const auto& error : message.widget_errors) {
    if (!joined.empty()) joined += " | ";
    joined += error;
  }
  return "\n\n(The current interface reported these errors: " + joined + ")";
}

std::vector<std::string> kept_like_apps(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    const std::string_view trimmed = trim_unicode_space(name);
    if (trimmed.empty()) continue;
    if (kept.size() == kMaxLikeApps) break;
    kept.emplace_back(trimmed);
  }
  return kept;
}

}  // namespace

Result<void> build_user_message(AppState& state, Runtime& runtime, SendMessage message,
                                const SpawnTurn& spawn) {
  auto session = task_session(state, message.task);
  // Answered before any other check, so a busy task never reports a
  // problem with a request it would not have taken anyway.
  if (task_is_busy(*session)) return fail(std::string(kBusy));

  TRY(notes, start_notes(state, message));
  if (!message.documents.empty())
    notes += "\n\n(The user attached these documents.)" + document_blocks(message.documents);
  TRY_VOID(check_pictures(message.images));

  TurnRequest request;
  request.like_apps = kept_like_apps(message.like_apps);
  if (message.stats) {
    request.skip_library = true;
  } else {
    request.skip_library = !message.documents.empty() || !request.like_apps.empty() ||
                           !message.images.empty() || message.skip_cache || message.scholar ||
                           message.office || !message.sheets.empty();
    request.scholar = message.scholar;
    request.office = message.office;
  }
  request.text = message.text;
  request.notes = std::move(notes);
  request.theme_brief = std::string(utf8_prefix(message.theme.value_or(""), kMaxThemeChars));
  request.language = message.language.value_or("");
  request.pictures = std::move(message.images);
  request.place = std::move(message.place);
  request.window = message.window;
  request.in_window = message.in_window;
  request.shell = message.shell;
  request.stats = message.stats;
  request.sheet_ids = std::move(message.sheets);
  request.session = session;

  return session->turn.with([&](std::optional<TurnHandle>& turn) -> Result<void> {
    if (turn && !turn->completed()) return fail(std::string(kBusy));
    // Noted before the turn can send anything about itself.
    state.shown_tasks.note_request(message.task, request.text);
    // The handle it replaces belongs to a finished turn; letting it go
    // stops nothing.
    turn = spawn(runtime, std::move(request));
    return {};
  });
}

void note_attached_pictures(std::vector<core::llm::ChatMessage>& conversation, const std::string& text,
                            const std::vector<Image>& pictures) {
  using core::llm::ContentPart;
  std::vector<ContentPart> parts;
  for (const auto& picture : pictures) {
    const std::string name = single_quoted(trim_unicode_space(picture.name.value_or("")));
    if (!name.empty()) {
      std::string note = "(The user attached the picture \"" + name +
                         "\", shown next; look at it here, it is not a file on disk.";
      const std::string stored = single_quoted(trim_unicode_space(picture.stored.value_or("")));
      if (!stored.empty())
        note += " It is also in the user's stored files as \"" + stored +
                "\": use vfile_list and vfile_read if the file itself is needed, not the shared folders.";
      note += ")";
      parts.push_back(ContentPart::text(std::move(note)));
    }
    parts.push_back(ContentPart::image(picture.media_type, picture.data));
  }
  parts.push_back(ContentPart::text(text));
  if (!conversation.empty() && conversation.back().role == core::llm::Role::User) {
    auto& last = conversation.back().content;
    last.insert(last.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
  } else {
    conversation.push_back(core::llm::ChatMessage{std::move(parts), core::llm::Role::User});
  }
}

}  // namespace doskel::app
