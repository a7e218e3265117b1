// A compiled plug-in connector against real HTTP peers on 127.0.0.1: plain
// http on "localhost", and https with a certificate made here by openssl,
// its names resolved to 127.0.0.1 by the client's test seam. Covers the
// argument checks, the scheme and host rules, what an answer becomes, the
// size and time limits, redirects, error answers with hidden passwords, the
// connection test and the text of the approval card.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/text/utf8.hpp"
#include "core/connectors/plugin/connector.hpp"
#include "temp_dir.hpp"

namespace doskel::core::connectors::plugin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One manifest serves both fixtures: `localhost` is listed for the plain http peer, the other two
// hosts for the https peer. The `base_url` field lets each test aim the same tools at another
// address, and `fetch` and `first` take the route as an argument, so a new kind of answer needs
// only a new route in Peer. Tools are called by the id and their name, as in `wx_echo`.
constexpr const char* kManifest = R"(id = "wx"
name = "Weather"
description = "Forecasts."
guide = "Use it."
allowed_hosts = ["localhost", "*.example.com", "api.wx.test"]

[[fields]]
key = "base_url"
label = "Server"

[[fields]]
key = "api_key"
label = "Key"
kind = "password"

[[tools]]
name = "echo"
title = "Echo"
description = "Sends it back."
access = "change"
params = [{ name = "q", required = true }, { name = "n", type = "integer" }, { name = "x", type = "number" },
          { name = "kind", enum = ["a", "b"] }, { name = "on", type = "boolean" }]

[tools.http]
method = "post"
url = "{{base_url}}/echo/{{args.q}}?fixed=1"
query = { q = "{{args.q}}", n = "{{args.n}}" }
headers = { X-Key = "{{api_key}}", X-Kind = "{{args.kind}}" }
body = { n = "{{args.n}}", q = "{{args.q}}", on = "{{args.on}}" }

[[tools]]
name = "fetch"
title = "Fetch"
description = "Gets a route."
params = [{ name = "route", required = true }]
http = { url = "{{base_url}}/{{args.route}}", headers = { X-Key = "{{api_key}}" } }

[[tools]]
name = "first"
title = "First item"
description = "Gets the first item."
params = [{ name = "route", required = true }]
http = { url = "{{base_url}}/{{args.route}}", result_path = "items.0" }

[[tools]]
name = "bare"
title = "Bare"
description = "No parameters."
http = { url = "{{base_url}}/status", headers = { X-Line = "{{api_key}}" } }
)";

// Routes shared by the http and the https peer.
class Peer {
 public:
  // The server comes in through its base class, so an SSLServer gets the same routes. The routes
  // are set before listening begins, and the constructor returns only once the server runs, so a
  // test can call it at once.
  explicit Peer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    server_->Post(R"(/echo/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      // The handler sends back what arrived, so a test can inspect the request through the answer.
      // X-Kind is reported by presence, because reading the value of an absent header gives an
      // empty string and would hide the difference.
      json seen = {{"method", req.method},
                   {"target", req.target},
                   {"agent", req.get_header_value("User-Agent")},
                   {"key", req.get_header_value("X-Key")},
                   {"has_kind", req.has_header("X-Kind")},
                   {"type", req.get_header_value("Content-Type")},
                   {"body", req.body}};
      res.set_content(seen.dump(), "application/json");
    });
    server_->Get("/status", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_->Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("plain words", "text/plain");
    });
    server_->Get("/array", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("[1,2]", "application/json");
    });
    server_->Get("/deep", [](const httplib::Request&, httplib::Response& res) {
      // This is valid JSON, 100,000 arrays deep and 200,000 bytes long.
      res.set_content(std::string(100'000, '[') + std::string(100'000, ']'), "application/json");
    });
    server_->Get("/items_full", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"items":[{"a":1},{"a":2}]})", "application/json");
    });
    server_->Get("/items_empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"items":[]})", "application/json");
    });
    server_->Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      // Exactly at the limit, to pair with `/over`: the first must pass and the second must fail.
      res.set_content(std::string(kMaxAnswerBytes, 'a'), "text/plain");
    });
    server_->Get("/over", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kMaxAnswerBytes + 5000, 'a'), "text/plain");
    });
    server_->Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/visited");
    });
    server_->Get("/visited", [this](const httplib::Request&, httplib::Response& res) {
      visited = true;
      res.set_content("{}", "application/json");
    });
    server_->Get("/missing", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 404;
      // The key from the request is echoed on purpose, so a test can see whether it is hidden. The
      // newline and tab test the clean-up of whitespace, and the 400 extra characters make the
      // text long enough to be cut.
      res.set_content(
          "<html>\n<body>\tNo " + req.get_header_value("X-Key") + " here " + std::string(400, 'x'),
          "text/html");
    });
    // Holds the answer back for up to 10 seconds. The predicate covers spurious wake-ups and also
    // a `stopping_` that was set before the wait began.
    server_->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, 10s, [this] { return stopping_; });
      res.set_content("{}", "application/json");
    });
    // Binding happens before the thread starts, so the port chosen by the system is known by the
    // time anyone asks for it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  // The flag is set and the waiters are woken before the server is stopped. In the other order, a
  // `/slow` handler still waiting could hold up the shutdown for the rest of its 10 seconds.
  ~Peer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  // Written on a server thread and read by the test, hence atomic.
  std::atomic<bool> visited = false;

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

