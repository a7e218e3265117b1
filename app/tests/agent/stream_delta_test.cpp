/*
 * Feeds single stream events to handle_stream_delta and checks what it passes on: text, activity
 * lines and previews of a program still being written. With privacy on, text that may be the start
 * of a placeholder is held back until it is complete, too long to be one, or flushed. Previews
 * depend on a clock, which the fixture replaces with a value the tests move by hand. The last
 * tests check the reader behind the previews, which takes a title, code and patch flag from
 * unfinished JSON and can carry on from where it stopped.
 */
#include "app/agent/turn/stream_delta.hpp"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "app/agent/turn/turn_state.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "core/openui/openui_page.hpp"
#include "turn_fixture.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using Event = core::llm::StreamEvent;
using Kind = core::llm::StreamEvent::Kind;
using Clock = std::chrono::steady_clock;

// A placeholder store that knows one address.
class RevealDouble final : public TurnPrivacy {
 public:
  Result<std::string> scrub_text(std::string_view text) override { return std::string(text); }
  void log_request(std::uint64_t, std::string_view, std::string_view, std::string_view,
                   std::string_view) override {}
  // With broken set, opening fails as it would for a locked store, and the text then has to go out
  // without being revealed.
  Result<void> open_for_reveal() override {
    if (broken) return fail("locked");
    return {};
  }
  std::string reveal_in_text(std::string_view text) override {
    std::string out(text);
    const std::string token = "[email-1a2b3c4d]";
    // Searches from the start after each replacement and ends when no token is left. The
    // replacement does not contain the token, so the loop cannot go on forever.
    for (std::size_t at; (at = out.find(token)) != std::string::npos;)
      out.replace(at, token.size(), "ann@example.com");
    return out;
  }
  bool broken = false;
};

// The delta, activity and openui events in the order they were sent.
class StreamEvents {
 public:
  // One listener is added per event name, and they share a single list, which keeps the order
  // between the three kinds. The captured name points to a string literal, so it stays valid after
  // the loop.
  StreamEvents() {
    for (const char* name : {"agent://delta", "agent://activity", "agent://openui"})
      ids_.push_back(event_hub().listen(name, [this, name](const json& payload) {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(name, payload);
      }));
  }
  // The listeners hold this, so they have to be removed while the list and the mutex still exist.
  ~StreamEvents() {
    for (auto id : ids_) event_hub().unlisten(id);
  }
  // "delta:<text>", "activity:<label>", "openui:<code>|<title>|<id or ->".
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [name, p] : seen_) {
      if (name == "agent://delta") out.push_back("delta:" + p["text"].get<std::string>());
      if (name == "agent://activity") out.push_back("activity:" + p["label"].get<std::string>());
      if (name == "agent://openui")
        out.push_back("openui:" + p["code"].get<std::string>() + "|" + p["title"].get<std::string>() + "|" +
                      (p.contains("id") ? "id" : "-"));
    }
    // Reading empties the list, so each call returns what came since the last one. Some tests call
    // lines() just to drop earlier events.
    seen_.clear();
    return out;
  }

 private:
  std::vector<EventHub::ListenerId> ids_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> seen_;
};

class StreamDelta : public testing::TurnFixture {
 protected:
  StreamDelta() {
    turn.privacy = &privacy;
    // The stream asks this function for the time, so throttling follows the now member and not the
    // real clock.
    turn.stream.now = [this] { return now; };
  }
  void text(std::string_view piece) { handle_stream_delta(turn, Event{Kind::Text, piece, {}, {}}); }
  void tool(std::string_view name) { handle_stream_delta(turn, Event{Kind::ToolStarted, {}, name, {}}); }
  // The input passed on is everything received so far, not just the newest piece.
  void input(std::string_view so_far, std::string_view name = "render_openui") {
    handle_stream_delta(turn, Event{Kind::ToolInput, {}, name, so_far});
  }
  void thinking() { handle_stream_delta(turn, Event{Kind::Thinking, {}, {}, {}}); }
  // An empty string switches holding back on; while held has no value at all, pieces pass straight
  // through.
  void privacy_on() { turn.stream.held = std::string(); }

  RevealDouble privacy;
  // Starts an hour after the clock's zero point and moves only when a test adds to it.
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  StreamEvents events;
};

TEST_F(StreamDelta, WithoutPrivacyPiecesGoOutAsTheyCome) {
  text("Hello [email-1a2b");
  // An empty piece sends no event. With privacy off, half a placeholder goes out as it is.
  text("");
  text("3c4d] bye");
  EXPECT_EQ(events.lines(), (std::vector<std::string>{"delta:Hello [email-1a2b", "delta:3c4d] bye"}));
}

