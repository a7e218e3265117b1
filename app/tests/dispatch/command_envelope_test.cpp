/*
 * Checks how the text of a command call is split into a name and its arguments, and that unusable
 * text gives one fixed error. Absent arguments become an empty object, while an explicit null
 * stays null.
 */
#include "app/dispatch/command_envelope.hpp"

#include <gtest/gtest.h>

namespace doskel::app {
namespace {

TEST(CommandEnvelope, ReadsNameAndArgumentsAsSent) {
  struct Case {
    std::string text, name;
    nlohmann::json args;
  };
  const Case cases[] = {
      {R"({"name":"get_settings","args":{"a":1}})", "get_settings", {{"a", 1}}},
      {R"({"name":"x"})", "x", nlohmann::json::object()},
      // Each command reads its own arguments: a wrong shape is its refusal.
      {R"({"name":"x","args":[1,2]})", "x", {1, 2}},
      {R"({"name":"x","args":null})", "x", nullptr},
  };
  for (const Case& c : cases) {
    const auto envelope = read_command_envelope(c.text);
    // Stops the test here on a refusal, since the next lines read through the result.
    ASSERT_TRUE(envelope.has_value()) << c.text;
    EXPECT_EQ(envelope->name, c.name);
    EXPECT_EQ(envelope->args, c.args) << c.text;
  }
}

// Broken JSON, a missing or non-string name and bytes that are not UTF-8 all give the same
// message, so callers cannot tell them apart by it.
TEST(CommandEnvelope, RefusesAnythingButANamedObject) {
  for (const std::string text : {"", "null", "[]", "\"x\"", "{}", R"({"name":1})", R"({"name":null})",
                                 R"({"name":"x")", "{\"name\":\"\xff\"}"}) {
    const auto envelope = read_command_envelope(text);
    ASSERT_FALSE(envelope.has_value()) << text;
    EXPECT_EQ(envelope.error().message, "invalid command call");
  }
}

}  // namespace
}  // namespace doskel::app
