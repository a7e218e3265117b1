/*
 * Checks the parser that cuts a byte stream into server-sent events. sse_next_event adds a chunk
 * to the caller's pending buffer, hands back the events completed by it and leaves the unfinished
 * rest in the buffer, so the same buffer must be passed for the whole stream. One test covers the
 * line rules, one the independence from chunk borders, one the moment of delivery.
 */
#include "core/llm/sse.hpp"

#include <gtest/gtest.h>

namespace doskel::core::llm {
namespace {

// Feeds the chunks in order through one buffer. If left is given, it receives the bytes still
// undelivered at the end.
std::vector<SseEvent> read_all(const std::vector<std::string>& chunks, std::string* left = nullptr) {
  std::string pending;
  std::vector<SseEvent> events;
  for (const auto& chunk : chunks)
    for (auto& event : sse_next_event(pending, chunk)) events.push_back(std::move(event));
  if (left) *left = pending;
  return events;
}

TEST(Sse, BlocksBecomeEventsByTheLineRules) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<SseEvent> expected;
  };
  // An event name is trimmed on both sides, while data loses just one leading space. Data lines
  // are joined with a newline only once there is text before them: an empty line before "b"
  // vanishes, but one after "a" gives "a\n". A block with neither name nor data gives no event.
  // The invalid byte turns into U+FFFD, and its literal is split so that the b is not read as part
  // of the hex escape.
  const Case cases[] = {
      {"lf", "data: a\n\n", {{"", "a"}}},
      {"crlf", "data: a\r\n\r\n", {{"", "a"}}},
      {"two in one chunk", "event: x\ndata: 1\n\ndata: 2\n\n", {{"x", "1"}, {"", "2"}}},
      {"one space dropped", "data:  x \n\n", {{"", " x "}}},
      {"no space", "data:x\n\n", {{"", "x"}}},
      {"multi-line", "data: a\ndata: b\n\n", {{"", "a\nb"}}},
      {"empty then b", "data:\ndata: b\n\n", {{"", "b"}}},
      {"a then empty", "data: a\ndata:\n\n", {{"", "a\n"}}},
      {"event only", "event:  ping \n\n", {{"ping", ""}}},
      {"later event wins", "event: a\nevent: b\ndata: x\n\n", {{"b", "x"}}},
      {"comments and blanks", ": keep-alive\n\n\n\n", {}},
      {"other fields ignored",
       "id: 7\nretry: 10\nData: no\ndata : no\nfoo: bar\ndata: yes\n\n",
       {{"", "yes"}}},
      {"lone cr joins lines", "data: a\rdata: b\n\n", {{"", "adata: b"}}},
      {"invalid byte",
       "data: a\xFF"
       "b\n\n",
       {{"",
         "a\xEF\xBF\xBD"
         "b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all({c.stream}), c.expected) << c.name;
}

TEST(Sse, AnySplitOfTheBytesGivesTheSameEvents) {
  // CRLF endings, a three-byte and a four-byte character, so some splits fall
  // inside a character and some between CR and LF.
  const std::string stream =
      "event: delta\r\ndata: {\"t\":\"\xE2\x82\xAC\"}\r\n\r\n: comment\r\n\r\ndata: \xF0\x9F\x98\x80 "
      "end\r\n\r\n";
  const std::vector<SseEvent> expected = {{"delta", "{\"t\":\"\xE2\x82\xAC\"}"},
                                          {"", "\xF0\x9F\x98\x80 end"}};
  // Cuts the stream into three pieces at a and b, where pieces may be empty. Since b starts at a,
  // each single cut position is covered; the step of 7 merely thins out the second cut.
  for (std::size_t a = 0; a <= stream.size(); ++a) {
    for (std::size_t b = a; b <= stream.size(); b += 7) {
      std::string left;
      const auto events = read_all({stream.substr(0, a), stream.substr(a, b - a), stream.substr(b)}, &left);
      ASSERT_EQ(events, expected) << a << "," << b;
      // Nothing may linger, not even a stray CR or LF from a split line ending.
      EXPECT_EQ(left, "");
    }
  }
}

TEST(Sse, AnEventIsDeliveredByTheChunkThatCompletesItAndAnUnfinishedOneNever) {
  std::string pending;
  EXPECT_TRUE(sse_next_event(pending, "data: he").empty());
  EXPECT_TRUE(sse_next_event(pending, "llo\n").empty());
  // The first newline here is the blank line that closes "hello"; what follows already belongs to
  // the next event and must wait in the buffer.
  const auto events = sse_next_event(pending, "\ndata: tail");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "hello");
  EXPECT_EQ(pending, "data: tail");  // left over when the body ends: never delivered
}

}  // namespace
}  // namespace doskel::core::llm
