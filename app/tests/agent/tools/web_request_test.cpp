#include "app/agent/tools/exec/web_request.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

namespace doskel::app::tools {
namespace {

using namespace std::chrono_literals;

// A real HTTP server on loopback; `host` names how requests address it.
class Server {
 public:
  explicit Server(std::string host = "127.0.0.1") : host_(std::move(host)) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& http() { return server_; }
  std::string url(const std::string& path = "/") const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
  }

 private:
  std::string host_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

Result<ojson> get(WebClient& client, const std::string& url, std::string method = "GET",
                  std::optional<nlohmann::json> headers = std::nullopt, bool base64 = false) {
  return exec_http_request(client, {url, std::move(method), std::move(headers), std::nullopt, base64});
}

TEST(WebRequest, SendsStringHeadersAndAnswersAnyStatus) {
  Server server;
  WebClient client;
  std::string accept, count, agent, encoding;
  server.http().Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
    accept = req.get_header_value("Accept");
    count = req.get_header_value("X-Count");
    agent = req.get_header_value("User-Agent");
    encoding = req.get_header_value("Accept-Encoding");
    res.status = 404;
    res.set_header("Set-Cookie", "a=1");
    res.set_header("Set-Cookie", "b=2");
    res.set_header("X-High", "caf\xC3\xA9");
    res.set_content("missing", "text/plain");
  });
  const auto answer =
      get(client, server.url("/h"), "GET", nlohmann::json{{"Accept", "text/x"}, {"X-Count", 3}});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(accept, "text/x");
  EXPECT_EQ(count, "");
  EXPECT_EQ(agent, "Brisel/0.9.3");
  EXPECT_EQ(encoding, "");
  EXPECT_EQ((*answer)["status"], 404);
  EXPECT_EQ((*answer)["body"], "missing");
  EXPECT_EQ((*answer)["headers"]["set-cookie"], "b=2");
  EXPECT_FALSE((*answer)["headers"].contains("x-high"));
  EXPECT_EQ((*answer)["headers"]["content-type"], "text/plain");
}

TEST(WebRequest, SendsTheMethodAndBodyAndKeepsBytesInBase64) {
  Server server;
  WebClient client;
  std::string seen;
  server.http().Put("/p", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.method + " " + req.body + " [" + req.get_header_value("Content-Type") + "]";
    res.set_content(std::string("\xC3\x28", 2), "application/octet-stream");
  });
  const auto put = exec_http_request(client, {server.url("/p"), "PUT", std::nullopt, "payload", true});
  ASSERT_TRUE(put.has_value()) << put.error().message;
  EXPECT_EQ(seen, "PUT payload []");
  EXPECT_EQ((*put)["body"], "wyg=");
  EXPECT_EQ((*exec_http_request(client, {server.url("/p"), "PUT", std::nullopt, "", false}))["body"],
            "\uFFFD(");

  for (const char* bad : {"GE T", "", "GET\r\n"})
    EXPECT_EQ(get(client, server.url(), bad).error().message, "invalid HTTP method");
  const auto header = get(client, server.url(), "GET", nlohmann::json{{"X-Bad", "a\r\nInjected: 1"}});
  ASSERT_FALSE(header.has_value());
  EXPECT_TRUE(header.error().message.starts_with("builder error")) << header.error().message;
}

TEST(WebRequest, FollowsTenRedirectsOnTheSameOriginOnly) {
  Server server;
  Server other("localhost");
  WebClient client;
  server.http().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) return res.set_content("arrived", "text/plain");
    res.set_redirect("/r/" + std::to_string(left - 1));
  });
  other.http().Get(
      "/there", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.http().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/there"), 302);
  });

  const auto ten = get(client, server.url("/r/10"));
  ASSERT_TRUE(ten.has_value()) << ten.error().message;
  EXPECT_EQ((*ten)["status"], 200);
  EXPECT_EQ((*ten)["body"], "arrived");

  const auto eleven = get(client, server.url("/r/11"));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_TRUE(eleven.error().message.starts_with("error following redirect for url ("))
      << eleven.error().message;

  const auto away = get(client, server.url("/away"));
  ASSERT_TRUE(away.has_value()) << away.error().message;
  EXPECT_EQ((*away)["status"], 302);
  EXPECT_EQ((*away)["headers"]["location"], other.url("/there"));
}

TEST(WebRequest, BodiesOverTheLimitAreCountedNotKept) {
  Server server;
  WebClient client;
  server.http().Get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kMaxResponseBytes, 'x'), "application/octet-stream");
  });
  server.http().Get("/over", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kMaxResponseBytes + 1, 'x'), "application/octet-stream");
  });
  // Without a length the rest is drained and counted.
  server.http().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain",
                                     [sent = std::size_t(0)](std::size_t, httplib::DataSink& sink) mutable {
                                       const std::string block(1 << 20, 'y');
                                       if (sent == 25) {
                                         sink.done();
                                         return true;
                                       }
                                       ++sent;
                                       return sink.write(block.data(), block.size());
                                     });
  });

  const auto exact = get(client, server.url("/exact"));
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ((*exact)["body"].get<std::string>().size(), kMaxResponseBytes);
  EXPECT_EQ(get(client, server.url("/over")).error().message, "Response is too large (20971521 bytes).");
  EXPECT_EQ(get(client, server.url("/chunked")).error().message, "Response is too large (26214400 bytes).");
}

TEST(WebRequest, EndlessBodyEndsAtTheTimeLimitWithTheClientsText) {
  Server server;
  WebClientLimits limits;
  limits.request_timeout = 1500ms;
  WebClient client(limits);
  std::atomic<bool> stop{false};
  server.http().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
      const std::string block(64 << 10, 'z');
      return !stop && sink.write(block.data(), block.size());
    });
  });
  const auto answer = get(client, server.url("/endless"));
  stop = true;
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().message.starts_with("error decoding response body for url ("))
      << answer.error().message;
}

}  // namespace
}  // namespace doskel::app::tools
