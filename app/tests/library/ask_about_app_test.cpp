// Naming and explaining the app on screen, through the dispatcher, against
// the provider double on 127.0.0.1 and a real library file. Privacy
// protection is a recording double that masks the name "Alice".
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/tests/agent/anthropic_stream.hpp"
#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/provider_double_setup.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/commands/library/app_model_commands.hpp"
#include "app/library/ask_about_app.hpp"
#include "core/llm/one_shot.hpp"
#include "core/pages/pretty_print_html.hpp"
#include "core/prompts/explain_prompt.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "core/tests/support/provider_double.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using doskel::testing::ProviderDouble;
using nlohmann::json;

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty one matches at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The defaulted comparison lets a test check a whole log record, masked text included, in one
// expectation.
struct LogEntry {
  std::uint64_t task;
  std::string kind, source, model, text;
  bool operator==(const LogEntry&) const = default;
};

// The system text and the one user text a request to the double carried.
struct Sent {
  json body;
  std::string system, user;
};

// Joins the text of the system blocks and of the user parts, so tests compare plain strings
// however the request was split up. A part without a "text" field adds nothing, and a request with
// more than one message fails the test.
Sent sent(const ProviderDouble::Seen& seen) {
  Sent out{json::parse(seen.body), {}, {}};
  for (const auto& block : out.body["system"]) out.system += block["text"].get<std::string>();
  EXPECT_EQ(out.body["messages"].size(), 1u);
  for (const auto& part : out.body["messages"][0]["content"]) out.user += part.value("text", "");
  return out;
}

class AskAboutApp : public testing::CommandFixture {
 protected:
  AskAboutApp() {
    testing::use_provider_double(env, state, home.path(), provider.base_url());
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    // The flag is read at call time through `this`, so a test can turn privacy on after the
    // commands have been registered. It starts out false, which leaves the other tests unmasked.
    privacy.applies = [this](const AppState&, const core::llm::ModelEndpoint&) { return privacy_on.load(); };
    privacy.scrub = [](std::string_view text) -> Result<std::string> {
      return replace_all(std::string(text), "Alice", "[PERSON_1]");
    };
    privacy.reveal = [](std::string_view text) {
      return replace_all(std::string(text), "[PERSON_1]", "Alice");
    };
    privacy.log_request = [this](std::uint64_t task, std::string_view kind, std::string_view source,
                                 std::string_view model, std::string_view text) {
      // Pairs with the lock in logged(), which hands out a copy so that a test never walks the
      // vector while a command appends to it.
      std::lock_guard lock(log_mutex);
      log.push_back({task, std::string(kind), std::string(source), std::string(model), std::string(text)});
    };
    register_app_model_commands(dispatcher, privacy);
  }

  // Stores an app and makes it the current one of the task's session. The commands are given a
  // task id and no app id, so this session entry is how they find the app. The arrow in the prompt
  // puts a non-ASCII character into the requests compared below.
  std::int64_t on_screen(const std::string& title, const std::string& html, std::uint64_t task = 3) {
    auto id =
        state.store->insert_app("a budget \u2192 add a chart", title, html, "anthropic", "claude-test", "en");
    EXPECT_TRUE(id);
    task_session(state, task)->conversation_state.lock()->current_app = CurrentApp{*id, title};
    return *id;
  }

  // Fixed to task 3, the default task of on_screen() and explain().
  testing::Answer suggest() { return call("suggest_app_name", with_token({{"task", 3}})); }
  // `language` is JSON so that a test can send null as well as text; null asks for English.
  testing::Answer explain(json language, const std::string& stream = "s1", std::uint64_t task = 3) {
    return call("explain_current_app",
                with_token({{"task", task}, {"language", std::move(language)}, {"stream", stream}}));
  }
  std::vector<LogEntry> logged() {
    std::lock_guard lock(log_mutex);
    return log;
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  ProviderDouble provider;
  ModelPrivacy privacy;
  std::atomic<bool> privacy_on{false};
  std::mutex log_mutex;
  std::vector<LogEntry> log;
};

TEST_F(AskAboutApp, SuggestedNamesAreCleanedToTheirFirstLine) {
  on_screen("Budget", "<p>budget</p>");
  // The pieces of a reply are joined before cleaning: "  Budget " and "Tracker  \nmore lines" give
  // "Budget Tracker" once the first line is taken and trimmed. A reply of bare tags or of white
  // space leaves nothing, which is reported as an error and not as an empty name.
  const struct {
    std::vector<std::string> reply;
    std::string answer;
    bool ok;
  } cases[] = {
      {{"  Budget ", "Tracker  \nmore lines"}, "Budget Tracker", true},
      {{"<b></b>"}, "The model did not suggest a name.", false},
      {{" \n "}, "The model did not suggest a name.", false},
  };
  for (const auto& c : cases) {
    provider.answer(testing::text_reply(c.reply));
    const auto answer = suggest();
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.answer);
  }
  // A reply that ends in "refusal" is reported as declined even though it carries text, so "No."
  // does not become the name.
  provider.answer(testing::text_reply({"No."}, "refusal"));
  EXPECT_TRUE(suggest().value.get<std::string>().starts_with("The model declined: "));
}

