// The model client's limits against a provider double on 127.0.0.1: a
// stream that goes silent ends with a clear text once the idle limit has
// passed, a trickle that keeps sending is never cut, a connection that is
// never accepted ends at the connect limit, and a stop still ends a held
// stream at once.
#include "core/llm/http_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/llm/stream_exchange.hpp"
#include "support/provider_double.hpp"

namespace doskel::core::llm {
namespace {

using doskel::testing::ProviderDouble;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Holds what one request came to: its result, the time spent inside the send call, and the bytes
// that arrived before it ended, which are kept on failure too.
struct Outcome {
  Result<void> result;
  milliseconds took;
  std::string body;
};

// Sends one small request and waits for it to end. The chunk handler writes into a local string by
// reference, which works because the send call returns before that string goes out of scope.
Outcome send_to(HttpClient& client, const std::string& url, std::stop_token stop = {}) {
  HttpRequest request;
  request.url = url;
  request.body = "{}";
  std::string body;
  HttpHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    body += chunk;
    // Returning true lets the transfer go on, so the limits or the stop token decide when it ends.
    return true;
  };
  // A steady clock keeps the measured time right even if the system time is changed during the
  // test.
  const auto start = Clock::now();
  auto result = client.send(request, stop, handlers);
  return {std::move(result), std::chrono::duration_cast<milliseconds>(Clock::now() - start), body};
}

// Builds an answer that sends its ping events, with the given gap between them, and then stays
// open without sending more. With the defaults a single event arrives before the silence.
ProviderDouble::Answer held_stream(std::chrono::milliseconds gap = milliseconds(0), int pieces = 1) {
  std::vector<std::string> parts(static_cast<std::size_t>(pieces), "event: ping\ndata: {}\n\n");
  auto answer = ProviderDouble::stream(parts);
  answer.gap = gap;
  answer.stall = true;
  return answer;
}

TEST(HttpClientLimits, ASilentStreamEndsAtTheIdleLimitWithAClearText) {
  ProviderDouble provider;
  provider.answer(held_stream());
  // The first value is the connect limit and the second the idle limit. The connection is made
  // quickly here, so the 400 milliseconds are what ends the request.
  HttpClient client({milliseconds(2000), milliseconds(400)});
  const auto outcome = send_to(client, provider.base_url() + "/v1/messages");

  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message,
            "The model sent nothing for 400 milliseconds, so the request was stopped. Try again.");
  EXPECT_NE(outcome.result.error().kind, ErrorKind::Cancelled);
  EXPECT_GE(outcome.took, milliseconds(400));
  // The upper bound is loose to allow for a slow machine, yet still shows that the request did not
  // hang.
  EXPECT_LT(outcome.took, milliseconds(3000));
  EXPECT_EQ(outcome.body, "event: ping\ndata: {}\n\n");
}

TEST(HttpClientLimits, AStreamThatKeepsSendingOutlastsTheIdleLimit) {
  ProviderDouble provider;
  auto answer = ProviderDouble::stream(std::vector<std::string>(8, "data: {}\n\n"));
  // Eight pieces have seven gaps of 150 milliseconds, about 1050 in all. Each gap is well under
  // the 400 limit while the whole stream is well over it, so a limit on total time would fail this
  // test.
  answer.gap = milliseconds(150);
  provider.answer(answer);
  HttpClient client({milliseconds(2000), milliseconds(400)});
  const auto outcome = send_to(client, provider.base_url() + "/v1/messages");

  ASSERT_TRUE(outcome.result) << outcome.result.error().message;
  EXPECT_GT(outcome.took, milliseconds(1000));
  EXPECT_EQ(outcome.body.size(), 8 * std::string("data: {}\n\n").size());
}

TEST(HttpClientLimits, AStopEndsAHeldStreamAtOnce) {
  ProviderDouble provider;
  provider.answer(held_stream());
  HttpClient client;
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(300));
    stop.request_stop();
  });
  const auto outcome = send_to(client, provider.base_url() + "/v1/messages", stop.get_token());
  // The join comes before the first assertion because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole process.
  stopper.join();

  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().kind, ErrorKind::Cancelled);
  // The stop is requested after about 300 milliseconds, which leaves roughly one second for the
  // client to notice it.
  EXPECT_LT(outcome.took, milliseconds(1300));
}

