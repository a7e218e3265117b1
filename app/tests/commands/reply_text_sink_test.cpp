// A reply whose sink takes JSON text, as the windows' bridges do, and an
// answer written straight to text reaching a sink of either kind.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/dispatch/command_call.hpp"

namespace doskel::app {
namespace {

struct Sent {
  bool ok = false;
  std::string text;
  int times = 0;
};

std::unique_ptr<Reply> text_reply(Sent& sent) {
  return std::make_unique<Reply>(Reply::TextSink{[&sent](bool ok, std::string json) {
    sent.ok = ok;
    sent.text = std::move(json);
    ++sent.times;
  }});
}

TEST(ReplyTextSink, EveryAnswerArrivesAsJsonTextOnce) {
  nlohmann::ordered_json record;
  record["name"] = "b\xFF";  // broken UTF-8 is repaired, never thrown
  record["id"] = 1;
  struct Case {
    std::function<void(Reply&)> answer;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {[&](Reply& r) { r.resolve(record); }, true, "{\"name\":\"b\xEF\xBF\xBD\",\"id\":1}"},
      {[](Reply& r) { r.resolve_json(R"({"z":[1,2],"a":null})"); }, true, R"({"z":[1,2],"a":null})"},
      {[](Reply& r) { r.reject_text("That app is \"gone\"."); }, false, R"("That app is \"gone\".")"},
      {[](Reply&) {}, false, R"("the command ended without an answer")"},
  };
  for (const auto& c : cases) {
    Sent sent;
    auto reply = text_reply(sent);
    c.answer(*reply);
    if (reply->answered()) reply->resolve_json("[]");  // a second answer does nothing
    reply.reset();
    EXPECT_EQ(sent.times, 1) << c.text;
    EXPECT_EQ(sent.ok, c.ok) << c.text;
    EXPECT_EQ(sent.text, c.text);
  }
}

TEST(ReplyTextSink, AValueSinkReceivesJsonTextReadBackInItsKeyOrder) {
  std::optional<nlohmann::ordered_json> got;
  Reply reply([&got](bool ok, const nlohmann::ordered_json& value) {
    EXPECT_TRUE(ok);
    got = value;
  });
  reply.resolve_json(R"({"z":1,"a":{"y":"\u00e9","b":[true]}})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), "{\"z\":1,\"a\":{\"y\":\"\xC3\xA9\",\"b\":[true]}}");
}

}  // namespace
}  // namespace doskel::app
