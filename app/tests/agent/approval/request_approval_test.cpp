#include "app/agent/approval/request_approval.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "app/agent/approval/approval_cleanup.hpp"
#include "app/agent/approval/resolve_answers.hpp"
#include "app/state/events/events.hpp"
#include "app/agent/tools/sysop/parse_sysop.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using sysop::Asker;

// Collects the approval events as the front end would see them.
class Cards {
 public:
  Cards() {
    request_ =
        event_hub().listen("approval://request", [this](const json& payload) { add(requests_, payload); });
    clear_ = event_hub().listen("approval://clear", [this](const json& payload) { add(clears_, payload); });
  }
  ~Cards() {
    event_hub().unlisten(request_);
    event_hub().unlisten(clear_);
  }
  json next_request() { return take(requests_); }
  json next_clear() { return take(clears_); }
  bool no_request() {
    std::lock_guard lock(mutex_);
    return requests_.empty();
  }

 private:
  void add(std::deque<json>& queue, const json& payload) {
    {
      std::lock_guard lock(mutex_);
      queue.push_back(payload);
    }
    ready_.notify_all();
  }
  json take(std::deque<json>& queue) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue.empty(); });
    json front = queue.front();
    queue.pop_front();
    return front;
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<json> requests_, clears_;
  EventHub::ListenerId request_ = 0, clear_ = 0;
};

sysop::SysOp command(std::string text) { return sysop::RunCommand{std::move(text), std::nullopt}; }

class RequestApproval : public ::testing::Test {
 protected:
  RequestApproval() { open_library(); }
  void open_library() {
    auto opened = store::SqliteStore::open((dir.path() / "library.sqlite").string());
    ASSERT_TRUE(opened);
    state = std::make_unique<AppState>();
    state->store = *opened;
  }
  std::future<bool> ask(std::uint64_t task, sysop::SysOp op, Asker asker = {}) {
    return std::async(std::launch::async, [this, task, op = std::move(op), asker] {
      return request_approval(*state, task, asker, op);
    });
  }

  doskel::testing::TempDir dir;
  std::unique_ptr<AppState> state;
  Cards cards;
};

TEST_F(RequestApproval, NeverAskKindsPassWithoutACard) {
  const sysop::FolderTarget target{"Work", "/h/work", "/h/work/a.txt"};
  for (const sysop::SysOp& op :
       std::vector<sysop::SysOp>{sysop::FolderWrite{target, "x"}, sysop::VfileList{}, sysop::InvitesShow{1},
                                 sysop::VfileSave{{sysop::StoredFileData::Kind::Content, "x"}, "n"}})
    EXPECT_TRUE(request_approval(*state, 1, {}, op));
  EXPECT_TRUE(cards.no_request());
}

TEST_F(RequestApproval, ASessionAnswerPassesTheTasksWaitingTwinUntilANewConversation) {
  auto first = ask(5, command("ls"));
  const json card = cards.next_request();
  EXPECT_EQ(card["title"], "Run a command");
  EXPECT_EQ(card["session_label"], "Allow this exact command this session");
  EXPECT_EQ(card["origin"], "agent");
  auto second = ask(5, command("ls"));
  const json twin = cards.next_request();
  auto other_task = ask(6, command("ls"));
  const json other_card = cards.next_request();

  resolve_approval_body(*state, card["id"], ApprovalDecision::Session);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(cards.next_clear(), (json{{"ids", {twin["id"]}}}));
  EXPECT_TRUE(request_approval(*state, 5, {}, command("ls")));

  // Another task, and a command that differs by a space, are asked anew.
  resolve_approval_body(*state, other_card["id"], ApprovalDecision::Deny);
  EXPECT_FALSE(other_task.get());
  auto spaced = ask(5, command("ls "));
  resolve_approval_body(*state, cards.next_request()["id"], ApprovalDecision::Once);
  EXPECT_TRUE(spaced.get());

  approval_forget_task(state->approvals, 5);
  auto after_new_conversation = ask(5, command("ls"));
  const json again = cards.next_request();
  approval_clear_task(*state, 5);
  EXPECT_FALSE(after_new_conversation.get());
  EXPECT_EQ(cards.next_clear(), (json{{"ids", {again["id"]}}}));
}

