#include "core/account/api_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "account_double/account_double.hpp"

namespace doskel::core::account {
namespace {

using doskel::testing::AccountDouble;
using doskel::testing::ScriptedAnswer;

constexpr std::string_view kRefused =
    "the API url must start with https:// (or http:// for a local test server)";

ScriptedAnswer answer(int status, std::string body) {
  ScriptedAnswer scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  return scripted;
}

std::shared_ptr<ApiClient> connected(const AccountDouble& server, std::string token = "tok") {
  auto client = api_connect(server.base(), std::move(token));
  if (!client) ADD_FAILURE() << client.error();
  return client ? *client : nullptr;
}

TEST(ApiConnect, CleansTheAddressAndAsksForHealthWithoutTheToken) {
  AccountDouble server(/*https=*/true);
  const std::string port = std::to_string(server.port());
  auto client = api_connect(" https://127.0.0.1:" + port + "/// ", "secret", {server.ca_file()});
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ((*client)->base(), "https://127.0.0.1:" + port);
  const auto asked = server.requests_to("/v1/health");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].headers.contains("authorization"));
  EXPECT_EQ(asked[0].headers.at("user-agent"), "Brisel/0.9.3");
  EXPECT_TRUE((*client)->is_signed_in());

  // Without the test CA the same server is refused by TLS.
  auto untrusted = api_connect(server.base());
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(
      untrusted.error().message.starts_with("could not reach the API server at " + server.base() + ": "))
      << untrusted.error();
}

TEST(ApiConnect, RefusesAddressesOutsideTheTwoSchemesAndPlainHttpElsewhere) {
  AccountDouble server;
  const std::string port = std::to_string(server.port());
  const std::string urls[] = {
      "HTTPS://h", "ftp://h", "http://example.org", "HTTP://127.0.0.1:" + port, "", "127.0.0.1:" + port};
  for (const std::string& url : urls) {
    auto client = api_connect(url);
    ASSERT_FALSE(client) << url;
    EXPECT_EQ(client.error().message, kRefused) << url;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(api_connect("http://localhost:" + port)) << "a loopback name is this computer";
}

TEST(ApiConnect, KeepsWhatAServerOfThisProtocolSaysAndRefusesOthers) {
  AccountDouble server;
  auto client = connected(server);
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->auth().empty());
  EXPECT_TRUE(client->ratings());
  EXPECT_TRUE(client->chat());
  EXPECT_FALSE(client->mail());
  EXPECT_FALSE(client->public_pages());
  EXPECT_EQ(client->max_upload(), 3145728u);
  EXPECT_FALSE(client->gun_relay() || client->gun_arbiter());

  server.set_health(R"({"name":"brisel-server","version":"2","protocol":2,"auth":["github"],"mail":true,)"
                    R"("max_upload":10,"gun_relay":"wss://relay","gun_arbiter":"https://arb"})");
  auto full = connected(server);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->auth(), std::vector<std::string>{"github"});
  EXPECT_TRUE(full->mail());
  EXPECT_EQ(full->max_upload(), 10u);
  EXPECT_EQ(full->gun_relay(), "wss://relay");
  EXPECT_EQ(full->gun_arbiter(), "https://arb");

  const std::string base = server.base();
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"name":"brisel-server","version":"1","protocol":3})",
       "the server speaks protocol 3 but this app speaks 2; update whichever is older"},
      {R"({"name":"x","version":"1","protocol":2})", base + " is not a Doskel server"},
      {R"({"name":"brisel-server","version":"1"})", base + " is not a Doskel server"},
      {R"(<html>hello</html>)", base + " is not a Doskel server"},
      {R"({"name":"brisel-server","version":"1","protocol":2} x)", base + " is not a Doskel server"},
  };
  for (const auto& [health, text] : refusals) {
    server.set_health(health);
    auto refused = api_connect(base);
    ASSERT_FALSE(refused) << health;
    EXPECT_EQ(refused.error().message, text);
  }

  server.script("GET", "/v1/health", answer(403, "no"));
  EXPECT_EQ(api_connect(base).error().message, "signed_out: not signed in to the API server at " + base);
  server.script("GET", "/v1/health", answer(502, "gateway"));
  EXPECT_EQ(api_connect(base).error().message, "the API server at " + base + " answered 502 gateway");
}