// A listener that takes the connection and never says a word, not even its
// status line.
class MuteListener {
 public:
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back. The
  // accept runs on its own thread because it blocks until a client connects.
  MuteListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    taker_ = std::thread([this] { taken_ = ::accept(listener_, nullptr, nullptr); });
  }
  // Shutting the listener down first wakes an accept that is still waiting, so the join cannot
  // hang when no client ever came. The accepted socket is read after the join, when the thread can
  // no longer write it.
  ~MuteListener() {
    ::shutdown(listener_, SHUT_RDWR);
    taker_.join();
    if (taken_ >= 0) ::close(taken_);
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/messages"; }

 private:
  int listener_ = -1;
  int taken_ = -1;
  int port_ = 0;
  std::thread taker_;
};

// Goes through the whole stream exchange rather than the bare client, to show that the idle
// message survives that layer when no status line was ever received.
TEST(HttpClientLimits, AProviderThatNeverAnswersEndsAtTheIdleLimitNotWithAStatus) {
  MuteListener provider;
  HttpClient client({milliseconds(2000), milliseconds(300)});
  HttpRequest request;
  request.url = provider.url();
  request.body = "{}";
  StreamExchange exchange;
  exchange.on_event = [](const SseEvent&, const nlohmann::json&) { return std::optional<Error>(); };
  const auto outcome = run_stream_exchange(client, request, 1, {}, exchange);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message,
            "The model sent nothing for 300 milliseconds, so the request was stopped. Try again.");
}

// A listening socket whose queue is full: the kernel leaves every further
// connection attempt unanswered, as an unreachable host does.
class UnansweredPort {
 public:
  // Listens with a backlog of zero and then starts more connections than the queue can hold. The
  // later attempt by the client under test therefore gets neither an acceptance nor a refusal.
  UnansweredPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Fill the queue; these are never accepted.
    for (int& filler : fillers_) {
      // The sockets do not block, otherwise a connect that finds the queue full would hold up the
      // constructor itself.
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Gives the kernel time to settle the filler connections, so the queue is full before the test
    // connects.
    std::this_thread::sleep_for(milliseconds(100));
  }
  ~UnansweredPort() {
    for (int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[4] = {-1, -1, -1, -1};
  int port_ = 0;
};

TEST(HttpClientLimits, AConnectionNeverAcceptedEndsAtTheConnectLimit) {
  UnansweredPort port;
  // The idle limit is a full minute, so an end within five seconds can be put down to the 500
  // millisecond connect limit.
  HttpClient client({milliseconds(500), milliseconds(60000)});
  const auto outcome = send_to(client, "http://127.0.0.1:" + std::to_string(port.port()) + "/v1/messages");

  ASSERT_FALSE(outcome.result);
  EXPECT_TRUE(outcome.result.error().message.starts_with("The model's service could not be reached ("))
      << outcome.result.error().message;
  // Allows 50 milliseconds below the limit for differences in how the two sides measure time.
  EXPECT_GE(outcome.took, milliseconds(450));
  EXPECT_LT(outcome.took, milliseconds(5000));
}

TEST(HttpClientLimits, TransportFailuresSayWhatHappenedBeforeTheTechnicalText) {
  ProviderDouble provider;
  auto cut = ProviderDouble::stream({"data: {}\n\n"});
  // The double drops the connection after the first event. The service was reached in this case,
  // so the text says the connection broke off, unlike the refused connection below.
  cut.cut = true;
  provider.answer(cut);
  HttpClient client;
  const auto broke = send_to(client, provider.base_url() + "/v1/messages");
  ASSERT_FALSE(broke.result);
  EXPECT_TRUE(broke.result.error().message.starts_with("The connection to the model's service broke off ("))
      << broke.result.error().message;

  // Nothing listens on the discard port here: the connection is refused.
  const auto refused = send_to(client, "http://127.0.0.1:9/v1/messages");
  ASSERT_FALSE(refused.result);
  EXPECT_TRUE(refused.result.error().message.starts_with("The model's service could not be reached ("))
      << refused.result.error().message;
}

}  // namespace
}  // namespace doskel::core::llm
