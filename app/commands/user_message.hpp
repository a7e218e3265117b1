// The work behind send_message: checks that the task may start a turn,
// gathers the notes for the model (interface errors, the usage report,
// attached documents), checks the attached pictures, settles the turn's
// flags and starts the turn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/agent/turn_control.hpp"
#include "app/dispatch/args.hpp"
#include "base/error.hpp"
#include "core/llm/conversation.hpp"

namespace doskel::app {

class Runtime;
struct AppState;
class TaskSession;

struct Document {
  std::string name;
  std::string text;  // the document's extracted text
};

struct Image {
  std::string media_type;
  std::string data;                   // base64
  std::optional<std::string> name;    // as the person sees the attachment
  std::optional<std::string> stored;  // the stored file it came from
};

// Where a new window goes: beside which window, on which side.
struct Place {
  std::uint32_t beside = 0;
  std::string side;  // "right", "left", "below" or "above"
};

// send_message's arguments as read; missing flags are false.
struct SendMessage {
  std::uint64_t task = 0;
  std::string text;
  std::vector<std::string> widget_errors;
  bool skip_cache = false;
  bool in_window = false;
  bool shell = false;
  bool stats = false;
  bool scholar = false;
  bool office = false;
  std::optional<std::string> theme;
  std::optional<std::string> language;
  std::optional<Place> place;
  std::uint32_t window = 0;
  std::vector<Document> documents;
  std::vector<Image> images;
  std::vector<std::int64_t> sheets;
  std::vector<std::string> like_apps;
};

// Everything the turn needs.
struct TurnRequest {
  std::string text;
  std::string text_copy;
  std::string notes;
  std::string theme_brief;  // at most 4,000 characters
  std::string language;
  std::vector<Image> pictures;
  std::vector<std::string> like_apps;  // at most 5
  std::optional<Place> place;
  std::uint32_t window = 0;
  bool skip_library = false;
  bool in_window = false;
  bool shell = false;
  bool stats = false;
  bool scholar = false;
  bool office = false;
  std::vector<std::int64_t> sheet_ids;
  std::shared_ptr<TaskSession> session;
};

// Builds the request and starts the turn with `spawn`; nothing is started
// when it fails. The busy check and storing the new turn's handle happen
// under one hold of the session's turn lock, so of two requests racing on
// an idle task exactly one starts a turn.
Result<void> build_user_message(AppState& state, Runtime& runtime, SendMessage message,
                                const SpawnTurn& spawn);

// Adds the pictures (each after its note, when it has a name) and then the
// text to the conversation: to its last message when that is the user's,
// else as a new user message.
void note_attached_pictures(std::vector<core::llm::ChatMessage>& conversation, const std::string& text,
                            const std::vector<Image>& pictures);

namespace args_detail {
template <>
struct Reader<Document> {
  static Result<Document> read(const nlohmann::json& v);
};
template <>
struct Reader<Image> {
  static Result<Image> read(const nlohmann::json& v);
};
template <>
struct Reader<Place> {
  static Result<Place> read(const nlohmann::json& v);
};
}  // namespace args_detail

}  // namespace doskel::app
