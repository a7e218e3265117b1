#include <gtest/gtest.h>

#include <string>

#include "app/tests/support/command_harness.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/commands/register_commands.hpp"
#include "app/platform/secrets/secret_store.hpp"
#include "app/platform/settings/config.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "app/state/app_state.hpp"
#include "app/state/model_login.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
using nlohmann::json;
using testing::Answer;

constexpr const char* kKeychainOff =
    "Could not store the key in the OS keychain: Doskel is running without the keychain "
    "(BRISEL_NO_KEYCHAIN). "
    "Keep this key in your secret manager and pass it in the environment (see run-bitwarden.sh).";
constexpr const char* kPlainHttp = "An API key needs an https:// address (http:// only on this computer).";

// A fresh data directory, no provider keys in the environment, the keychain
// off, and the real dispatcher with every command.
class ModelCommands : public ::testing::Test {
 protected:
  ModelCommands() {
    env.set("BRISEL_HOME", home.path().string());
    for (const char* key :
         {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "OPENCODE_API_KEY", "MISTRAL_API_KEY", "OPENROUTER_API_KEY"})
      env.set(key, std::nullopt);
    env.set("BRISEL_NO_KEYCHAIN", "1");
    state.session_token = "t0k";
    register_commands(dispatcher);
    dispatcher.register_state(state);
  }

  Answer call(const std::string& name, json args = json::object()) {
    args["token"] = "t0k";
    return testing::call_and_wait(dispatcher, name, args);
  }
  // The answer's text when the command failed, else "ok".
  std::string outcome(const std::string& name, json args = json::object()) {
    const Answer answer = call(name, std::move(args));
    return answer.ok ? "ok" : answer.value.get<std::string>();
  }
  Config saved() const { return load_config(); }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  AppState state;
  std::unique_ptr<Runtime> runtime = testing::make_test_runtime();
  Dispatcher dispatcher{*runtime};
};

TEST_F(ModelCommands, NewCustomProvidersGetSlugIdsThatNeverCollide) {
  const std::string base = "http://127.0.0.1:9/v1";
  auto made = [&](const char* name) {
    const Answer answer = call("login", {{"provider", "custom:new"}, {"name", name}, {"baseUrl", base}});
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value.value("provider", "");
  };
  EXPECT_EQ(made("My  Server!"), "custom:my-server");
  EXPECT_EQ(made("My  Server!"), "custom:my-server-2");
  EXPECT_EQ(made("!!!"), "custom:provider");

  const Config config = saved();
  EXPECT_EQ(config.provider, "custom:provider");
  EXPECT_TRUE(config.own_login && config.own_login_any_role);
  EXPECT_EQ(config.providers.at("custom:my-server").name, "My  Server!");
  EXPECT_EQ(config.providers.at("custom:my-server-2").base_url, base);

  EXPECT_EQ(outcome("login", {{"provider", "custom:new"}, {"name", "  "}, {"baseUrl", base}}),
            "A custom provider needs a name.");
  EXPECT_EQ(outcome("login", {{"provider", "nosuch"}}), "Unknown provider");
  EXPECT_EQ(outcome("login", {{"provider", "custom:new"}, {"name", "Lab"}, {"baseUrl", " / "}}),
            "A custom provider needs a base URL.");
  // An emptied field keeps the address the custom provider has.
  EXPECT_EQ(outcome("login", {{"provider", "custom:my-server"}, {"baseUrl", ""}}), "ok");
  EXPECT_EQ(saved().providers.at("custom:my-server").base_url, base);
}

TEST_F(ModelCommands, LoginStoresStepsAndAddressesAsTheDefaultsAllow) {
  struct Case {
    std::uint64_t steps;
    std::optional<std::uint64_t> stored;
  };
  for (const Case& c : {Case{0, std::nullopt}, Case{30, std::nullopt}, Case{5000, 1000}, Case{1, 1}}) {
    ASSERT_EQ(outcome("login", {{"provider", "local"}, {"maxSteps", c.steps}}), "ok");
    EXPECT_EQ(saved().providers["local"].max_steps, c.stored) << c.steps;
  }
  // "local" never needs a key; a missing address leaves the saved one.
  ASSERT_EQ(outcome("login", {{"provider", "local"}, {"baseUrl", "http://127.0.0.1:8080/v1//"}}), "ok");
  EXPECT_EQ(saved().providers["local"].base_url, "http://127.0.0.1:8080/v1");
  ASSERT_EQ(outcome("login", {{"provider", "local"}}), "ok");
  EXPECT_EQ(saved().providers["local"].base_url, "http://127.0.0.1:8080/v1");
  ASSERT_EQ(outcome("login", {{"provider", "local"}, {"baseUrl", ""}}), "ok");
  EXPECT_EQ(saved().providers["local"].base_url, std::nullopt);

  EXPECT_EQ(outcome("login", {{"provider", "openai"}}), "OpenAI needs an API key.");
  env.set("OPENAI_API_KEY", "sk-env");
  ASSERT_EQ(outcome("login", {{"provider", "openai"}, {"baseUrl", "https://api.openai.com/v1/"}}), "ok");
  const Config config = saved();
  EXPECT_EQ(config.provider, "openai");
  EXPECT_EQ(config.providers.at("openai").base_url, std::nullopt);
  EXPECT_TRUE(lock_memory_secrets().get().empty());  // the environment's key is not copied anywhere
}