TEST_F(AskAboutApp, TheNamingRequestCarriesTheStartOfTheCodeCutOnACharacter) {
  // 5999 ASCII characters, then two-byte ones: the cut falls after the
  // first "é", 6001 bytes in.
  std::string page = std::string(5999, 'x');
  // Ten of them bring the page to 6019 bytes, so there is text beyond the cut: nine of the ten
  // must be missing from the request.
  for (int i = 0; i < 10; ++i) page += "\u00e9";
  on_screen("Budget", page);
  provider.answer(testing::text_reply({"Budget Tracker"}));
  ASSERT_TRUE(suggest().ok);
  const Sent request = sent(provider.requests().at(0));
  EXPECT_EQ(request.system, core::llm::kSuggestAppNameSystem);
  EXPECT_EQ(
      request.user,
      "Current name: Budget\nWhat it was built for: a budget \u2192 add a chart\n\nStart of its code:\n" +
          std::string(5999, 'x') + "\u00e9");
  EXPECT_EQ(request.body["max_tokens"], 2048);
  EXPECT_EQ(request.body["thinking"], (json{{"type", "disabled"}}));  // quick
  EXPECT_FALSE(request.body.contains("tools"));
}

TEST_F(AskAboutApp, ExplanationStreamsTheWholeTextSoFarUnderTheCallersId) {
  const std::string html = "<html><body><p>Hi</p></body></html>";
  on_screen("Budget", html);
  testing::Heard events{"explain://text"};
  provider.answer(testing::text_reply({"\n  It shows ", "**Lines 1\u20132** ", "a greeting.  \n"}));

  const auto answer = explain(nullptr, "view-7");
  ASSERT_TRUE(answer.ok) << answer.value;
  // The final answer is trimmed at both ends, while the streamed texts below keep their white
  // space exactly as it arrived.
  EXPECT_EQ(answer.value, "It shows **Lines 1\u20132** a greeting.");
  EXPECT_EQ(events.payloads(),
            (std::vector<json>{
                {{"id", "view-7"}, {"text", "\n  It shows "}},
                {{"id", "view-7"}, {"text", "\n  It shows **Lines 1\u20132** "}},
                {{"id", "view-7"}, {"text", "\n  It shows **Lines 1\u20132** a greeting.  \n"}},
            }));

  const Sent request = sent(provider.requests().at(0));
  EXPECT_EQ(request.system, core::prompts::compose_explain_prompt("en"));
  EXPECT_EQ(request.user, core::prompts::compose_app_listing("Budget", "a budget \u2192 add a chart",
                                                             core::pretty_print_html(html)));
  EXPECT_EQ(request.body["max_tokens"], 16000);
  EXPECT_FALSE(request.body.contains("thinking"));  // not quick

  // Blank language codes ask for English; others go as they are.
  const struct {
    json language;
    std::string code;
  } languages[] = {{"", "en"}, {" \t", "en"}, {"de-formal", "de-formal"}};
  // The reply set earlier serves these calls too, and back() picks the request that the latest
  // call made.
  for (const auto& l : languages) {
    ASSERT_TRUE(explain(l.language).ok);
    EXPECT_EQ(sent(provider.requests().back()).system, core::prompts::compose_explain_prompt(l.code));
  }
  // Guards the loop above: if both codes gave the same prompt, the "de-formal" case would prove
  // nothing.
  EXPECT_NE(core::prompts::compose_explain_prompt("de-formal"), core::prompts::compose_explain_prompt("en"));
}

