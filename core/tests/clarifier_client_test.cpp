/*
 * Covers the clarifier's transport from the bottom up: the HTTP post, the parsing of typed
 * answers, the breaker that stops asking after trouble, and clarifier_call, which joins them and
 * records an event. A local service replays scripted replies, and breaker times run on a clock
 * moved by hand, so no test waits for a breaker to close. The error kind links the layers: the
 * post turns a status into a kind, and the breaker uses that kind to decide whether to open and
 * for how long.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/clarify/clarifier.hpp"
#include "core/clarify/clarifier_answer.hpp"
#include "core/clarify/clarifier_call.hpp"
#include "core/clarify/clarifier_post.hpp"
#include "core/llm/http_client.hpp"
#include "core/trace/debug_sink.hpp"
#include "support/clarifier_double.hpp"
#include "support/recording_recorder.hpp"

namespace doskel::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ClarifierDouble;
using K = ClarifyError::Kind;

// Short form for the tables below; a kind without detail text leaves the detail empty.
ClarifyError E(K kind, std::string detail = {}) { return {kind, std::move(detail)}; }

// The keys are out of order here, but nlohmann::json keeps object keys sorted, so the body goes
// out as model, questions, state.
const nlohmann::json kQuestions = {
    {"state", {{"request", "a timer"}}}, {"model", "m"}, {"questions", nlohmann::json::object()}};

// Builds a new Clarifier for each call, so no breaker state passes from one post to the next.
std::expected<nlohmann::json, ClarifyError> post(const std::string& endpoint,
                                                 milliseconds timeout = seconds(5)) {
  Clarifier handle(endpoint, "secret-key", "m");
  return clarifier_post(*llm::shared_http_client(), handle, kQuestions, timeout);
}

// A monotonic clock the test moves by hand.
struct HandClock {
  // Shared with the functions that clock() returns, so advance() also moves time for a Clarifier
  // that already holds one. They keep the counter alive and do not point back to this struct.
  std::shared_ptr<std::atomic<long>> seconds_passed = std::make_shared<std::atomic<long>>(0);
  MonotonicInstant start = std::chrono::steady_clock::now();
  Clarifier::Clock clock() const {
    return [s = seconds_passed, start = start] { return start + std::chrono::seconds(s->load()); };
  }
  void advance(long by) { *seconds_passed += by; }
  MonotonicInstant now() const { return start + std::chrono::seconds(seconds_passed->load()); }
};

TEST(ClarifierPost, PostsACompactSortedQuestionSetWithTheBearerKey) {
  // Trailing slashes on the endpoint must not end up doubled in the request path.
  for (const char* tail : {"", "/", "//"}) {
    ClarifierDouble service;
    service.reply(200, R"({"answers":{}})");
    const auto body = post(service.endpoint() + tail);
    ASSERT_TRUE(body) << tail;
    EXPECT_EQ(*body, nlohmann::json::parse(R"({"answers":{}})"));
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/v1/systemone") << tail;
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret-key");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // Compared as text and not as parsed JSON, which fixes both the key order and the lack of
    // spaces.
    EXPECT_EQ(seen[0].body, R"({"model":"m","questions":{},"state":{"request":"a timer"}})");
  }
  for (const char* endpoint : {"http://h:1", "http://h:1/", "http://h:1//"})
    EXPECT_EQ(clarifier_url(endpoint), "http://h:1/v1/systemone");
}

TEST(ClarifierPost, StatusesMapToTheKindsTheBreakerTellsApart) {
  const std::string long_text(1000, 'x');
  // Only 200 counts as an answer: 201 is a failure even with a well-formed body. The detail text
  // comes from "detail" when that is a string, or from its "message" when that is one; otherwise
  // the raw body is used, as with the numeric message 7. Text is cut to 300 characters after the
  // status. Busy replies carry no detail.
  const struct {
    int status;
    std::string body;
    std::optional<ClarifyError> expected;  // none: an answer
  } cases[] = {
      {422, R"({"detail":{"message":"bad"}})", E(K::Rejected, "422: bad")},
      {422, R"({"detail":"bad"})", E(K::Rejected, "422: bad")},
      {400, long_text, E(K::Rejected, "400: " + long_text.substr(0, 300))},
      {201, R"({"answers":{}})", E(K::Failed, R"(201: {"answers":{}})")},
      {404, "not here", E(K::Failed, "404: not here")},
      {500, R"({"detail":{"message":7}})", E(K::Failed, R"(500: {"detail":{"message":7}})")},
      {402, R"({"detail":"no credit"})", E(K::AccountRefused, "402: no credit")},
      {401, "", E(K::AccountRefused, "401: ")},
      {429, "slow down", E(K::Busy)},
      {529, "overloaded", E(K::Busy)},
      {200, R"({"answers":{}})", std::nullopt},
  };
  ClarifierDouble service;
  // All replies are queued first and used up in order, one for each post in the second loop.
  for (const auto& c : cases) service.reply(c.status, c.body);
  for (const auto& c : cases) {
    const auto got = post(service.endpoint());
    // An unexpected success turns into an empty optional, so the comparison fails cleanly instead
    // of calling error() on a result that holds a value.
    if (c.expected)
      EXPECT_EQ(got.has_value() ? std::optional<ClarifyError>() : got.error(), c.expected) << c.status;
    else
      EXPECT_TRUE(got.has_value()) << c.status;
  }
  // Multi-byte characters are counted as characters, not bytes.
  service.reply(500, std::string(400, 'a') + "\xc3\xa9");
  // 299 letters and two accented characters make 301 characters, so the cut drops only the last
  // one and leaves the other whole.
  service.reply(500, std::string(299, 'a') + "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(post(service.endpoint()).error().detail, "500: " + std::string(300, 'a'));
  EXPECT_EQ(post(service.endpoint()).error().detail, "500: " + std::string(299, 'a') + "\xc3\xa9");
}

TEST(ClarifierPost, TransportFailuresAndTheWholeExchangeTimeOut) {
  ClarifierDouble service;
  // The reply is held back for 3 seconds against a limit of 200 milliseconds. The elapsed time is
  // checked as well, so the call must give up by itself and not wait for the late reply.
  service.reply({200, R"({"answers":{}})", "application/json", seconds(3)});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(post(service.endpoint(), milliseconds(200)).error(), E(K::Timeout));
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(3));

  service.reply({200, "", "application/json", milliseconds(0), true});
  EXPECT_EQ(post(service.endpoint()).error().kind, K::Failed);

  service.reply(200, "this is not json");
  // The status is 200 here, so the failure comes from reading the body, and the detail must say
  // so.
  const auto unreadable = post(service.endpoint());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().detail.starts_with("unreadable answer: ")) << unreadable.error().detail;

  // Nobody listens on port 1.
  EXPECT_EQ(post("http://127.0.0.1:1").error().kind, K::Failed);
}

TEST(ClarifierPost, TheKeyGoesOnlyOverHttpsOrToThisComputer) {
  // Plain http is refused for a private network address too; only this computer is exempt. The
  // refusal is a Failed error with a fixed text.
  for (const char* endpoint : {"http://clarify.example", "http://10.0.0.1:8080/", "ftp://clarify.example"}) {
    EXPECT_EQ(post(endpoint).error(), E(K::Failed, "the prompt clarifier's address must use https"))
        << endpoint;
  }
  ClarifierDouble service;
  service.reply(200, R"({"answers":{}})");
  // Takes the colon and port from the service's address, so the same service can be reached under
  // the name localhost.
  const std::string port = service.endpoint().substr(service.endpoint().rfind(':'));
  EXPECT_TRUE(post("http://localhost" + port));
}

TEST(ClarifierAnswer, ReadsTypedAnswersAndRefusesWrongTypes) {
  // Optional members are left out on purpose: a missing model reads as "", a missing confidence as
  // 0 and missing probabilities as an empty map. Unknown members are ignored.
  const auto answer = parse_clarifier_answer(nlohmann::json::parse(
      R"({"answers":{"kind":{"type":"choice","choice":"timer"},"generic":{"type":"noul","noul":0.25},
          "odd":{"type":"ranking","extra":1},"route":{"type":"choice","choice":"app","confidence":0.9,
          "probabilities":{"app":0.9,"form":0.1}}},"unknown":true})"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->model, "");
  EXPECT_EQ(choice_answer(*answer, "kind")->choice, "timer");
  EXPECT_EQ(choice_answer(*answer, "kind")->confidence, 0);
  EXPECT_TRUE(choice_answer(*answer, "kind")->probabilities.empty());
  EXPECT_EQ(noul_answer(*answer, "generic")->noul, 0.25);
  // An answer of an unknown type is kept as Other and does not spoil the rest. Asking for an
  // answer as the wrong type gives a null pointer, so callers must check before using it.
  EXPECT_EQ(answer->answers.at("odd").type, Typed::Type::Other);
  EXPECT_EQ(choice_answer(*answer, "odd"), nullptr);
  EXPECT_EQ(choice_answer(*answer, "generic"), nullptr);
  EXPECT_EQ(choice_answer(*answer, "route")->probabilities.at("form"), 0.1);

  // Each of these makes the whole parse fail: no answers, not an object, a model that is not a
  // string, a confidence given as text, a noul without its number, an answer without a type, and a
  // probability given as text.
  for (const char* bad : {R"({"model":"m"})", R"([])", R"({"model":1,"answers":{}})",
                          R"({"answers":{"k":{"type":"choice","choice":"a","confidence":"0.9"}}})",
                          R"({"answers":{"k":{"type":"noul"}}})", R"({"answers":{"k":{"choice":"a"}}})",
                          R"({"answers":{"k":{"type":"choice","choice":"a","probabilities":{"a":"x"}}}})"})
    EXPECT_FALSE(parse_clarifier_answer(nlohmann::json::parse(bad))) << bad;
}

TEST(ClarifierBreaker, OpensAfterFailuresBusyAnswersRejectionsAndRefusals) {
  const ClarifyError T = E(K::Timeout);
  const ClarifyError F = E(K::Failed, "x");
  const ClarifyError B = E(K::Busy);
  HandClock clock;
  {
    Clarifier handle("https://c", "k", "m", clock.clock());
    // Three failures in a row open the breaker. The success in the middle resets the count, so the
    // two timeouts on either side never add up to three.
    for (const auto& outcome : std::vector<std::optional<ClarifyError>>{T, T, std::nullopt, T, T}) {
      EXPECT_FALSE(handle.breaker_record(outcome));
      EXPECT_FALSE(handle.breaker_is_open());
    }
    // The third timeout in a row opens the breaker for 300 seconds and sets the count back to 0.
    // Opening this way returns false.
    EXPECT_FALSE(handle.breaker_record(T));
    EXPECT_TRUE(handle.breaker_is_open());
    EXPECT_EQ(handle.breaker().open_until, clock.now() + seconds(300));
    EXPECT_EQ(handle.breaker().failures, 0u);
    // The end time itself is already closed: open at 299 seconds, closed at 300.
    clock.advance(299);
    EXPECT_TRUE(handle.breaker_is_open());
    clock.advance(1);
    EXPECT_FALSE(handle.breaker_is_open());
  }
  {
    Clarifier handle("https://c", "k", "m", clock.clock());
    std::vector<bool> reported;
    // A busy answer opens the breaker at once, and repeats lengthen the pause from 60 to 300 to
    // 900 seconds, where it stays. The clock stands still here, so each pause is measured from the
    // same moment. Only the fourth answer in the row returns true.
    for (long expected : {60, 300, 900, 900}) {
      reported.push_back(handle.breaker_record(B));
      EXPECT_EQ(handle.breaker().open_until, clock.now() + seconds(expected));
    }
    EXPECT_EQ(reported, (std::vector<bool>{false, false, false, true}));
  }
  {
    // Neither kind resets the other's count.
    Clarifier handle("https://c", "k", "m", clock.clock());
    // Traces two separate counts. The first timeout is one failure and the busy answer opens for
    // 60 seconds. The second timeout makes two failures, too few to change that. The Failed error
    // is the third, as it shares a count with timeouts, and moves the end to 300. The last busy
    // answer is the second of its kind, whose step is also 300.
    handle.breaker_record(T);
    handle.breaker_record(B);
    handle.breaker_record(T);
    EXPECT_EQ(handle.breaker().open_until, clock.now() + seconds(60));
    handle.breaker_record(F);
    EXPECT_EQ(handle.breaker().open_until, clock.now() + seconds(300));
    handle.breaker_record(B);
    EXPECT_EQ(handle.breaker().open_until, clock.now() + seconds(300));
  }
  {
    Clarifier handle("https://c", "k", "m", clock.clock());
    // A rejection opens the breaker for 900 seconds on its first occurrence, with no count needed,
    // and returns true.
    EXPECT_TRUE(handle.breaker_record(E(K::Rejected, "422: bad")));
    EXPECT_EQ(handle.breaker().open_until, clock.now() + seconds(900));
    // A refused account returns true only the first time. It has no end time that the clock could
    // reach: after 10000 seconds the breaker is still open, and only a recorded success closes it.
    EXPECT_TRUE(handle.breaker_record(E(K::AccountRefused, "401: no")));
    EXPECT_FALSE(handle.breaker_record(E(K::AccountRefused, "401: no")));
    clock.advance(10000);
    EXPECT_TRUE(handle.breaker_is_open());  // refused until a success
    handle.breaker_record(std::nullopt);
    EXPECT_FALSE(handle.breaker_is_open());
  }
}

TEST(ClarifierCall, AnOpenBreakerSendsNothingButStillLeavesItsEvent) {
  const auto recorder = testing::RecordingRecorder::install();
  // Static so that the hook can use it without a capture and it outlives the test body. The flag
  // below is static too, so the hook is installed once per process even if the test is repeated,
  // which is why the counter is set back to 0 afterwards.
  static std::atomic<int> observed{0};
  static const bool hooked = install_clarifier_log_hook(
      [](const std::string&, const std::string&, const std::string&, const nlohmann::json&) { ++observed; });
  ASSERT_TRUE(hooked);
  observed = 0;

  ClarifierDouble service;
  service.reply(429, "slow down");
  HandClock clock;
  Clarifier handle(service.endpoint(), "k", "kesto-small", clock.clock());
  // Starts each call with a fresh event, so fields from one call cannot show up in the next.
  const auto ask = [&] {
    nlohmann::json event = {{"for", "coach"}};
    return clarifier_call({handle, *llm::shared_http_client(), kQuestions, "coach", seconds(5), event});
  };
  EXPECT_FALSE(ask());
  EXPECT_EQ(observed, 1);
  // The busy reply has opened the breaker, so this call reaches neither the service nor the log
  // hook, and both counts stay at 1.
  EXPECT_FALSE(ask());
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(service.requests().size(), 1u);

  const auto events = recorder->named("clarifier");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].value["path"], "fallback");
  EXPECT_EQ(events[0].value["why"], "busy (rate limited or overloaded)");
  EXPECT_EQ(events[0].value["sent"], kQuestions);
  EXPECT_TRUE(events[0].value["ms"].is_number_integer());
  // Compared as a whole: a call that was not sent has no "sent" and no "ms", only the reason.
  EXPECT_EQ(events[1].value, nlohmann::json::parse(
                                 R"({"for":"coach","path":"fallback",
                                     "why":"not asked: the breaker is open after failures"})"));
  // A first busy answer leaves an event but no report.
  EXPECT_TRUE(recorder->reports.empty());

  // A rejection is reported with the model's name; an unreadable answer is a failure.
  clock.advance(60);
  service.reply(422, R"({"detail":"bad"})");
  EXPECT_FALSE(ask());
  ASSERT_EQ(recorder->reports.size(), 1u);
  EXPECT_EQ(recorder->reports[0].kind, "clarifier");
  EXPECT_EQ(recorder->reports[0].message,
            "The prompt clarifier (kesto-small) the request was rejected: 422: bad");

  // Passes the 900 seconds that the rejection opened the breaker for; otherwise the next call
  // would not be sent.
  clock.advance(900);
  // Valid JSON with status 200 but no answers. It is counted as a failure, and the event keeps the
  // body as received so that the cause can be seen.
  service.reply(200, R"({"model":"k2"})");
  EXPECT_FALSE(ask());
  const auto last = recorder->named("clarifier").back().value;
  EXPECT_EQ(last["answer"], nlohmann::json::parse(R"({"model":"k2"})"));
  EXPECT_TRUE(last["why"].get<std::string>().starts_with("failed: unreadable answer: ")) << last["why"];
  EXPECT_EQ(handle.breaker().failures, 1u);

  // One failure does not open the breaker, so this call goes out without moving the clock. Its
  // success sets the failure count back to 0, and the model reported is the one named in the
  // reply, not the one the handle was given.
  service.answer(nlohmann::json::object(), "k2");
  const auto answered = ask();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->model, "k2");
  EXPECT_EQ(recorder->named("clarifier").back().value["path"], "kesto");
  EXPECT_EQ(recorder->named("clarifier").back().value["model"], "k2");
  EXPECT_EQ(handle.breaker().failures, 0u);
}

// These texts end up in the "why" of clarifier events and in reports, so the call test above
// depends on the same wording.
TEST(ClarifyErrorText, NamesEachKind) {
  EXPECT_EQ(format_clarify_error(E(K::Timeout)), "no answer in time");
  EXPECT_EQ(format_clarify_error(E(K::Failed, "x")), "failed: x");
  EXPECT_EQ(format_clarify_error(E(K::Busy)), "busy (rate limited or overloaded)");
  EXPECT_EQ(format_clarify_error(E(K::AccountRefused, "402: y")), "the account is refused: 402: y");
  EXPECT_EQ(format_clarify_error(E(K::Rejected, "422: z")), "the request was rejected: 422: z");
}

}  // namespace
}  // namespace doskel::core