TEST_F(ModelCommands, KeysAreRefusedWithoutTheKeychainAndInTheClearToAnotherMachine) {
  EXPECT_EQ(outcome("login", {{"provider", "openai"}, {"apiKey", " sk-typed "}}), kKeychainOff);
  EXPECT_EQ(saved().provider, std::nullopt);
  EXPECT_TRUE(lock_memory_secrets().get().empty());

  const json remote = {{"provider", "custom:new"}, {"name", "Far"}, {"baseUrl", "http://192.0.2.7/v1"}};
  json with_key = remote;
  with_key["apiKey"] = "sk-typed";
  EXPECT_EQ(outcome("login", with_key), kPlainHttp);
  EXPECT_EQ(outcome("probe_models", with_key), kPlainHttp);
  // Without a key the address is the person's to choose; on this computer
  // (any case of the scheme) a key may go in the clear.
  EXPECT_EQ(outcome("login", remote), "ok");
  with_key["baseUrl"] = "HTTP://localhost:1/v1";
  EXPECT_EQ(outcome("login", with_key), kKeychainOff);
}

TEST_F(ModelCommands, LogoutAndTheHostedLoginForgetOnlyWhatTheyShould) {
  const json lab = {{"provider", "custom:new"}, {"name", "Lab"}, {"baseUrl", "http://127.0.0.1:9/v1"}};
  ASSERT_EQ(outcome("login", lab), "ok");
  ASSERT_EQ(outcome("logout"), "ok");
  Config config = saved();
  EXPECT_EQ(config.provider, std::nullopt);
  EXPECT_FALSE(config.own_login || config.own_login_any_role);
  EXPECT_FALSE(config.providers.contains("custom:lab"));
  EXPECT_EQ(call("login", lab).value["provider"], "custom:lab");  // the same id again

  EXPECT_EQ(outcome("use_official_login"), "The server gives you no model login.");
  state.model_login.set(ModelLogin{"Hosted", "anthropic", "", "sk-hosted", "claude-x", 0});
  ASSERT_EQ(outcome("use_official_login"), "ok");
  config = saved();
  EXPECT_EQ(config.provider, std::nullopt);
  EXPECT_FALSE(config.providers.contains("custom:lab"));
  // With the server's login in force there is no own login to forget.
  ASSERT_EQ(outcome("logout"), "ok");
  EXPECT_EQ(saved(), config);
}