TEST_F(AskAboutApp, TwoExplanationsAtOnceKeepTheirStreamsApart) {
  on_screen("Budget", "<p>budget</p>", 3);
  on_screen("Clock", "<p>clock</p>", 4);
  testing::Heard events{"explain://text"};
  auto slow = testing::text_reply({"one ", "two ", "three"});
  // A pause between the pieces keeps both replies open long enough to overlap.
  slow.gap = std::chrono::milliseconds(30);
  provider.answer(slow);
  // std::launch::async gives each call its own thread. A deferred call would not start until
  // get(), and the two would run one after the other. They use tasks 3 and 4 because each task has
  // its own current app.
  auto first = std::async(std::launch::async, [&] { return explain(nullptr, "a", 3); });
  auto second = std::async(std::launch::async, [&] { return explain(nullptr, "b", 4); });
  EXPECT_EQ(first.get().value, "one two three");
  EXPECT_EQ(second.get().value, "one two three");
  // Payloads of the two streams may arrive interleaved, so they are sorted by id first. Within one
  // id the text must grow piece by piece and hold nothing of the other stream.
  for (const std::string id : {"a", "b"}) {
    std::vector<std::string> texts;
    for (const auto& payload : events.payloads())
      if (payload["id"] == id) texts.push_back(payload["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"one ", "one two ", "one two three"})) << id;
  }
  for (const auto& payload : events.payloads()) EXPECT_FALSE(payload.contains("task"));
}

TEST_F(AskAboutApp, WithPrivacyTheModelSeesPlaceholdersAndThePersonRealValues) {
  on_screen("Alice's budget", "<p>Alice</p>");
  privacy_on = true;
  testing::Heard events{"explain://text"};
  // The placeholder is split between the first two pieces. It can still be revealed because the
  // values are put back in the whole text so far: "Made for [PERS" has nothing to replace, but
  // with "ON_1]. " added it reads "Made for Alice. ".
  provider.answer(testing::text_reply({"Made for [PERS", "ON_1]. ", "[PERSON_1] sees it."}));
  const auto answer = explain("en");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, "Made for Alice. Alice sees it.");
  std::vector<std::string> texts;
  for (const auto& payload : events.payloads()) texts.push_back(payload["text"]);
  // A placeholder split across pieces shows as it is until it is whole.
  EXPECT_EQ(texts, (std::vector<std::string>{"Made for [PERS", "Made for Alice. ",
                                             "Made for Alice. Alice sees it."}));

  const Sent request = sent(provider.requests().at(0));
  EXPECT_EQ(request.user.find("Alice"), std::string::npos);
  // Masking works inside a title as well, and the text around the name stays.
  EXPECT_NE(request.user.find("[PERSON_1]'s budget"), std::string::npos);

  provider.answer(testing::text_reply({"[PERSON_1] Budget"}));
  EXPECT_EQ(suggest().value, "Alice Budget");
  EXPECT_EQ(sent(provider.requests().at(1)).user.find("Alice"), std::string::npos);

  const auto entries = logged();
  ASSERT_EQ(entries.size(), 2u);
  // The logged text equals the user text the provider received, so the log holds the placeholders
  // and not the name.
  EXPECT_EQ(entries[0], (LogEntry{3, "explain", "", "anthropic/claude-test", request.user}));
  EXPECT_EQ(entries[1],
            (LogEntry{3, "name", "", "anthropic/claude-test", sent(provider.requests().at(1)).user}));
}

TEST_F(AskAboutApp, WithoutAScrubberNothingIsSentAndNothingLogged) {
  on_screen("Alice's budget", "<p>Alice</p>");
  // Sets `applies` alone and leaves the other hooks empty. The functions are called directly
  // because the dispatcher's commands were registered with the fixture's own hooks.
  const ModelPrivacy no_scrubber{
      .applies = [](const AppState&, const core::llm::ModelEndpoint&) { return true; }};
  const std::string cannot(kCannotMask);
  EXPECT_EQ(suggest_app_name(state, no_scrubber, 3).error().message, cannot);
  EXPECT_EQ(explain_current_app(state, no_scrubber, 3, std::nullopt, "s").error().message, cannot);
  EXPECT_TRUE(provider.requests().empty());
  EXPECT_TRUE(logged().empty());
}

TEST_F(AskAboutApp, RefusalsComeBeforeTheModelIsAsked) {
  // No app has been put on screen yet, so the session has no current app to name.
  EXPECT_EQ(suggest().value, "Open or build an app first.");
  const auto id = on_screen("Budget", "<p>b</p>");
  // Deleted after it was put on screen, so the session still points at an id the library no longer
  // offers.
  ASSERT_TRUE(state.store->delete_current(id));
  EXPECT_EQ(explain(nullptr).value, "That app is no longer in the library.");
  // A live app is needed here, or the deleted one would be refused before the missing provider is
  // noticed.
  on_screen("Clock", "<p>c</p>");
  Config none = state.config.get();
  none.provider.reset();
  state.config.set(none);
  EXPECT_EQ(suggest().value, "No provider configured. Type /model-login to choose one.");
  EXPECT_TRUE(provider.requests().empty());
}

}  // namespace
}  // namespace doskel::app