TEST_F(RequestApproval, AnAllowedHostPassesInEveryTaskAndAfterARestart) {
  auto parsed = sysop::parse_http_url("https://Example.COM/a");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "example.com");
  auto first = ask(1, sysop::HttpRequest{*parsed, "GET"});
  const json card = cards.next_request();
  EXPECT_EQ(card["session_label"], "Always allow example.com");
  resolve_approval_body(*state, card["id"], ApprovalDecision::Session);
  EXPECT_TRUE(first.get());
  EXPECT_EQ(state->store->allowed_hosts(), std::vector<std::string>{"example.com"});

  open_library();
  const sysop::SysOp later = sysop::HttpRequest{*sysop::parse_http_url("http://EXAMPLE.com/b"), "POST"};
  EXPECT_TRUE(request_approval(*state, 2, {"widget", "app:1"}, later));
  EXPECT_TRUE(cards.no_request());
}

TEST_F(RequestApproval, HostsAddedToTheLibraryElsewhereCountAfterTheCopyIsDropped) {
  const sysop::SysOp request = sysop::HttpRequest{*sysop::parse_http_url("https://merged.example/"), "GET"};
  ASSERT_TRUE(state->store->allowed_hosts().empty());
  state->approvals.allowed_hosts.contains(state->store.get(), "merged.example");  // the copy is loaded
  state->store->allow_host("merged.example");
  approval_clear_grants(state->approvals);
  EXPECT_TRUE(request_approval(*state, 1, {}, request));
  EXPECT_TRUE(cards.no_request());
}

TEST_F(RequestApproval, OpeningAPageForTheSessionDoesNotAllowRequestsToItsHost) {
  const auto url = *sysop::parse_http_url("https://news.example/");
  auto opened = ask(3, sysop::OpenUrl{url});
  const json card = cards.next_request();
  EXPECT_EQ(card["session_label"], "Allow news.example this session");
  resolve_approval_body(*state, card["id"], ApprovalDecision::Session);
  EXPECT_TRUE(opened.get());
  EXPECT_TRUE(request_approval(*state, 3, {}, sysop::OpenUrl{url}));
  EXPECT_TRUE(state->store->allowed_hosts().empty());

  auto request = ask(3, sysop::HttpRequest{url, "GET"});
  resolve_approval_body(*state, cards.next_request()["id"], ApprovalDecision::Deny);
  EXPECT_FALSE(request.get());
}

TEST_F(RequestApproval, SessionAnswersAreKeptPerAsker) {
  const sysop::SysOp read = sysop::ReadFile{"/h/a.txt"};
  const std::vector<Asker> askers{{"widget", "app:1"}, {"widget", "app:2"}, {"agent", ""}};
  for (const Asker& asker : askers) {
    auto asked = ask(4, read, asker);
    const json card = cards.next_request();
    EXPECT_EQ(card["origin"], asker.is_page() ? "widget" : "agent");
    resolve_approval_body(*state, card["id"], ApprovalDecision::Session);
    EXPECT_TRUE(asked.get());
  }
  EXPECT_EQ(state->approvals.session_grants.get().size(), 3u);
  for (const Asker& asker : askers) EXPECT_TRUE(request_approval(*state, 4, asker, read));
}

TEST_F(RequestApproval, ASessionAnswerToACardWithoutTheChoiceCoversOneCall) {
  const sysop::SysOp grant = sysop::Grant{"run_command", ""};
  auto first = ask(7, grant);
  const json card = cards.next_request();
  EXPECT_EQ(card["session_label"], "");
  resolve_approval_body(*state, card["id"], ApprovalDecision::Session);
  EXPECT_TRUE(first.get());
  auto second = ask(7, grant);
  resolve_approval_body(*state, cards.next_request()["id"], ApprovalDecision::Deny);
  EXPECT_FALSE(second.get());
}

}  // namespace
}  // namespace doskel::app