TEST_F(ModelCommands, SetModelTrimsAndHoldsTheWindowToItsRange) {
  EXPECT_EQ(outcome("set_model", {{"model", "m"}}), "Type /model-login first.");
  EXPECT_EQ(outcome("model_context_window", {{"model", "m"}}), "Type /model-login first.");
  ASSERT_EQ(outcome("login", {{"provider", "local"}}), "ok");

  struct Case {
    json window;
    std::optional<std::uint64_t> remembered;
  };
  for (const Case& c : {Case{100, 8192}, Case{json(), 8192}, Case{20'000'000, 10'000'000},
                        Case{50'000, 50'000}, Case{0, std::nullopt}}) {
    const Answer answer = call("set_model", {{"model", " gpt-x "}, {"contextWindow", c.window}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["model"], "gpt-x");
    const auto windows = saved().providers["local"].context_windows;
    EXPECT_EQ(windows.contains("gpt-x") ? std::optional(windows.at("gpt-x")) : std::nullopt, c.remembered)
        << c.window;
  }
  ASSERT_EQ(outcome("set_model", {{"model", "gpt-x"}, {"contextWindow", 64'000}}), "ok");
  EXPECT_EQ(call("model_context_window", {{"model", " gpt-x "}}).value,
            json({{"set", 64'000}, {"usual", 32'768}}));
  EXPECT_EQ(call("model_context_window", {{"model", "other"}}).value["set"], 0);

  ASSERT_EQ(outcome("set_model", {{"model", "  "}, {"contextWindow", 0}}), "ok");
  EXPECT_EQ(saved().providers["local"].model, std::nullopt);
  EXPECT_EQ(saved().providers["local"].context_windows.at("gpt-x"), 64'000u);

  // A hosted login that names the model decides it.
  ASSERT_EQ(outcome("logout"), "ok");
  state.model_login.set(ModelLogin{"Hosted", "anthropic", "", "sk-hosted", "claude-x", 0});
  EXPECT_EQ(outcome("set_model", {{"model", "gpt-x"}}), "The server sets the model.");
}

TEST_F(ModelCommands, EffortIsOneOfFiveExactWords) {
  for (const char* bad : {"High", " high", "extreme", ""})
    EXPECT_EQ(outcome("set_effort", {{"effort", bad}}),
              "Effort must be one of: low, medium, high, xhigh, max");
  EXPECT_EQ(saved().effort, "high");
  const Answer answer = call("set_effort", {{"effort", "xhigh"}});
  EXPECT_EQ(answer.value["effort"], "xhigh");
  EXPECT_EQ(saved().effort, "xhigh");
}

TEST_F(ModelCommands, GuestsReachNoModelCommand) {
  testing::sign_in(state, AccountRole::Guest);
  for (const char* name : {"login", "logout", "use_official_login", "set_model", "model_context_window"})
    EXPECT_EQ(outcome(name, {{"provider", "local"}, {"model", "m"}}),
              "Your account has no access to the model.")
        << name;
}

TEST_F(ModelCommands, ClarifierLogoutForgetsTheOwnClarifier) {
  Config with_clarifier;
  with_clarifier.clarifier = ClarifierSettings{"Mine", "https://clarify.example", "c1"};
  state.config.set(with_clarifier);
  state.own_clarifier.set(std::make_shared<core::Clarifier>("https://clarify.example", "k", "c1"));
  const Answer answer = call("clarifier_logout");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(saved().clarifier, std::nullopt);
  EXPECT_EQ(state.own_clarifier.get(), nullptr);

  testing::sign_in(state, AccountRole::User);
  EXPECT_EQ(outcome("clarifier_logout"), "Only an administrator can change the model.");
}

// The listings against a chat-completions stand-in on this computer.
class ModelListing : public ModelCommands {
 protected:
  ModelListing() {
    server.answer(
        "GET /v1/models", 200,
        R"({"data":[{"id":"m2"},{"id":"m1","name":"Model one"},{"id":"x","capabilities":{"function_calling":false}}]})");
  }
  std::string address() const { return server.url() + "/v1"; }
  testing::HttpDouble server;
};

TEST_F(ModelListing, ListModelsAsksTheLoginInUse) {
  EXPECT_EQ(outcome("list_models"), "No provider configured. Type /model-login to choose one.");
  ASSERT_EQ(outcome("login", {{"provider", "custom:new"}, {"name", "Lab"}, {"baseUrl", address()}}), "ok");
  const Answer answer = call("list_models");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, json::parse(R"([{"id":"m1","name":"Model one"},{"id":"m2","name":"m2"}])"));

  server.answer("GET /v1/models", 500, R"({"error":{"message":"down for a moment"}})");
  const std::string failed = outcome("list_models");
  EXPECT_TRUE(failed.starts_with("Could not list models: ")) << failed;
  EXPECT_NE(failed.find("down for a moment"), std::string::npos) << failed;
}

TEST_F(ModelListing, ProbeSendsAStoredKeyOnlyWhereItBelongs) {
  EXPECT_EQ(outcome("probe_models", {{"provider", "custom:new"}}), "Enter the base URL first.");
  EXPECT_EQ(outcome("probe_models", {{"provider", "openai"}, {"apiKey", "  "}}), "OpenAI needs an API key.");
  EXPECT_EQ(outcome("probe_models", {{"provider", "nosuch"}}), "Unknown provider");

  // Trailing slashes after "/v1" go; nothing is saved.
  const Answer listed = call("probe_models", {{"provider", "custom:new"}, {"baseUrl", address() + "///"}});
  ASSERT_TRUE(listed.ok) << listed.value;
  EXPECT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(server.requests().back().path, "/v1/models");
  EXPECT_EQ(saved().provider, std::nullopt);

  // The environment's OpenAI key is for OpenAI's address: a typed address
  // gets only a typed key.
  env.set("OPENAI_API_KEY", "sk-env");
  EXPECT_EQ(outcome("probe_models", {{"provider", "openai"}, {"baseUrl", address()}}),
            "OpenAI needs an API key.");
  ASSERT_EQ(
      outcome("probe_models", {{"provider", "openai"}, {"baseUrl", address()}, {"apiKey", " sk-typed "}}),
      "ok");
  EXPECT_EQ(server.requests().back().headers["authorization"], "Bearer sk-typed");
  for (const auto& request : server.requests())
    EXPECT_EQ(
        request.headers.count("authorization") && request.headers.at("authorization") == "Bearer sk-env",
        false);

  // Once saved as OpenAI's address, the stored key goes there.
  ASSERT_EQ(outcome("login", {{"provider", "openai"}, {"baseUrl", address()}}), "ok");
  ASSERT_EQ(outcome("probe_models", {{"provider", "openai"}}), "ok");
  EXPECT_EQ(server.requests().back().headers["authorization"], "Bearer sk-env");
}

}  // namespace
}  // namespace doskel::app
