// The one-off model questions of pages and of the side panel, through the
// dispatcher, against the provider double on 127.0.0.1 and a real library
// file. Privacy protection is a double that masks the name "Alice".
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/tests/agent/anthropic_stream.hpp"
#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/provider_double_setup.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/agent/chat_history.hpp"
#include "app/agent/chat/chat_ask.hpp"
#include "app/commands/chat/chat_ask_commands.hpp"
#include "app/agent/chat/task_slots.hpp"
#include "app/agent/chat/widget_ask.hpp"
#include "app/commands/chat_commands.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "core/tests/support/provider_double.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using doskel::testing::ProviderDouble;
using nlohmann::json;

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The strings are owned copies, because the logging callback receives only views. The defaulted
// comparison lets a test compare the whole log at once.
struct LogEntry {
  std::uint64_t task;
  std::string kind, source, model, text;
  bool operator==(const LogEntry&) const = default;
};

// What one request to the double carried: the system text and each message's
// role and text.
struct Sent {
  std::string system;
  std::vector<std::pair<std::string, std::string>> messages;
};

// Flattens both shapes a request may use, plain strings or arrays of parts, so that tests can
// compare texts without caring which one was sent.
Sent sent(const ProviderDouble::Seen& seen) {
  const json body = json::parse(seen.body);
  Sent out;
  // `body` is const, so indexing does not add a missing key: every request passed in here must
  // carry `system`.
  if (body["system"].is_string()) out.system = body["system"];
  if (body["system"].is_array())
    for (const auto& block : body["system"]) out.system += block["text"].get<std::string>();
  for (const auto& message : body["messages"]) {
    std::string text;
    // Parts without a `text` field add nothing to the message's text.
    if (message["content"].is_string())
      text = message["content"];
    else
      for (const auto& part : message["content"]) text += part.value("text", "");
    out.messages.emplace_back(message["role"], text);
  }
  return out;
}

// Wires the chat commands to a real SQLite file, the provider double and a privacy double. A test
// sets the provider's answer, asks through `ask_page` or `ask_chat`, then looks at the answer, the
// requests the provider saw, the stored history and the log.
class AskCommands : public testing::CommandFixture {
 protected:
  AskCommands() {
    testing::use_provider_double(env, state, home.path(), provider.base_url());
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;

    ModelPrivacy privacy;
    // Read afresh on each call, so a test can switch privacy on or off between two questions
    // without registering the commands again.
    privacy.applies = [this](const AppState&, const core::llm::ModelEndpoint&) { return privacy_on.load(); };
    // `scrub` and `reveal` are exact inverses for this one name, so a text that goes out and comes
    // back must read as before.
    privacy.scrub = [](std::string_view text) -> Result<std::string> {
      return replace_all(std::string(text), "Alice", "[PERSON_1]");
    };
    privacy.reveal = [](std::string_view text) {
      return replace_all(std::string(text), "[PERSON_1]", "Alice");
    };
    privacy.log_request = [this](std::uint64_t task, std::string_view kind, std::string_view source,
                                 std::string_view model, std::string_view text) {
      // The callback may run on another thread than the test, so `log` is written and read only
      // under this mutex.
      std::lock_guard lock(log_mutex);
      log.push_back({task, std::string(kind), std::string(source), std::string(model), std::string(text)});
    };
    register_chat_commands(dispatcher);
    register_chat_ask_commands(dispatcher, privacy);
  }