std::shared_ptr<const PluginConnector> record() {
  auto compiled = compile_plugin_manifest(kManifest, "h", PluginSource::User, "/c/wx/connector.toml");
  EXPECT_TRUE(compiled) << compiled.error();
  return std::make_shared<const PluginConnector>(std::move(*compiled));
}

class PluginRuntime : public ::testing::Test {
 protected:
  // The order of these members matters: `values_` reads the port of `http_`, so the peer has to be
  // built first. Each test gets a fresh fixture, so tests may change `values_` freely.
  Peer http_{std::make_unique<httplib::Server>()};
  HttpPluginConnector connector_{record(), std::make_shared<PluginHttpClient>()};
  ConnectorValues values_{{"base_url", "http://localhost:" + std::to_string(http_.port())},
                          {"api_key", "sk-secret-1234"}};

  Result<json> call(const std::string& tool, const json& args) const {
    return connector_.run_tool_call("wx_" + tool, values_, args);
  }
};

TEST_F(PluginRuntime, ArgumentsAreCheckedAgainstTheParameters) {
  // Unknown names are reported in key order, so `y` is named although `zz` is written first. The
  // type check looks at the JSON type and not at the value: 3.0 is refused as an integer, just
  // like "2". A null counts as absent, which makes it an error for the required `q`.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array(), "Tool arguments must be an object."},
      {json{{"q", "a"}, {"zz", 1}, {"y", 2}}, "Unknown argument `y`. This tool takes: q, n, x, kind, on."},
      {json{{"q", "a"}, {"n", 2.5}}, "Argument `n` must be a integer."},
      {json{{"q", "a"}, {"n", "2"}}, "Argument `n` must be a integer."},
      {json::parse(R"({"q": "a", "n": 3.0})"), "Argument `n` must be a integer."},
      {json{{"q", 1}}, "Argument `q` must be a string."},
      {json{{"q", "a"}, {"on", "true"}}, "Argument `on` must be a boolean."},
      {json{{"q", "a"}, {"kind", "c"}}, "Argument `kind` must be one of: a, b."},
      {json{{"n", 1}}, "Missing argument `q`."},
      {json{{"q", nullptr}}, "Missing argument `q`."},
  };
  for (const auto& [args, message] : cases) {
    auto result = call("echo", args);
    ASSERT_FALSE(result) << args;
    EXPECT_EQ(result.error().message, message);
  }
  auto none = call("bare", json{{"x", 1}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Unknown argument `x`. This tool takes: none.");
  EXPECT_EQ(call("nope", json::object()).error().message, "Unknown tool `wx_nope`.");
  EXPECT_TRUE(call("bare", nullptr)) << "null arguments count as an empty object";
  // A null for an optional parameter is accepted even when the parameter has an enum, since it is
  // treated as not given.
  EXPECT_TRUE(call("echo", json{{"q", "a"}, {"n", 2}, {"x", 2.5}, {"kind", nullptr}}));
}

TEST_F(PluginRuntime, SendsTheRenderedRequest) {
  auto result = call("echo", json{{"q", "a b/c"}, {"n", 3}, {"on", false}});
  ASSERT_TRUE(result) << result.error();
  const json& seen = *result;
  EXPECT_EQ(seen["method"], "POST");
  // The same value is encoded in two ways. In the path `a b/c` becomes `a%20b%2Fc`, so its slash
  // can't start a new segment; in the query the space becomes `+`. The query table is added after
  // the `fixed=1` already in the url, joined with `&` and in key order, so `n` precedes `q`.
  EXPECT_EQ(seen["target"], "/echo/a%20b%2Fc?fixed=1&n=3&q=a+b%2Fc");
  EXPECT_EQ(seen["agent"], "Brisel/0.9.3");
  EXPECT_EQ(seen["key"], "sk-secret-1234");
  EXPECT_EQ(seen["has_kind"], false) << "a header naming a missing argument is left out";
  EXPECT_EQ(seen["type"], "application/json");
  // A body value that is nothing but a placeholder keeps the type of its argument: 3 and false
  // arrive as a number and a boolean, not as text. The body was echoed as a string, so it has to
  // be parsed once more.
  EXPECT_EQ(json::parse(seen["body"].get<std::string>()), (json{{"n", 3}, {"on", false}, {"q", "a b/c"}}));
}

TEST_F(PluginRuntime, TurnsEachKindOfAnswerIntoAnObject) {
  // The result has to be an object, so other answers are wrapped: an empty 204 under `status`,
  // text under `text`, an array under `result`. With the result path `items.0`, the number picks
  // an array element, and `{"items":[{"a":1},{"a":2}]}` gives `{"a":1}`.
  const std::vector<std::tuple<std::string, std::string, json>> cases = {
      {"fetch", "status", json{{"status", 204}}},
      {"fetch", "text", json{{"text", "plain words"}}},
      {"fetch", "array", json{{"result", json::array({1, 2})}}},
      {"first", "items_full", json{{"a", 1}}},
  };
  for (const auto& [tool, route, expected] : cases) {
    auto result = call(tool, json{{"route", route}});
    ASSERT_TRUE(result) << route << ": " << result.error();
    EXPECT_EQ(*result, expected) << route;
  }
  // Written out, a value this deep would overflow the stack; it stays text.
  auto deep = call("fetch", json{{"route", "deep"}});
  ASSERT_TRUE(deep) << deep.error();
  // All 100,000 opening and 100,000 closing brackets are there, which is exactly the length to
  // which a longer text is cut below.
  EXPECT_EQ((*deep)["text"].get<std::string>().size(), 200'000u);
  EXPECT_FALSE(deep->dump().empty());

  // Two limits apply in turn: an answer of exactly `kMaxAnswerBytes` is still accepted, and its
  // text is then cut to 200,000 bytes.
  auto exact = call("fetch", json{{"route", "exact"}});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ((*exact)["text"].get<std::string>().size(), 200'000u) << "a text answer is cut for the model";

  // A path that leads nowhere gives the same error for an empty array as for an answer that isn't
  // JSON. The byte count for `over` is written out here, so it has to change along with
  // `kMaxAnswerBytes`.
  const std::vector<std::tuple<std::string, std::string, std::string>> failures = {
      {"first", "items_empty", "The answer has no `items.0`."},
      {"first", "text", "The answer has no `items.0`."},
      {"fetch", "over", "The answer is too large (2000001 bytes)."},
      {"fetch", "moved", "The server answered with a redirect (HTTP 302), which is not followed."},
  };
  for (const auto& [tool, route, message] : failures) {
    auto result = call(tool, json{{"route", route}});
    ASSERT_FALSE(result) << route;
    EXPECT_EQ(result.error().message, message);
  }
  EXPECT_FALSE(http_.visited) << "the Location of a redirect is not visited";
}

TEST_F(PluginRuntime, AnErrorAnswerShowsAnExcerptWithPasswordsHidden) {
  auto result = call("fetch", json{{"route", "missing"}});
  ASSERT_FALSE(result);
  const std::string prefix = "Weather answered HTTP 404: ";
  ASSERT_TRUE(result.error().message.starts_with(prefix)) << result.error();
  const std::string excerpt = result.error().message.substr(prefix.size());
  // The newline and the tab after the tags are gone, and the whole key is replaced by three
  // bullets, which don't reveal its length.
  EXPECT_TRUE(excerpt.starts_with("<html><body>No \u2022\u2022\u2022 here xxx")) << excerpt;
  EXPECT_EQ(excerpt.find("sk-secret"), std::string::npos);

  values_["api_key"] = "abc";
  result = call("fetch", json{{"route", "missing"}});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("No abc here"), std::string::npos) << "3 bytes are not hidden";
  // The prefix is plain ASCII, so its size equals its number of characters. With `abc` as the key
  // the cleaned answer has 24 + 400 = 424 characters, of which the excerpt keeps 300.
  EXPECT_EQ(utf8_length(result.error().message), prefix.size() + 300);

  // A line break would end the header early in HTTP/1.1 and turn the rest of the value into a line
  // of its own. The error names the header but does not repeat the value, which is a password.
  values_["api_key"] = "line\nbreak";
  result = call("bare", json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The value for header `X-Line` is not valid.");
}

TEST_F(PluginRuntime, OnlyHttpsLeavesThisComputerAndOnlyToListedHosts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://192.168.1.5:1", "192.168.1.5: only https is allowed (http only for this computer)."},
      {"ftp://localhost", "localhost: only https is allowed (http only for this computer)."},
      {"http://127.0.0.1:1",
       "127.0.0.1 is not one of the hosts this connector may call (localhost, *.example.com, api.wx.test). "
       "Check "
       "the server address in /connectors."},
      {"http://[::1]:1",
       "[::1] is not one of the hosts this connector may call (localhost, *.example.com, api.wx.test). Check "
       "the server address in /connectors."},
      {"https://EXAMPLE.COM.",
       "example.com is not one of the hosts this connector may call (localhost, *.example.com, api.wx.test). "
       "Check "
       "the server address in /connectors."},
      {"https://user:pw@api.wx.test", "The address must not contain a user name or password."},
      {"api.wx.test",
       "The address `api.wx.test/status` is not valid: relative URL without a base. Check the settings in "
       "/connectors."},
  };
  for (const auto& [base, message] : cases) {
    values_["base_url"] = base;
    auto result = call("fetch", json{{"route", "status"}});
    ASSERT_FALSE(result) << base;
    EXPECT_EQ(result.error().message, message);
  }
  // A setting without a value is rendered as nothing, so only `/status` remains of the url.
  values_.erase("base_url");
  values_["api_key"] = "x";
  EXPECT_EQ(
      call("fetch", json{{"route", "status"}}).error().message,
      "The address `/status` is not valid: relative URL without a base. Check the settings in /connectors.");
}

// A bare TCP listener on 127.0.0.1 that keeps the request line of each
// request exactly as it arrived and answers "{}".
class RequestLineListener {
 public:
  // The zeroed address asks for port 0, which lets the system pick a free one, and getsockname
  // then tells which. The socket already listens when the thread starts, so an early connection
  // waits in the queue.
  RequestLineListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // On Linux the shutdown makes a blocked accept4 fail, and that is what ends serve(). Closing the
  // descriptor alone would not wake it, and the join could wait forever.
  ~RequestLineListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string last_line() {
    std::lock_guard hold(lock_);
    return last_;
  }

 private:
  void serve() {
    for (;;) {
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      std::string got;
      char buffer[4096];
      // The head of a request may arrive in several pieces, so reading goes on until the blank
      // line that ends it. A GET has no body, so nothing is left to read after that.
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(peer, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, std::size_t(n));
      }
      {
        std::lock_guard hold(lock_);
        // Stored before the answer is written. Once the client has its answer, last_line() is sure
        // to return the line of that same request.
        last_ = got.substr(0, got.find("\r\n"));
      }
      // The length matches the two bytes of `{}`. Each connection serves a single request, and the
      // close header tells the client not to reuse it.
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
          "close\r\n\r\n{}";
      [[maybe_unused]] auto sent = ::write(peer, answer.data(), answer.size());
      ::close(peer);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::string last_;
};

TEST_F(PluginRuntime, AnArgumentOfDotsStaysOneSegmentOfThePath) {
  RequestLineListener listener;
  values_["base_url"] = "http://localhost:" + std::to_string(listener.port()) + "/api/v1";
  // Standard path handling resolves `.` and `..`, so `/api/v1/..` would turn into `/api/` and
  // leave the base path. A value made only of dots is therefore encoded in full. In `../admin`
  // encoding the slash is enough, as `..%2Fadmin` is one ordinary segment, and `a..b` and
  // `.hidden` need no change.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..", "GET /api/v1/%2E%2E HTTP/1.1"},     {".", "GET /api/v1/%2E HTTP/1.1"},
      {"...", "GET /api/v1/%2E%2E%2E HTTP/1.1"}, {"../admin", "GET /api/v1/..%2Fadmin HTTP/1.1"},
      {"a..b", "GET /api/v1/a..b HTTP/1.1"},     {".hidden", "GET /api/v1/.hidden HTTP/1.1"},
  };
  for (const auto& [route, line] : cases) {
    auto result = call("fetch", json{{"route", route}});
    ASSERT_TRUE(result) << route << ": " << result.error();
    EXPECT_EQ(listener.last_line(), line) << route;
  }
}

TEST_F(PluginRuntime, ASlowServerHitsTheTimeLimit) {
  // A client of its own with a total limit of 500 ms, far below the 10 seconds that `/slow` may
  // take.
  HttpPluginConnector hasty(record(), std::make_shared<PluginHttpClient>(PluginHttpOptions{.total = 500ms}));
  const auto start = std::chrono::steady_clock::now();
  auto result = hasty.run_tool_call("wx_fetch", values_, json{{"route", "slow"}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("The request failed: ")) << result.error();
  // The bound lies well between the limit of half a second and the 10 seconds of the route, so a
  // busy machine passes while an ignored limit fails.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(PluginRuntime, TheCallersStopAbandonsTheRequest) {
  std::stop_source stop;
  // Starts out as a success, so the check below can only pass if the call really stored an error.
  // The caller's thread writes it and the test reads it after the join, so no lock is needed.
  Result<nlohmann::ordered_json> result = nlohmann::ordered_json();
  std::thread caller([&] {
    result = connector_.run_tool_call_in(ToolCallPlace{.stop = stop.get_token()}, "wx_fetch", values_,
                                         json{{"route", "slow"}});
  });
  // Nothing waits for the request to begin, so the stop may come before the call or in the middle
  // of it. Both must end as cancelled.
  stop.request_stop();
  caller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled()) << result.error();
}

TEST_F(PluginRuntime, TheConnectionTestAndTheApprovalText) {
  EXPECT_EQ(connector_.test_values(values_), "Saved. This connector has no connection test.");
  // The card shows the tool's title, the hosts it may reach and the arguments as indented JSON. A
  // name that matches no tool is shown as it is, and an empty object leaves nothing after the
  // blank line.
  EXPECT_EQ(*connector_.describe_call("wx_echo", json{{"q", "x"}}),
            "Echo\nvia localhost, *.example.com, api.wx.test\n\n{\n  \"q\": \"x\"\n}");
  EXPECT_EQ(*connector_.describe_call("other", json::object()),
            "other\nvia localhost, *.example.com, api.wx.test\n\n");

  // The test url ends in the password, so the value of `api_key` picks the route: `status` answers
  // 204 and counts as a success, `missing` answers 404.
  std::string text = std::string(kManifest) + "\n[test]\nurl = \"{{base_url}}/{{api_key}}\"\n";
  auto compiled = compile_plugin_manifest(text, "h", PluginSource::Machine, "/m/connector.toml");
  ASSERT_TRUE(compiled) << compiled.error();
  HttpPluginConnector tested(std::make_shared<const PluginConnector>(std::move(*compiled)),
                             std::make_shared<PluginHttpClient>());
  values_["api_key"] = "status";
  EXPECT_EQ(tested.test_values(values_), "Weather answered.");
  values_["api_key"] = "missing";
  auto failed = tested.test_values(values_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Weather answered HTTP 404: ")) << failed.error();
  // The address that was called contains the password, so the error must not repeat it either.
  EXPECT_EQ(failed.error().message.find("missing"), std::string::npos) << failed.error();
}

// An https peer whose certificate the test makes; the client trusts it and
// resolves the names below to 127.0.0.1.
class PluginRuntimeTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The certificate also names example.com, so a refusal of that host can't be blamed on TLS.
    // `a.b.example.com` is listed separately because a wildcard in a certificate stands for one
    // label only. The openssl program has to be on the path, and -nodes leaves the key without a
    // passphrase, so the server can load it unattended.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=plugin-test -addext subjectAltName=DNS:api.wx.test,DNS:example.com,DNS:*."
        "example.com,DNS:a.b.example.com -keyout " +
        (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    peer_ = std::make_unique<Peer>(
        std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str()));
    const std::string port = std::to_string(peer_->port());
    PluginHttpOptions options;
    // The certificate is signed with its own key, so the same file serves as the authority the
    // client has to trust.
    options.extra_ca_file = (dir_ / "cert.pem").string();
    // Each entry ties a name and port to 127.0.0.1. The port is known only once the peer runs, so
    // the peer has to be created before the options.
    for (const char* name : {"api.wx.test", "example.com", "a.b.example.com"})
      options.resolve.push_back(std::string(name) + ":" + port + ":127.0.0.1");
    connector_ = std::make_unique<HttpPluginConnector>(record(), std::make_shared<PluginHttpClient>(options));
  }

  // The port is chosen by the system and appears nowhere in the manifest, so the host list has to
  // match on the name alone.
  Result<json> fetch_from(const std::string& host) {
    const ConnectorValues values = {{"base_url", "https://" + host + ":" + std::to_string(peer_->port())}};
    return connector_->run_tool_call("wx_fetch", values, json{{"route", "text"}});
  }

  // Declared first and so destroyed last: the key and certificate files outlive the server and the
  // client that were given their paths.
  doskel::testing::TempDir dir_;
  std::unique_ptr<Peer> peer_;
  std::unique_ptr<HttpPluginConnector> connector_;
};

TEST_F(PluginRuntimeTls, AWildcardTakesSubdomainsButNotTheDomain) {
  auto listed = fetch_from("api.wx.test");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (json{{"text", "plain words"}}));
  auto sub = fetch_from("a.b.example.com");
  ASSERT_TRUE(sub) << sub.error();
  // This name resolves and has a valid certificate just like the other two, so the host list alone
  // can refuse it. The wildcard did accept `a.b.example.com`, two labels below the domain.
  auto domain = fetch_from("example.com");
  ASSERT_FALSE(domain);
  EXPECT_EQ(
      domain.error().message,
      "example.com is not one of the hosts this connector may call (localhost, *.example.com, api.wx.test). "
      "Check the server address in /connectors.");
}

}  // namespace
}  // namespace doskel::core::connectors::plugin
