// What the person sees while a model step streams in: the answer's text
// pieces, activity lines and a live preview of an OpenUI program still being
// written. Runs on the turn's task, one event after another.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/llm/conversation.hpp"

namespace doskel::app {

struct TurnState;

// The fields of a render_openui input that is still arriving.
struct PartialOpenUi {
  std::string code;
  std::string title;
  bool patch = false;
};

// A render_openui input read as it grows: each call reads only the bytes
// that arrived since the last, so a long program costs its length once
// instead of once per piece.
struct OpenUiScan {
  PartialOpenUi out;
  bool open = false;               // the "{" was found
  bool stopped = false;            // the object ended or went wrong: nothing more is read
  std::size_t pos = 0;             // where reading goes on
  std::size_t seen = 0;            // the length of the input last read
  std::string tail;                // its last bytes
  std::optional<std::string> key;  // set while inside this key's string value
  std::string unused;              // the text of a string value nobody reads
};

// Reads on from where the last call stopped; starts over when `input` is
// not the last input grown at its end.
void continue_openui_scan(OpenUiScan& scan, std::string_view input);

// Carries over from event to event and from step to step of one turn.
struct TurnStream {
  // Set once "Thinking…" was announced; cleared by the next text piece.
  bool thinking = false;
  // Exists only while privacy protection applies: the end of the text that
  // could still be the beginning of a placeholder.
  std::optional<std::string> held;
  // The turn loop sets it when a preview would be of no use.
  bool previews_off = false;
  struct Preview {
    std::optional<std::string> page_id;
    std::optional<std::chrono::steady_clock::time_point> last;
    std::size_t length = 0;
    OpenUiScan scan;
  } preview;
  // Injected so that tests decide how far apart two inputs arrive.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

inline constexpr auto kPreviewInterval = std::chrono::milliseconds(120);
inline constexpr std::size_t kHeldPlaceholderBytes = 26;

void handle_stream_delta(TurnState& turn, const core::llm::StreamEvent& event);

// Sends whatever text is held back; kept when the placeholders cannot be read.
void flush_held_delta(TurnState& turn);

// Reads as far as it can; none when the input has no "{".
std::optional<PartialOpenUi> scan_partial_openui(std::string_view input);

}  // namespace doskel::app