TEST(ApiConnect, AnUnreachableServerIsNamedWithTheTransportsWords) {
  std::string base;
  {
    AccountDouble gone;
    base = gone.base();
  }
  auto client = api_connect(base);
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().message.starts_with("could not reach the API server at " + base + ": "))
      << client.error();
}

TEST(ApiClient, EveryRequestCarriesTheIdentityAndRedirectsDropTheBearer) {
  api_set_identity("linux x86_64");
  api_set_identity("other");
  ASSERT_EQ(api_identity()->platform, "linux x86_64");
  EXPECT_EQ(api_identity()->version, "0.9.3");

  AccountDouble server;
  auto client = connected(server);
  ASSERT_TRUE(client);
  ScriptedAnswer moved = answer(302, "");
  moved.redirect_to = "/v1/b";
  server.script("POST", "/v1/a", moved);
  server.script("GET", "/v1/b", answer(200, R"({"ok":true})"));
  ApiRequest request;
  request.method = "POST";
  request.path = "/v1/a";
  request.body = "{}";
  request.query = {{"q", "a b&c"}};
  auto got = client->send(request);
  ASSERT_TRUE(got) << got.error().transport;
  EXPECT_EQ(got->body, R"({"ok":true})");

  const auto first = server.requests_to("/v1/a");
  const auto second = server.requests_to("/v1/b");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].query, "q=a+b%26c");
  EXPECT_EQ(first[0].headers.at("authorization"), "Bearer tok");
  EXPECT_EQ(first[0].headers.at("content-type"), "application/json");
  EXPECT_FALSE(second[0].headers.contains("authorization"));
  EXPECT_EQ(second[0].method, "GET");
  for (const auto& seen : server.requests()) {
    EXPECT_EQ(seen.headers.at("x-doskel-version"), "0.9.3") << seen.path;
    EXPECT_EQ(seen.headers.at("x-doskel-os"), "linux x86_64") << seen.path;
    EXPECT_EQ(seen.headers.at("user-agent"), "Brisel/0.9.3") << seen.path;
  }

  // Five redirects in a row are followed; a sixth is not.
  for (int i = 0; i < 6; ++i) {
    ScriptedAnswer hop = answer(307, "");
    hop.redirect_to = "/v1/r" + std::to_string(i + 1);
    server.script("GET", "/v1/r" + std::to_string(i), hop);
  }
  server.script("GET", "/v1/r5", answer(200, "5"));
  ApiRequest five;
  five.path = "/v1/r0";
  auto followed = client->send(five);
  ASSERT_TRUE(followed) << followed.error().transport;
  EXPECT_EQ(followed->body, "5");
  five.path = "/v1/r0";
  ScriptedAnswer hop = answer(307, "");
  hop.redirect_to = "/v1/r6";
  server.script("GET", "/v1/r5", hop);
  server.script("GET", "/v1/r6", answer(200, "6"));
  auto too_far = client->send(five);
  ASSERT_FALSE(too_far);
  EXPECT_EQ(api_error_text(too_far.error(), client->base()),
            "could not reach the API server at " + client->base() + ": too many redirects");

  // Plain http to another computer is no place to be sent to.
  ScriptedAnswer away = answer(302, "");
  away.redirect_to = "http://example.org/v1/x";
  server.script("GET", "/v1/away", away);
  ApiRequest elsewhere;
  elsewhere.path = "/v1/away";
  EXPECT_FALSE(client->send(elsewhere));
}