  // Fills in what a page would send along: task 3, which the log entries repeat, and null for a
  // system text or language that is not given.
  testing::Answer ask_page(json args) {
    args["task"] = 3;
    if (!args.contains("system")) args["system"] = nullptr;
    args["language"] = nullptr;
    return call("widget_ask", with_token(args));
  }
  testing::Answer ask_chat(const std::string& question, json screen = nullptr) {
    return call("chat_ask",
                with_token({{"task", 3}, {"screen", screen}, {"question", question}, {"language", nullptr}}));
  }
  // The raw text under the `chat` key, so tests can check the exact bytes stored. It is empty when
  // nothing was ever saved; a store error also fails the test.
  std::optional<std::string> stored() {
    auto value = state.store->meta_get("chat");
    EXPECT_TRUE(value);
    return value ? *value : std::nullopt;
  }
  std::vector<LogEntry> logged() {
    std::lock_guard lock(log_mutex);
    return log;
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  ProviderDouble provider;
  std::atomic<bool> privacy_on{false};
  std::mutex log_mutex;
  std::vector<LogEntry> log;
};

TEST_F(AskCommands, PageQuestionIsMaskedLoggedAndRevealedOnlyWhenPrivacyApplies) {
  // One answer set here serves all four requests of this test.
  provider.answer(testing::text_reply({"Hallo ", "[PERSON_1]"}));
  privacy_on = true;
  auto masked = ask_page({{"prompt", "Hello Alice"}, {"system", "Translate for Alice"}});
  EXPECT_EQ(masked.value, "Hallo Alice");
  ASSERT_TRUE(masked.ok);
  const Sent first = sent(provider.requests().at(0));
  EXPECT_EQ(first.system, "Translate for [PERSON_1]");
  EXPECT_EQ(first.messages, (std::vector<std::pair<std::string, std::string>>{{"user", "Hello [PERSON_1]"}}));

  // No system text: the entry is the scrubbed prompt alone. A blank one
  // still leads the entry, yet the built-in instruction is what is sent.
  ask_page({{"prompt", "Alice?"}});
  // Third request, hence index 2 below: the first had a system text and the second had none.
  const auto blank = ask_page({{"prompt", "Alice?"}, {"system", "  "}});
  EXPECT_TRUE(blank.ok);
  EXPECT_NE(sent(provider.requests().at(2)).system, "  ");
  EXPECT_FALSE(sent(provider.requests().at(2)).system.empty());

  privacy_on = false;
  // An empty prompt is not refused; it goes out as it is.
  auto plain = ask_page({{"prompt", ""}});
  // With privacy off the placeholder in the answer is passed on as it is, since nothing was masked
  // that could be revealed.
  EXPECT_EQ(plain.value, "Hallo [PERSON_1]");
  ASSERT_EQ(provider.requests().size(), 4u);
  for (const auto& [role, text] : sent(provider.requests().at(3)).messages) EXPECT_EQ(text, "");

  // Four requests went out but three entries exist, as the last was sent with privacy off. An
  // entry is the system text, an empty line and the prompt, all after masking, so the blank system
  // text leaves its two spaces in front.
  EXPECT_EQ(
      logged(),
      (std::vector<LogEntry>{
          {3, "app", "doskel.ask", "anthropic/claude-test", "Translate for [PERSON_1]\n\nHello [PERSON_1]"},
          {3, "app", "doskel.ask", "anthropic/claude-test", "[PERSON_1]?"},
          {3, "app", "doskel.ask", "anthropic/claude-test", "  \n\n[PERSON_1]?"},
      }));
}

TEST_F(AskCommands, PageQuestionFailuresComeBackAsTheirTexts) {
  // The second argument makes the reply end as a refusal, which must come back as a failure even
  // though some text arrived.
  provider.answer(testing::text_reply({"No."}, "refusal"));
  const auto refused = ask_page({{"prompt", "x"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with("The model declined: ")) << refused.value;

  // Without a scrubber nothing leaves this computer and nothing is logged.
  const ModelPrivacy no_scrubber{
      .applies = [](const AppState&, const core::llm::ModelEndpoint&) { return true; }};
  // Called directly, because the registered command holds the fixture's privacy double, which does
  // have a scrubber.
  const auto unmasked =
      run_widget_ask(state, no_scrubber, WidgetAsk{3, "Hello Alice", std::nullopt, std::nullopt});
  ASSERT_FALSE(unmasked);
  EXPECT_EQ(unmasked.error().message, kCannotMask);
  // The one request is the refused question above; the unmasked one never went out.
  EXPECT_EQ(provider.requests().size(), 1u);
  EXPECT_TRUE(logged().empty());
}

// Two slots of task 1 are held, so a third call for that task has to wait until one is released.
// Task 2 must get through meanwhile.
TEST(TaskSlots, ATaskWaitsForItsOwnEarlierCallsOnly) {
  TaskSlots slots(kWidgetAsksPerTask);
  std::atomic<bool> third{false};
  auto first = slots.acquire(1);
  std::optional<std::jthread> waiter;
  {
    auto second = slots.acquire(1);
    // Joined at once: if tasks shared their slots, this call would block here and the test would
    // hang.
    std::jthread([&] { auto other_task = slots.acquire(2); }).join();
    waiter.emplace([&] {
      auto slot = slots.acquire(1);
      third = true;
    });
    EXPECT_FALSE(third.load());
  }
  // Resetting the optional joins the thread. That can finish only because `second` was released at
  // the closing brace, while `first` is still held.
  waiter.reset();
  EXPECT_TRUE(third.load());
}

TEST_F(AskCommands, FirstQuestionIsStoredAndNothingOnScreenIsSaid) {
  provider.answer(testing::text_reply({"Four."}));
  const auto answer = ask_chat("what is 2+2");
  EXPECT_EQ(answer.value, "Four.");
  // The question is stored as typed, without the "No app is on screen." text that was put before
  // it for the model.
  EXPECT_EQ(stored(), R"([{"question":"what is 2+2","answer":"Four."}])");
  const Sent first = sent(provider.requests().at(0));
  EXPECT_EQ(first.messages, (std::vector<std::pair<std::string, std::string>>{
                                {"user", "No app is on screen.\n\nQuestion: what is 2+2"}}));

  // An empty question goes out as it is, after the earlier exchange; a page
  // that is gone counts as nothing on screen.
  ask_chat("", {{"kind", "widget"}, {"id", "gone"}, {"title", "Clock"}});
  // Earlier exchanges are repeated bare; only the newest message describes the screen.
  EXPECT_EQ(
      sent(provider.requests().at(1)).messages,
      (std::vector<std::pair<std::string, std::string>>{
          {"user", "what is 2+2"}, {"assistant", "Four."}, {"user", "No app is on screen.\n\nQuestion: "}}));
}

TEST_F(AskCommands, ALongPageIsCutWithTheNote) {
  provider.answer(testing::text_reply({"A clock."}));
  // The page is 70,000 letters plus 7 bytes of tags, 70,007 in all. The first 60,000 bytes are
  // sent, so the note must report 10,007 cut. The escaped bytes in the expected text are the UTF-8
  // ellipsis.
  const std::string html = "<p>" + std::string(70000, 'x') + "</p>";
  const std::string id = state.pages.register_page(3, html);
  ASSERT_TRUE(ask_chat("what is this?", {{"kind", "widget"}, {"id", id}, {"title", "Clock"}}).ok);
  const std::string message = sent(provider.requests().at(0)).messages.at(0).second;
  EXPECT_TRUE(message.starts_with(
      "The app on screen is \"Clock\", made from the request \"\". Its HTML:\n\n```html\n<p>xxx"))
      << message.substr(0, 120);
  EXPECT_NE(message.find(html.substr(0, 60000) +
                         "\n\xE2\x80\xA6[truncated 10007 bytes]\n```\n\nQuestion: what is this?"),
            std::string::npos);
}

TEST_F(AskCommands, HistoryKeepsTheNewestHundred) {
  std::vector<ChatTurn> turns;
  // Fills the history to its limit with q0 to q99, so that one more exchange pushes out q0.
  for (int i = 0; i < 100; ++i) turns.push_back({"q" + std::to_string(i), "a" + std::to_string(i)});
  ASSERT_TRUE(chat_history_save(state, turns));
  provider.answer(testing::text_reply({"a100"}));
  ASSERT_TRUE(ask_chat("q100").ok);
  const auto now = chat_history_load(state);
  ASSERT_TRUE(now);
  ASSERT_EQ(now->size(), 100u);
  EXPECT_EQ(now->front(), (ChatTurn{"q1", "a1"}));
  EXPECT_EQ(now->back(), (ChatTurn{"q100", "a100"}));
  // 100 stored exchanges make 200 messages, plus the new question. The history is therefore
  // trimmed when it is saved, not before it is sent.
  EXPECT_EQ(sent(provider.requests().at(0)).messages.size(), 201u);
}

TEST(ChatMessagesWithin, LeavesOutTheOldestExchangesThatDoNotFit) {
  const std::vector<ChatTurn> history{{"aaa", "bbb"}, {"ccc", "ddd"}, {"eee", "fff"}};
  // A `window` of 0 means no limit. With 16 tokens, 10 + 3 × 2 just fits all three. With 3 fixed
  // bytes, or 1 token, a window of 15 leaves 4, enough for two. With 6 fixed bytes and 12 tokens
  // nothing is left. A window of 5 is below the reserve and must give none, where an unsigned
  // subtraction would wrap to a huge number.
  struct Case {
    std::uint64_t fixed_bytes, window;
    std::size_t kept;
  };
  // Each exchange is 6 bytes, 2 tokens by the estimate; 10 tokens are kept for the answer.
  for (const Case c :
       {Case{0, 0, 3}, Case{3000, 0, 3}, Case{0, 16, 3}, Case{3, 15, 2}, Case{6, 12, 0}, Case{0, 5, 0}}) {
    const auto messages = chat_messages_within(history, c.fixed_bytes, c.window, 10);
    // Each exchange kept becomes two messages, the question and the answer, and is never split.
    ASSERT_EQ(messages.size(), 2 * c.kept) << c.fixed_bytes << " " << c.window;
    if (c.kept) {
      EXPECT_EQ(messages.back().content.at(0).as<core::llm::ContentPart::Text>()->text, "fff");
    }
  }
}

TEST_F(AskCommands, PrivacyMasksWhatIsSentButStoresTheRealText) {
  ASSERT_TRUE(chat_history_save(state, {{"Who is Alice?", "Alice is a friend."}}));
  privacy_on = true;
  provider.answer(testing::text_reply({"[PERSON_1] lives in Rome."}));
  EXPECT_EQ(ask_chat("Where does Alice live?").value, "Alice lives in Rome.");
  // The history is stored unmasked, so earlier exchanges have to be masked again with each
  // question.
  EXPECT_EQ(sent(provider.requests().at(0)).messages,
            (std::vector<std::pair<std::string, std::string>>{
                {"user", "Who is [PERSON_1]?"},
                {"assistant", "[PERSON_1] is a friend."},
                {"user", "No app is on screen.\n\nQuestion: Where does [PERSON_1] live?"}}));
  // Only the new message is logged, not the earlier exchanges sent along with it.
  EXPECT_EQ(logged(),
            (std::vector<LogEntry>{{3, "chat", "", "anthropic/claude-test",
                                    "No app is on screen.\n\nQuestion: Where does [PERSON_1] live?"}}));
  EXPECT_EQ(chat_history_load(state).value().back(),
            (ChatTurn{"Where does Alice live?", "Alice lives in Rome."}));
}

TEST_F(AskCommands, FailuresLeaveTheStoredHistoryAsItWas) {
  // The extra spaces matter: loading and saving again would write compact JSON, so an unchanged
  // text proves that nothing was written.
  const std::string odd = R"([ {"question": "q", "answer": "a"} ])";
  state.store->meta_set("chat", odd);
  provider.answer(
      ProviderDouble::json(500, R"({"type":"error","error":{"type":"api_error","message":"down"}})"));
  EXPECT_FALSE(ask_chat("again?").ok);
  EXPECT_EQ(stored(), odd);

  testing::sign_in(state, AccountRole::User);
  const auto off = ask_chat("again?");
  EXPECT_EQ(off.value, "Ask a question is turned off on this server.");
  // Still the one request from the failed call, so a switched-off feature is refused before the
  // provider is contacted.
  EXPECT_EQ(provider.requests().size(), 1u);
  EXPECT_EQ(stored(), odd);
}

TEST_F(AskCommands, AStoredValueThatIsNotJsonReadsAsEmptyAndIsReplaced) {
  state.store->meta_set("chat", "not json");
  provider.answer(testing::text_reply({"Yes."}));
  ASSERT_TRUE(ask_chat("ok?").ok);
  // Only the new question is sent, since the unreadable value contributes no earlier exchange.
  EXPECT_EQ(sent(provider.requests().at(0)).messages.size(), 1u);
  EXPECT_EQ(stored(), R"([{"question":"ok?","answer":"Yes."}])");
}

TEST_F(AskCommands, ADeleteWhileAQuestionWaitsIsKept) {
  ASSERT_TRUE(chat_history_save(state, {{"q1", "a1"}, {"q2", "a2"}}));
  auto slow = testing::text_reply({"late"});
  // The pause keeps the answer open long enough for the delete to land while the question is still
  // being answered.
  slow.gap = std::chrono::milliseconds(300);
  provider.answer(slow);
  auto [pending, answered] = testing::make_call(
      "chat_ask", with_token({{"task", 3}, {"screen", nullptr}, {"question", "q3"}, {"language", nullptr}}));
  // Sent without waiting for the answer. The loop after it holds the test until the provider has
  // the request, so the question is surely under way when q1 is deleted.
  dispatcher.handle(std::move(pending));
  while (provider.requests().empty()) std::this_thread::yield();
  EXPECT_TRUE(call("chat_delete", with_token({{"question", "q1"}, {"answer", "a1"}})).ok);
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answered.get().value, "late");
  // The new exchange is added to the history as it stands when the answer arrives. Saving the copy
  // read at the start would bring q1 back.
  EXPECT_EQ(chat_history_load(state).value(), (std::vector<ChatTurn>{{"q2", "a2"}, {"q3", "late"}}));
}

}  // namespace
}  // namespace doskel::app