TEST_F(StreamDelta, APlaceholderSplitAcrossPiecesIsRevealedWhole) {
  privacy_on();
  // The text before the bracket is sent at once, and "[email-1a2b" is held because it may be the
  // start of a placeholder.
  text("Hello [email-1a2b");
  EXPECT_EQ(events.lines(), std::vector<std::string>{"delta:Hello "});
  // Joined with the held part this completes the placeholder, which is revealed and sent together
  // with the text after it.
  text("3c4d] bye");
  EXPECT_EQ(events.lines(), std::vector<std::string>{"delta:ann@example.com bye"});

  // An open "[" with more than 26 bytes after it cannot be a placeholder.
  text("[" + std::string(27, 'x'));
  EXPECT_EQ(events.lines(), std::vector<std::string>{"delta:[" + std::string(27, 'x')});
  // With 25 bytes after the bracket it could still become a placeholder, so nothing is sent until
  // the flush. The 27 bytes before were over the limit and went out at once.
  text("[" + std::string(25, 'x'));
  EXPECT_EQ(events.lines(), std::vector<std::string>{});
  flush_held_delta(turn);
  EXPECT_EQ(events.lines(), std::vector<std::string>{"delta:[" + std::string(25, 'x')});
  EXPECT_EQ(turn.stream.held, "");
}

TEST_F(StreamDelta, AToolCallSendsTheHeldTextBeforeItsActivityLine) {
  privacy_on();
  text("Mail [email-1a");
  // The held text has to leave first, or it would appear after the activity line although the
  // model wrote it before the call. It goes out as the fragment it is.
  tool("render_ui");
  EXPECT_EQ(events.lines(),
            (std::vector<std::string>{"delta:Mail ", "delta:[email-1a", "activity:Building the interface…"}));
}

TEST_F(StreamDelta, AnUnreadablePrivacyStoreKeepsTheOrderOfTheText) {
  privacy_on();
  text("Hi [email-1a2b");
  // The store breaks while "[email-1a2b" is held. The next piece completes the placeholder, which
  // cannot be revealed now, so it is sent as written and in its place. The flush then finds
  // nothing to send.
  privacy.broken = true;
  text("3c4d] there");
  // Flushing cannot reveal either; nothing is held that could be lost.
  flush_held_delta(turn);
  EXPECT_EQ(events.lines(), (std::vector<std::string>{"delta:Hi ", "delta:[email-1a2b3c4d] there"}));
  EXPECT_EQ(turn.stream.held, "");
}

TEST_F(StreamDelta, FirstTokenTimeNeverGoesBelowZeroAndIsSetOnce) {
  // The lookup time is taken off the time to the first token. A value this large would make the
  // result negative, and it is kept at 0 instead.
  stats.record.lookup_ms = 1000000000;
  thinking();
  EXPECT_EQ(stats.record.first_token_ms, 0);
  // Changed by hand to show that later text leaves a time already set alone. Thinking counts as
  // the first token just as text does.
  stats.record.first_token_ms = 5;
  text("later");
  EXPECT_EQ(stats.record.first_token_ms, 5);
}

TEST_F(StreamDelta, ThinkingIsAnnouncedOnceUntilTextFollows) {
  thinking();
  thinking();
  text("ok");
  // The text in between ended the first stretch of thinking, so this one is announced again.
  thinking();
  EXPECT_EQ(events.lines(),
            (std::vector<std::string>{"activity:Thinking…", "delta:ok", "activity:Thinking…"}));
}

