// What a person's message asks of a turn. `SendMessage` is send_message's
// arguments, described once (its Shape) so the dispatcher reads the call
// straight into it; `TurnRequest` is what the turn is started with, settled
// from it by build_user_message. A running turn only reads its request:
// what it tells the model (masked text, added notes) it keeps beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "store/store/records/fields.hpp"

namespace doskel::app {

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

}  // namespace doskel::app

namespace doskel::store {

template <>
struct Shape<app::Document> {
  static constexpr const char* name = "Document";
  static constexpr auto fields = std::tuple{
      field("name", &app::Document::name),
      field("text", &app::Document::text),
  };
};

template <>
struct Shape<app::Image> {
  static constexpr const char* name = "Image";
  static constexpr auto fields = std::tuple{
      field("media_type", &app::Image::media_type),
      field("data", &app::Image::data),
      field("name", &app::Image::name, Presence::optional),
      field("stored", &app::Image::stored, Presence::optional),
  };
};

template <>
struct Shape<app::Place> {
  static constexpr const char* name = "Place";
  static constexpr auto fields = std::tuple{
      field("beside", &app::Place::beside),
      field("side", &app::Place::side),
  };
  // Read after the fields: the side is one of four names.
  static std::optional<std::string> refused(const app::Place& place) {
    const std::string& side = place.side;
    if (side == "right" || side == "left" || side == "below" || side == "above") return std::nullopt;
    return "unknown variant `" + side + "`, expected one of `right`, `left`, `below`, `above`";
  }
};

// The keys are the front end's; read in this order, so of several bad
// arguments the first one here is named.
template <>
struct Shape<app::SendMessage> {
  static constexpr const char* name = "SendMessage";
  static constexpr auto fields = std::tuple{
      field("task", &app::SendMessage::task),
      field("text", &app::SendMessage::text),
      field("widgetErrors", &app::SendMessage::widget_errors),
      field("skipCache", &app::SendMessage::skip_cache, Presence::defaulted),
      field("inWindow", &app::SendMessage::in_window, Presence::defaulted),
      field("shell", &app::SendMessage::shell, Presence::defaulted),
      field("stats", &app::SendMessage::stats, Presence::defaulted),
      field("scholar", &app::SendMessage::scholar, Presence::defaulted),
      field("office", &app::SendMessage::office, Presence::defaulted),
      field("theme", &app::SendMessage::theme, Presence::optional),
      field("language", &app::SendMessage::language, Presence::optional),
      field("place", &app::SendMessage::place, Presence::optional),
      field("window", &app::SendMessage::window, Presence::defaulted),
      field("documents", &app::SendMessage::documents, Presence::defaulted),
      field("images", &app::SendMessage::images, Presence::defaulted),
      field("sheets", &app::SendMessage::sheets, Presence::defaulted),
      field("likeApps", &app::SendMessage::like_apps, Presence::defaulted),
  };
};

}  // namespace doskel::store
