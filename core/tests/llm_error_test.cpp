/*
 * Checks how failures of a provider are put into words for the user. The first test feeds status
 * codes and bodies through the response check, the second goes straight to the busy sentence and
 * its waiting time, and the last covers error events inside a stream and the clarifier's errors.
 * The tables share one busy prefix, which each expected text completes with a wait and a full
 * stop.
 */
#include "core/llm/llm_error.hpp"

#include <gtest/gtest.h>

namespace doskel::core::llm {
namespace {

constexpr const char* kBusy =
    "The model is very busy right now and couldn't take your request. Please try again in ";

TEST(Error, ErrorAnswersBecomeTheirTexts) {
  // A success status gives no error whatever the body holds.
  EXPECT_FALSE(llm_check_response(200, "ignored").has_value());
  EXPECT_FALSE(llm_check_response(201, "").has_value());

  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  const std::string page = "<html>" + std::string(600, 'x') + "</html>";
  // The rows cover the choice of text: a message found in JSON or a short plain body follows the
  // status number, while an HTML page or a blank body gives way to the status and its standard
  // name. Status 520 has no such name, so the number stands alone.
  const Case cases[] = {
      {400, R"({"error":{"message":"bad model"}})", "400 bad model"},
      {400, R"({"error":"bad model"})", "400 bad model"},
      {400, R"({"message":"bad model"})", "400 bad model"},
      {400, R"({"error":{"message":5},"message":"bad model"})", "400 bad model"},
      {500, page, "The provider answered 500 (Internal Server Error)."},
      {500, "", "The provider answered 500 (Internal Server Error)."},
      {502, "<html>\r\n<head><title>502 Bad Gateway</title></head></html>",
       "The provider answered 502 (Bad Gateway)."},
      {520, " \r\n", "The provider answered 520."},
      {404, "<!DOCTYPE html><p>nothing here", "The provider answered 404 (Not Found)."},
      {400, "model not found", "400 model not found"},
      {413, "", "The provider answered 413 (Payload Too Large)."},
      {402, R"({"error":{"type":"payment","message":"pay up"}})", "402 pay up"},
      {429, R"({"error":{"message":"slow down"}})", "429 slow down"},
      {503, "<html>down</html>", std::string(kBusy) + "a few seconds."},
      {529, R"({"error":{"message":"Overloaded"}})", std::string(kBusy) + "a few seconds."},
      {429, R"({"error":{"message":"Model at capacity, retry after 12s"}})",
       std::string(kBusy) + "about 12 seconds."},
  };
  for (const auto& c : cases) {
    const auto error = llm_check_response(c.status, c.body);
    ASSERT_TRUE(error.has_value()) << c.body;
    EXPECT_EQ(error->message, c.text);
    // This includes the 402 row of type "payment": the status alone does not mean the credit is
    // used up.
    EXPECT_FALSE(error->is_out_of_credit());
  }

  const auto credit =
      llm_check_response(402, R"({"error":{"type":"insufficient_credit","message":"No credit left."}})");
  ASSERT_TRUE(credit.has_value());
  EXPECT_TRUE(credit->is_out_of_credit());
  // Here the provider's message stands without the "402" that the other 402 answer carries in
  // front.
  EXPECT_EQ(credit->message, "No credit left.");
  EXPECT_EQ(credit->debug_text(), "OutOfCredit(No credit left.)");
}

TEST(Error, BusySentenceReadsTheWaitAfterTheLastAfter) {
  struct Case {
    std::uint16_t status;
    const char* message;
    std::optional<std::string> wait;
  };
  // With two waits in the message the last one counts, so "after 3s, after 7s" gives 7. The
  // 25-digit number fits no 64-bit integer and falls back to "a few seconds". A 429 needs the
  // exact lower-case wording to count as busy, whereas a 503 counts with any message.
  const Case cases[] = {
      {429, "at capacity, retry after 12s", "about 12 seconds"},
      {429, "at capacity, retry after 1 second", "about a second"},
      {429, "at capacity, retry after 0s", "about 0 seconds"},
      {429, "ttft_admission_refused", "a few seconds"},
      {429, "ttft_admission_refused after 3s, after 7s", "about 7 seconds"},
      {429, "at capacity after 1234567890123456789012345s", "a few seconds"},
      {429, "At Capacity after 3s", std::nullopt},
      {429, "too many requests", std::nullopt},
      {503, "anything", "a few seconds"},
      {500, "at capacity", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto text = format_busy_message(c.status, c.message);
    if (!c.wait) {
      EXPECT_FALSE(text.has_value()) << c.message;
    } else {
      EXPECT_EQ(text, std::string(kBusy) + *c.wait + ".") << c.message;
    }
  }
}

TEST(Error, ErrorEventsAndClarifierTexts) {
  EXPECT_EQ(error_event_message("own", nlohmann::json::object()), "own");
  EXPECT_EQ(error_event_message(std::nullopt, nlohmann::json::parse(R"({"error":{"message":"inner"}})")),
            "inner");
  // A flat string under "error" is not picked up from an event, although the response check above
  // accepts that shape in a body.
  EXPECT_EQ(error_event_message(std::nullopt, nlohmann::json::parse(R"({"error":"flat"})")), std::nullopt);
  EXPECT_EQ(format_clarify_error({ClarifyError::Kind::Timeout, ""}), "no answer in time");
  EXPECT_EQ(format_clarify_error({ClarifyError::Kind::Rejected, "bad"}), "the request was rejected: bad");
  EXPECT_EQ(format_clarify_error({ClarifyError::Kind::Busy, ""}), "busy (rate limited or overloaded)");
}

}  // namespace
}  // namespace doskel::core::llm