TEST_F(StreamDelta, OpenUiPreviewsAreThrottledAndNameTheirPageOnce) {
  tool("render_openui");
  // Drops the activity line of the tool call, leaving only previews to compare.
  events.lines();
  // The first preview goes out at once. 119 ms later the code is longer, but it is too soon; after
  // 120 ms more it is no longer than what was shown. Another 120 ms on, the code is both late
  // enough and longer, so the second preview is sent.
  input(R"({"title": "Budget", "code": "root = Card)");
  // Too soon, then not longer: no preview.
  now += std::chrono::milliseconds(119);
  input(R"({"title": "Budget", "code": "root = Card([)");
  now += std::chrono::milliseconds(120);
  input(R"({"title": "Budget", "code": "root = Card)");
  now += std::chrono::milliseconds(120);
  // The raw string needs the delimiter j because the code ends in a parenthesis followed by a
  // quote, which would close a plain one.
  input(R"j({"title": "Budget", "code": "root = Card([x])", "patch": false})j");
  // Another tool's input is never previewed.
  input(R"({"code": "abc"})", "render_ui");
  EXPECT_EQ(events.lines(),
            (std::vector<std::string>{"openui:root = Card|Budget|id", "openui:root = Card([x])|Budget|-"}));
  ASSERT_TRUE(turn.stream.preview.page_id);
  const std::string first_page = *turn.stream.preview.page_id;
  // The id was sent with the first preview alone. It belongs to a page made from the title, and
  // the code reaches that page through the events.
  EXPECT_EQ(state.pages.page_html(first_page), core::openui_stream_page("Budget"));

  // A program on screen comes first in a patch; the next call gets a new page.
  turn.openui.program = "a = 1";
  // A new call resets the preview: the clock has not moved since the last one, yet the next input
  // is shown at once and under a new page id.
  tool("render_openui");
  input(R"({"patch": true , "code": "b = 2)");
  // The patch is joined to the program on screen with a newline. The title is empty because none
  // has arrived.
  EXPECT_EQ(events.lines(),
            (std::vector<std::string>{"activity:Building the interface…", "openui:a = 1\nb = 2||id"}));
  ASSERT_TRUE(turn.stream.preview.page_id);
  EXPECT_NE(*turn.stream.preview.page_id, first_page);

  // Nothing to show: no "{", blank code, previews turned off.
  tool("render_openui");
  events.lines();
  input(R"("code": "x")");
  input(R"({"code": "   )");
  // The input that follows has complete code and would be shown if previews were on.
  turn.stream.previews_off = true;
  input(R"({"code": "shown"})");
  EXPECT_EQ(events.lines(), std::vector<std::string>{});
}

TEST(PartialOpenUi, ReadsWhatHasArrived) {
  struct Case {
    std::string input, code, title;
    bool patch;
  };
  // Unfinished strings count as far as they have come, but "tru" is not yet true. Of two equal
  // keys the last wins, and a number is stepped over. An equals sign in place of the colon ends
  // the reading and keeps what was read before it, here the title "T".
  for (const auto& c : std::vector<Case>{
           {R"({"code": "a\nb", "title": "T"})", "a\nb", "T", false},
           {R"({ "title" : "Half)", "", "Half", false},
           {R"({"patch":true,"code":"x = \"q)", "x = \"q", "", true},
           {R"({"patch": tru)", "", "", false},
           {R"({"code": "one", "code": "two"})", "two", "", false},
           {R"({"n": 3, "code": "after a number"})", "after a number", "", false},
           {R"({"title": "T", "code" = "x"})", "", "T", false},
       }) {
    auto got = scan_partial_openui(c.input);
    ASSERT_TRUE(got) << c.input;
    EXPECT_EQ(got->code, c.code) << c.input;
    EXPECT_EQ(got->title, c.title) << c.input;
    EXPECT_EQ(got->patch, c.patch) << c.input;
  }
  // Input that does not begin with an opening brace gives no result at all, which differs from a
  // result with empty fields.
  EXPECT_FALSE(scan_partial_openui(R"("code": "x")"));
}

TEST(PartialOpenUi, ReadingOnPieceByPieceReadsWhatReadingEachWholeInputReads) {
  // Escapes, a surrogate pair and a literal cut at every byte.
  const std::string inputs[] = {
      R"({"title": "T\u00e9st", "patch": true, "code": "a = \"x\\y\"\n\ud83d\ude00 b", "n": 12})",
      R"({ "code" : "one", "code": "two\t", "title":"x"} trailing)",
      R"({"code": "bad \u00zz escape", "title": "t"})",
      R"({"title": "T", "code" = "x"})",
  };
  // Each input is fed in growing one byte at a time, from the empty string to the whole. After
  // every step the scan that carried on has to agree with one that read the same prefix from its
  // start.
  for (const auto& input : inputs) {
    OpenUiScan scan;
    for (std::size_t end = 0; end <= input.size(); ++end) {
      const std::string_view prefix = std::string_view(input).substr(0, end);
      continue_openui_scan(scan, prefix);
      const auto whole = scan_partial_openui(prefix);
      // Until the opening brace has arrived the scan is not open and the fresh read gives nothing,
      // so there are no fields to compare.
      ASSERT_EQ(scan.open, whole.has_value()) << prefix;
      if (!whole) continue;
      EXPECT_EQ(scan.out.code, whole->code) << prefix;
      EXPECT_EQ(scan.out.title, whole->title) << prefix;
      EXPECT_EQ(scan.out.patch, whole->patch) << prefix;
    }
  }
  // An input that is not the last one grown is read from its start.
  OpenUiScan scan;
  continue_openui_scan(scan, R"({"code": "first program)");
  // Shares its beginning with the input before but does not extend it, so nothing of "first
  // program" may remain.
  continue_openui_scan(scan, R"({"code": "other)");
  EXPECT_EQ(scan.out.code, "other");
  continue_openui_scan(scan, R"({"code": "otherwise the same length)");
  // Longer than the last input yet different from it inside the code, so a growing length alone
  // does not show that a scan may carry on.
  continue_openui_scan(scan, R"({"code": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx and more)");
  EXPECT_EQ(scan.out.code, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx and more");
}

}  // namespace
}  // namespace doskel::app
