/*
 * Turns the events of a streaming model step into what the front end shows. Text goes straight out
 * or, under privacy protection, through a buffer that holds back a possible half placeholder; the
 * input of an OpenUI tool call feeds an incremental scanner whose partial program becomes a
 * throttled preview. The buffer and the scan live in the turn's stream state, so events must be
 * handled in order. Held text stays back until more text settles it or flush_held_delta runs, as
 * it does when a tool starts.
 */
#include "app/agent/turn/stream_delta.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/agent/turn/turn_state.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "app/agent/turn/turn_settings.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/app_state.hpp"
#include "base/diagnostics.hpp"
#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"
#include "core/openui/openui_page.hpp"
#include "core/openui/partial_json.hpp"
#include "core/privacy/privacy_slot.hpp"
#include "app/agent/tools/ops/operations.hpp"

namespace doskel::app {

namespace {

using core::llm::StreamEvent;

void send_delta(TurnState& turn, std::string_view text) {
  if (text.empty()) return;
  (void)emit_delta(turn.task_id, text);
}

// Events of every kind count, but only the first is timed. Lookup and waiting for the person are
// taken off: 5000 ms since the start, with 300 of lookup and 2000 of waiting, records 2700.
void note_first_event(TurnState& turn) {
  if (turn.stats().record.first_token_ms) return;
  auto& record = turn.stats().record;
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     turn.stats().started)
                   .count();
  record.first_token_ms = std::max<std::int64_t>(0, since - record.lookup_ms - record.wait_ms);
}

// Placeholders revealed and the new ones written; runs under the store's lock.
std::string reveal(TurnPrivacy& privacy, std::string_view text) {
  std::string out = privacy.reveal_in_text(text);
  if (auto saved = privacy.save_tokens(); !saved)
    log_line_as_written("Doskel: could not save privacy placeholders: " + saved.error().message);
  return out;
}

core::privacy::PrivacySlotLock privacy_guard() { return core::privacy::lock_privacy_store(); }

bool open_privacy(TurnState& turn) { return turn.privacy && turn.privacy->open_for_reveal().has_value(); }

// Where the text that may go out ends: before a last "[" that is not closed
// and could still grow into a placeholder.
std::size_t releasable_length(std::string_view held) {
  // For "Hello [NA" the bracket is at 6 and nothing closes it, so 6 is returned and "Hello " may
  // go out. With "a [b] c" everything goes. An open bracket whose tail exceeds
  // kHeldPlaceholderBytes is too long for a placeholder and is released too.
  std::size_t open = held.rfind('[');
  if (open == std::string_view::npos) return held.size();
  std::string_view tail = held.substr(open);
  if (tail.find(']') == std::string_view::npos && tail.size() <= kHeldPlaceholderBytes) return open;
  return held.size();
}

void reveal_piece(TurnState& turn, std::string_view piece) {
  // Filled under the lock but sent after it is released, so sending never keeps others from the
  // privacy store.
  std::string out;
  {
    auto lock = privacy_guard();
    if (!open_privacy(turn)) {
      // The held text goes first so the answer never reads out of order.
      out = std::exchange(*turn.stream.held, std::string()) + std::string(piece);
    } else {
      std::string& held = *turn.stream.held;
      held += piece;
      std::size_t cut = releasable_length(held);
      std::string part = held.substr(0, cut);
      held.erase(0, cut);
      if (!part.empty()) out = reveal(*turn.privacy, part);
    }
  }
  send_delta(turn, std::move(out));
}

// The end of a JSON string starting just after its opening quote, or npos.
std::size_t string_end(std::string_view text, std::size_t from) {
  // A backslash skips the byte after it, so an escaped quote does not end the string: in a\"b" the
  // result is 4, the last quote.
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i;
  }
  return std::string_view::npos;
}

void preview_openui(TurnState& turn, std::string_view input) {
  auto& preview = turn.stream.preview;
  // Scanned before the checks below, so the scan keeps up with the input even when no preview is
  // due.
  continue_openui_scan(preview.scan, input);
  if (!preview.scan.open) return;
  const PartialOpenUi& scanned = preview.scan.out;
  auto now = turn.stream.now();
  if (preview.last && now - *preview.last < kPreviewInterval) return;
  if (utf8_is_blank(scanned.code)) return;
  // Compared with the length last shown; a change in the title alone sends nothing.
  if (scanned.code.size() == preview.length) return;
  preview.last = now;
  preview.length = scanned.code.size();

  std::string code = scanned.code;
  // A patch is shown appended to the current program, while `preview.length` counts the patch
  // alone.
  if (scanned.patch && turn.openui.program) code = *turn.openui.program + "\n" + code;
  std::optional<std::string> new_page;
  // The page is registered with the first preview of a tool call and announced only then; later
  // previews pass no new page.
  if (!preview.page_id) {
    preview.page_id = turn.app().pages.register_page(turn.task_id, core::openui_stream_page(scanned.title));
    new_page = preview.page_id;
  }
  (void)emit_openui(turn.task_id, std::move(code), scanned.title, new_page);
}

}  // namespace