TEST(ApiClient, FailuresAreWordedForThePersonAndOnly401SignsOut) {
  AccountDouble server;
  auto client = connected(server);
  ASSERT_TRUE(client);
  const std::string base = client->base();
  auto failure_of = [&](const std::string& path, ScriptedAnswer scripted) {
    server.script("GET", path, std::move(scripted));
    ApiRequest request;
    request.path = path;
    auto got = client->send(request);
    EXPECT_FALSE(got) << path;
    return got ? ApiFailure{} : got.error();
  };

  const ApiFailure forbidden = failure_of("/v1/forbidden", answer(403, "no"));
  EXPECT_EQ(api_error_from_response(*client, forbidden).message,
            "signed_out: not signed in to the API server at " + base);
  EXPECT_TRUE(client->is_signed_in());

  const ApiFailure unauthorised = failure_of("/v1/auth/me", answer(401, ""));
  EXPECT_EQ(api_error_from_call(*client, unauthorised).message,
            "signed_out: not signed in to the API server at " + base);
  EXPECT_TRUE(client->is_signed_in()) << "only the noting mappings mark the client";
  EXPECT_EQ(api_note_failure(*client, unauthorised),
            "signed_out: not signed in to the API server at " + base);
  EXPECT_FALSE(client->is_signed_in());
  EXPECT_EQ(client->bearer_header(), "Bearer tok") << "the old token still travels";
  EXPECT_TRUE(api_set_token(*client, "t"));
  EXPECT_TRUE(client->is_signed_in());
  EXPECT_FALSE(api_set_token(*client, ""));
  EXPECT_FALSE(client->is_signed_in());
  EXPECT_EQ(api_bearer_header(*client), "Bearer ");

  std::string long_body = "é";
  while (long_body.size() < 400) long_body += "abcdefghij";
  const ApiFailure long_error = failure_of("/v1/long", answer(500, long_body));
  const std::string shown = api_error_from_response(*client, long_error).message;
  const std::string prefix = "the API server at " + base + " answered 500 ";
  ASSERT_TRUE(shown.starts_with(prefix)) << shown;
  const std::string tail = shown.substr(prefix.size());
  EXPECT_TRUE(tail.starts_with("é"));
  EXPECT_EQ(tail.size(), 201u) << "200 characters, the first of two bytes";

  const ApiFailure empty = failure_of("/v1/empty", answer(500, ""));
  EXPECT_EQ(api_error_from_response(*client, empty).message, prefix);

  const ApiFailure unprocessable = failure_of("/v1/form", answer(422, "the name is taken"));
  EXPECT_EQ(api_error_with_server_message(*client, unprocessable).message, "the name is taken");
  EXPECT_EQ(api_error_with_server_message(*client, empty).message, prefix);
  EXPECT_EQ(api_error_with_body(*client, empty).message, "");
  EXPECT_EQ(api_error_with_body(*client, forbidden).message, "no");

  ScriptedAnswer cut = answer(200, std::string(1000, 'x'));
  cut.cut_after = 10;
  const ApiFailure broken = failure_of("/v1/cut", cut);
  EXPECT_TRUE(api_error_from_call(*client, broken).message.starts_with("could not reach the API server at "));
}

TEST(ApiClient, AnswersAreReadAsTheirRecords) {
  AccountDouble server;
  server.add_account("tok", store::AuthUser{"u1", "a@example.org", "A", store::AccountRole::User});
  auto client = connected(server);
  ASSERT_TRUE(client);
  ApiRequest me;
  me.path = "/v1/auth/me";
  auto got = client->send(me);
  ASSERT_TRUE(got);
  auto user = api_response_json<store::AuthUser>(*got);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(*user, (store::AuthUser{"u1", "a@example.org", "A", store::AccountRole::User}));
  EXPECT_EQ(server.requests_to("/v1/auth/me").back().account, "u1");

  // A body trickled out in small pieces arrives whole.
  ScriptedAnswer slow = answer(200, R"({"kind":"no_rows","message":")" + std::string(300, 'm') + R"("})");
  slow.trickle_bytes = 7;
  server.script("GET", "/v1/slow", slow);
  ApiRequest trickled;
  trickled.path = "/v1/slow";
  auto whole = client->send(trickled);
  ASSERT_TRUE(whole) << whole.error().transport;
  auto error = api_response_json<store::WireError>(*whole);
  ASSERT_TRUE(error) << error.error();
  EXPECT_EQ(error->message.size(), 300u);

  auto wrong = api_response_json<store::AuthUser>(ApiResponse{200, {}, R"({"id":"1"})"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Failed to read JSON: missing field `email`");
  EXPECT_EQ(wrong.error().kind, ErrorKind::Io);
}

TEST(ApiClient, PlaceholdersAreOneSegmentEach) {
  EXPECT_EQ(percent_encode_segment("a/b?c..d e"), "a%2Fb%3Fc%2E%2Ed%20e");
  EXPECT_EQ(percent_encode_segment("Ab-_~9"), "Ab-_~9");
}

}  // namespace
}  // namespace doskel::core::account
