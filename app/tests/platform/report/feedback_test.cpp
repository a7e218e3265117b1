/*
 * Checks send_feedback against a local HTTP double and against ports that fail in a chosen way.
 * Bad input is refused before anything is sent. Otherwise the trimmed message and the stars go out
 * as JSON, with a bearer header when there is a token. Error cases pin the sentence shown to the
 * person, whether the cause is the server's answer or the transport.
 */
#include "app/platform/report/feedback.hpp"
#include "app/platform/settings/build_settings.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/tests/support/http_double.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using testing::HttpDouble;

TEST(Feedback, RefusesOutOfRangeStarsAndEmptyFeedbackWithoutAsking) {
  HttpDouble server;
  struct Case {
    std::int64_t stars;
    std::string message, error;
  };
  // Zero stars means none were picked and is refused only without a message; the no-break space
  // U+00A0 is trimmed like other blanks, so this text counts as empty.
  for (const Case& c : {Case{6, "great", "Stars are 1 to 5."}, Case{-1, "great", "Stars are 1 to 5."},
                        Case{0, " \n\t\u00a0 ", "Pick some stars or write a few words first."}}) {
    const auto answer = send_feedback(server.url(), "", c.stars, c.message);
    ASSERT_FALSE(answer) << c.stars;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Feedback, SendsTheTrimmedMessageAndStars) {
  HttpDouble server;
  server.answer("POST /v1/feedback", 201, "");
  // The two trailing slashes must be dropped, since the path seen below is exactly /v1/feedback.
  ASSERT_TRUE(send_feedback(server.url() + "//", "session", 0, "  nice app \n"));
  ASSERT_TRUE(send_feedback(server.url(), "", 5, ""));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/feedback");
  // nlohmann::json keeps object keys sorted, so the body can be compared as text.
  EXPECT_EQ(seen[0].body, R"({"app_version":")" + std::string(kVersion) +
                              R"(","message":"nice app","os":"linux x86_64","stars":0})");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer session");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
  EXPECT_FALSE(seen[1].headers.contains("authorization"));
  EXPECT_EQ(json::parse(seen[1].body)["stars"], 5);
}

TEST(Feedback, TellsThePersonWhatTheServerSaid) {
  HttpDouble server;
  struct Case {
    int status;
    std::string body, error;
  };
  // The words of the 500 answer are passed on trimmed, while a blank body falls back to the status
  // line. The 404 shows its status even though its body has text.
  for (const Case& c :
       {Case{500, "  the queue is full \n", "Could not send the feedback: the queue is full"},
        Case{404, "no such page", "Could not send the feedback (the server said 404 Not Found)."},
        Case{500, " ", "Could not send the feedback (the server said 500 Internal Server Error)."},
        Case{599, "", "Could not send the feedback (the server said 599 <unknown status code>)."}}) {
    server.answer("POST /v1/feedback", c.status, c.body, "text/plain");
    const auto answer = send_feedback(server.url(), "", 3, "hi");
    ASSERT_FALSE(answer) << c.status;
    EXPECT_EQ(answer.error(), c.error);
  }

  // A refused token is dropped once; the second answer counts.
  server.on("POST /v1/feedback", [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.has_header("Authorization") ? 401 : 200;
  });
  const std::size_t before = server.requests().size();
  EXPECT_TRUE(send_feedback(server.url(), "stale", 4, "hi"));
  // One request with the stale token, answered 401, and one without it, answered 200.
  EXPECT_EQ(server.requests().size(), before + 2);

  const auto gone = send_feedback("http://127.0.0.1:9", "", 4, "hi");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message.starts_with("Could not send the feedback: ")) << gone.error();
  EXPECT_GT(gone.error().message.size(), std::string("Could not send the feedback: ").size());
}

// A loopback port that takes connections and closes each at once, or one
// that nobody listens on.
struct LoopbackPort {
  explicit LoopbackPort(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The address was bound with port 0, so the system chose a free port and getsockname reads it
    // back.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    // Closing before listen leaves a port that refuses connections.
    if (!listening) {
      ::close(fd);
      fd = -1;
      return;
    }
    ::listen(fd, 4);
    closer = std::thread([this] {
      for (;;) {
        const int peer = ::accept(fd, nullptr, nullptr);
        // Accept fails once the destructor shuts the socket down, which ends the thread.
        if (peer < 0) return;
        ::close(peer);
      }
    });
  }
  ~LoopbackPort() {
    // On Linux, shutdown wakes the blocked accept. The descriptor is closed only after the join,
    // so its number cannot be reused while the thread still works with it.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (closer.joinable()) closer.join();
    if (fd >= 0) ::close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  // Stays -1 when nobody listens, which tells the destructor that there is nothing to shut down or
  // close.
  int fd = -1;
  std::uint16_t port = 0;
  std::thread closer;
};

TEST(Feedback, TransportFailuresAreToldInPlainWords) {
  const LoopbackPort nobody(false);
  const LoopbackPort cuts(true);
  struct Case {
    std::string server, error;
  };
  for (const Case& c :
       {Case{nobody.url(), "Could not send the feedback: the server could not be reached"},
        Case{cuts.url(), "Could not send the feedback: the connection to the server broke off"},
        Case{"", "Could not send the feedback: the server address is not valid"}}) {
    const auto answer = send_feedback(c.server, "", 3, "hi");
    ASSERT_FALSE(answer) << c.server;
    EXPECT_EQ(answer.error(), c.error);
  }
}

}  // namespace
}  // namespace doskel::app