namespace {

// Pause waits for more input and Stop ends the scan for good.
enum class OpenUiStep { Next, Pause, Stop };

void skip_openui_space(OpenUiScan& scan, std::string_view input, bool commas) {
  std::size_t& pos = scan.pos;
  while (pos < input.size() && (json_is_space(input[pos]) || (commas && input[pos] == ','))) ++pos;
}

// The string value being read: its text so far goes to its key's field.
OpenUiStep read_openui_value(OpenUiScan& scan, std::string_view input) {
  // Strings under other keys are collected in `unused`, so they are stepped over by the same
  // reader as the wanted ones.
  std::string& text = *scan.key == "code"    ? scan.out.code
                      : *scan.key == "title" ? scan.out.title
                                             : scan.unused;
  auto value = core::read_partial_json_string(input.substr(scan.pos));
  if (!value) {
    text.clear();
    return OpenUiStep::Stop;
  }
  text += value->text;
  scan.pos += value->consumed;
  if (!value->complete) return OpenUiStep::Pause;
  // A complete value stops at its closing quote, which is passed here; clearing the key makes the
  // next step read a member.
  ++scan.pos;
  scan.key.reset();
  return OpenUiStep::Next;
}

// The next key, its colon and its value up to a string's first character.
// A key, its colon or a literal cut off by the end is read again whole by
// the next call.
OpenUiStep read_openui_member(OpenUiScan& scan, std::string_view input) {
  std::size_t& pos = scan.pos;
  const std::size_t restart = pos;
  const auto pause = [&] {
    pos = restart;
    return OpenUiStep::Pause;
  };
  skip_openui_space(scan, input, true);
  if (pos >= input.size()) return pause();
  // The object's closing brace ends up here as well and stops the scan.
  if (input[pos] != '"') return OpenUiStep::Stop;
  std::size_t key_end = string_end(input, pos + 1);
  if (key_end == std::string_view::npos) return pause();
  std::string key(input.substr(pos + 1, key_end - pos - 1));
  pos = key_end + 1;
  skip_openui_space(scan, input, false);
  if (pos >= input.size()) return pause();
  if (input[pos] != ':') return OpenUiStep::Stop;
  ++pos;
  skip_openui_space(scan, input, false);
  if (pos >= input.size()) return pause();
  if (input[pos] == '"') {
    // Cleared because values are appended piece by piece; a repeated key thus replaces the earlier
    // text.
    if (key == "code") scan.out.code.clear();
    if (key == "title") scan.out.title.clear();
    scan.unused.clear();
    scan.key = std::move(key);
    ++pos;
    return OpenUiStep::Next;
  }
  std::size_t end = input.find_first_of(",}", pos);
  std::string_view literal =
      input.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  while (!literal.empty() && json_is_space(literal.back())) literal.remove_suffix(1);
  // Set before the end is known, so "true" counts as soon as it has arrived. A cut-off "tru" gives
  // false until the member is read again.
  if (key == "patch") scan.out.patch = literal == "true";
  if (end == std::string_view::npos) return pause();
  if (input[end] == '}') return OpenUiStep::Stop;
  // Stays on the comma, which the next member's leading skip passes over.
  pos = end;
  return OpenUiStep::Next;
}

}  // namespace

void continue_openui_scan(OpenUiScan& scan, std::string_view input) {
  constexpr std::size_t kTail = 16;
  const std::size_t kept = std::min(scan.seen, kTail);
  // Tests whether the input merely grew, without comparing all of it: after 100 bytes, bytes 84 to
  // 99 must still match. A shorter or different input starts a fresh scan; on the first call both
  // sides are empty and match.
  if (input.size() < scan.seen || input.substr(scan.seen - kept, kept) != scan.tail) scan = {};
  const auto remember = [&] {
    scan.seen = input.size();
    scan.tail = std::string(input.substr(input.size() - std::min(input.size(), kTail)));
  };
  if (scan.stopped) return remember();
  if (!scan.open) {
    const std::size_t brace = input.find('{', scan.pos);
    if (brace == std::string_view::npos) {
      // The bytes searched so far hold no brace, so the next call need not look at them again.
      scan.pos = input.size();
      return remember();
    }
    scan.open = true;
    scan.pos = brace + 1;
  }
  while (true) {
    const OpenUiStep step = scan.key ? read_openui_value(scan, input) : read_openui_member(scan, input);
    if (step == OpenUiStep::Next) continue;
    if (step == OpenUiStep::Stop) scan.stopped = true;
    break;
  }
  remember();
}

std::optional<PartialOpenUi> scan_partial_openui(std::string_view input) {
  OpenUiScan scan;
  continue_openui_scan(scan, input);
  if (!scan.open) return std::nullopt;
  return std::move(scan.out);
}

void handle_stream_delta(TurnState& turn, const StreamEvent& event) {
  note_first_event(turn);
  switch (event.kind) {
    case StreamEvent::Kind::Thinking:
      // Announced once for a run of thinking events; the next text event allows it again.
      if (turn.stream.thinking) return;
      turn.stream.thinking = true;
      (void)emit_activity(turn.task_id, "Thinking\xE2\x80\xA6");
      return;
    case StreamEvent::Kind::ToolStarted:
      // The held text came before the tool call, so it goes out before the tool's activity line.
      flush_held_delta(turn);
      // Each tool call starts with a new scan and no preview page, so two programs never share
      // either.
      turn.stream.preview = {};
      (void)emit_activity(turn.task_id, tools::tool_status_line(event.name));
      return;
    case StreamEvent::Kind::ToolInput:
      if (event.name == "render_openui" && !turn.stream.previews_off) preview_openui(turn, event.input);
      return;
    case StreamEvent::Kind::Text:
      turn.stream.thinking = false;
      if (event.text.empty()) return;
      if (!turn.stream.held)
        send_delta(turn, event.text);
      else
        reveal_piece(turn, event.text);
      return;
  }
}

void flush_held_delta(TurnState& turn) {
  if (!turn.stream.held || turn.stream.held->empty()) return;
  std::string out;
  {
    auto lock = privacy_guard();
    if (!open_privacy(turn)) return;
    // Taken out only after the privacy data opened. All of it goes, even an unclosed bracket,
    // without waiting for a later piece to complete it.
    out = reveal(*turn.privacy, std::exchange(*turn.stream.held, std::string()));
  }
  send_delta(turn, std::move(out));
}

}  // namespace doskel::app
