/*
 * Exercises both ends of passing an app id from a second start to a running one over a loopback
 * TCP socket. hand_off_app reads port and key from an instance file, sends the id and reports
 * whether it was taken, and the tests also bound how long that takes. AppLaunchListener reads a
 * line of key, the word app and an id, gives the id to a callback and answers ok; a line that
 * breaks the rules gets a close without a reply. Scripted peers replace one side or the other
 * where timing or odd bytes matter.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/platform/launch/app_launch_listener.hpp"
#include "app/platform/launch/hand_off.hpp"
#include "app/platform/launch/instance_file.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// A running instance's listener that records the ids it was handed.
struct RunningInstance {
  explicit RunningInstance(std::chrono::milliseconds read_limit = 2s) {
    auto bound = bind_launch_socket();
    EXPECT_TRUE(bound);
    listener = AppLaunchListener::start(
        std::move(*bound), kKey,
        [this](std::int64_t id) {
          // The listener may call this from its own thread while a test reads the ids, so both
          // sides take the lock.
          std::lock_guard guard(lock);
          ids.push_back(id);
        },
        read_limit);
  }
  std::vector<std::int64_t> received() {
    std::lock_guard guard(lock);
    return ids;
  }
  std::mutex lock;
  std::vector<std::int64_t> ids;
  // Declared last so that it is destroyed first: its callback uses lock and ids through this, and
  // they must outlive it.
  std::unique_ptr<AppLaunchListener> listener;
};

// Sends raw bytes to the listener (optionally closing the sending side) and
// answers what came back before the listener closed.
std::string exchange(std::uint16_t port, const std::string& bytes, bool close_sending_side = false) {
  auto socket = connect_loopback(port, 500ms);
  EXPECT_TRUE(socket);
  EXPECT_TRUE(send_all(*socket, bytes));
  // Shuts only the sending half, so the listener sees the end of input on a line without a newline
  // and can still reply.
  if (close_sending_side) ::shutdown(socket->fd(), SHUT_WR);
  auto reply = read_line(*socket, 3s, 64);
  // An empty string means the listener closed without answering; the marker keeps a failed read
  // apart from that.
  return reply ? *reply : "<error>";
}

TEST(HandOff, RunningInstanceTakesTheAppAndTheSecondStartEndsAtOnce) {
  doskel::testing::TempDir dir;
  RunningInstance running;
  ASSERT_TRUE(write_instance_file(dir / "instance.json", {running.listener->port(), kKey}));

  const auto started = Clock::now();
  EXPECT_TRUE(hand_off_app(7, dir / "instance.json"));
  EXPECT_LT(Clock::now() - started, 500ms);
  // Checked without any wait, so it holds only if the id is recorded before the sender gets its
  // ok.
  EXPECT_EQ(running.received(), std::vector<std::int64_t>{7});

  // The port is still right but the key is not, so the listener refuses and id 8 must not show up.
  ASSERT_TRUE(write_instance_file(dir / "instance.json", {running.listener->port(), "another-run"}));
  EXPECT_FALSE(hand_off_app(8, dir / "instance.json"));
  EXPECT_EQ(running.received(), std::vector<std::int64_t>{7});
}

TEST(HandOff, NoFileOrADeadPortMeansANormalStartWithoutWaiting) {
  doskel::testing::TempDir dir;
  EXPECT_FALSE(hand_off_app(1, dir / "instance.json"));

  std::uint16_t dead_port = 0;
  {
    // Binding and then dropping the socket at the end of the block yields a port number that
    // nobody listens on any more.
    auto bound = bind_launch_socket();
    ASSERT_TRUE(bound);
    dead_port = bound->port;
  }
  ASSERT_TRUE(write_instance_file(dir / "instance.json", {dead_port, kKey}));
  const auto started = Clock::now();
  EXPECT_FALSE(hand_off_app(1, dir / "instance.json"));
  EXPECT_LT(Clock::now() - started, 500ms);
}

TEST(HandOff, SilentInstanceIsGivenUpAfterThreeSeconds) {
  doskel::testing::TempDir dir;
  auto silent = bind_launch_socket();  // listens, never accepts, never answers
  ASSERT_TRUE(silent);
  ASSERT_TRUE(write_instance_file(dir / "instance.json", {silent->port, kKey}));
  const auto started = Clock::now();
  // The system completes the connection from the listen queue without an accept, so the time is
  // spent waiting for the reply, not for the connect.
  EXPECT_FALSE(hand_off_app(1, dir / "instance.json"));
  const auto waited = Clock::now() - started;
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 4s);
}

// A stand-in instance that answers every line with a scripted reply.
TEST(HandOff, OnlyOkWithBlanksAroundCountsAsTaken) {
  doskel::testing::TempDir dir;
  // Blanks around the word are cut, but case, further words and a stray invalid byte all make it a
  // refusal. "\tok" has no newline and still counts, as the close ends the line.
  const std::vector<std::pair<std::string, bool>> replies = {
      {"ok\n", true},       {"  ok \r\n", true}, {"\tok", true},      {"OK\n", false},
      {"ok then\n", false}, {"", false},         {"ok\xff\n", false},
  };
  for (const auto& [reply, taken] : replies) {
    auto bound = bind_launch_socket();
    ASSERT_TRUE(bound);
    const int fd = bound->socket.fd();
    std::thread server([fd, reply] {
      // Closes when the thread's function returns, which is what ends the replies that have no
      // newline.
      const Socket connection(::accept(fd, nullptr, nullptr));
      (void)read_line(connection, 2s, 512);
      (void)send_all(connection, reply);
    });
    ASSERT_TRUE(write_instance_file(dir / "instance.json", {bound->port, kKey}));
    EXPECT_EQ(hand_off_app(3, dir / "instance.json"), taken) << reply;
    // Must come before bound goes out of scope, because the thread accepts on its raw descriptor.
    server.join();
  }
}

TEST(AppLaunchListener, ReadsTheLineByItsWordRules) {
  RunningInstance running;
  const std::uint16_t port = running.listener->port();
  const std::string key = kKey;
  struct Case {
    std::string bytes;
    bool close_sending_side;
    std::string reply;
    std::vector<std::int64_t> ids;
  };
  // The bytes e3 80 80 are the ideographic space U+3000, which separates words like any blank; the
  // literal is split there because the a of app would otherwise be read as part of the hex escape.
  // Words after the id are ignored, yet an invalid UTF-8 byte among them or an overlong run of
  // blanks still refuses the line.
  const std::vector<Case> cases = {
      {key + " app 42\n", false, "ok\n", {42}},
      {key + " app 43", true, "ok\n", {43}},
      {key + "  \t app\t\r 44\r\n", false, "ok\n", {44}},
      {key + "\xe3\x80\x80"
             "app 45\n",
       false,
       "ok\n",
       {45}},
      {key + " app -46 and more words\n", false, "ok\n", {-46}},
      {key + " App 47\n", false, "", {}},
      {key + " app 4.8\n", false, "", {}},
      {key + " app\n", false, "", {}},
      {"ffffffffffffffffffffffffffffffff app 49\n", false, "", {}},
      {key + "x app 50\n", false, "", {}},
      {key + " app 51 \xff\n", false, "", {}},
      {key + " app 52" + std::string(600, ' ') + "\n", false, "", {}},
  };
  std::vector<std::int64_t> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(port, c.bytes, c.close_sending_side), c.reply) << c.bytes;
    expected.insert(expected.end(), c.ids.begin(), c.ids.end());
  }
  // One listener serves the whole table, so the ids pile up in table order and a refused line must
  // add none.
  EXPECT_EQ(running.received(), expected);
}

TEST(AppLaunchListener, ASilentConnectionIsDroppedAndTheNextOneServed) {
  // The short limit lets the silent connection run out well within the one second allowed for
  // reading its close below.
  RunningInstance running(300ms);
  auto silent = connect_loopback(running.listener->port(), 500ms);
  ASSERT_TRUE(silent);
  EXPECT_EQ(exchange(running.listener->port(), std::string(kKey) + " app 9\n"), "ok\n");
  EXPECT_EQ(read_line(*silent, 1s, 64), std::string());  // closed without a word
  EXPECT_EQ(running.received(), std::vector<std::int64_t>{9});
}

TEST(AppLaunchListener, IdlePeersDoNotHoldUpAHandOff) {
  doskel::testing::TempDir dir;
  RunningInstance running;  // the real read limit of 2 s
  ASSERT_TRUE(write_instance_file(dir / "instance.json", {running.listener->port(), kKey}));
  auto first = connect_loopback(running.listener->port(), 500ms);
  auto second = connect_loopback(running.listener->port(), 500ms);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(send_all(*second, "0123"));  // a slow peer, part of a line
  // Gives the listener time to take in both idle peers before the measured hand-off starts.
  std::this_thread::sleep_for(50ms);

  const auto started = Clock::now();
  EXPECT_TRUE(hand_off_app(7, dir / "instance.json"));
  // Less than the 2 s read limit of a single idle peer, so the listener cannot have waited for
  // either of them first.
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_EQ(running.received(), std::vector<std::int64_t>{7});
  // The idle ones are still closed without a word once their time is up.
  EXPECT_EQ(read_line(*first, 3s, 64), std::string());
  EXPECT_EQ(read_line(*second, 3s, 64), std::string());
}

TEST(AppLaunchListener, AFloodOfIdlePeersStillLetsTheNewestThrough) {
  RunningInstance running;
  // Holds the sockets open; dropping each one after its turn would close it and leave no idle
  // peers.
  std::vector<Socket> idle;
  // More than the listener keeps waiting. The client may outrun the accepts
  // and see its connection retried by the system: hence the long limit.
  for (int i = 0; i < 100; ++i) {
    auto socket = connect_loopback(running.listener->port(), 5s);
    ASSERT_TRUE(socket) << i << " " << socket.error().message;
    idle.push_back(std::move(*socket));
  }
  EXPECT_EQ(exchange(running.listener->port(), std::string(kKey) + " app 11\n"), "ok\n");
  EXPECT_EQ(running.received(), std::vector<std::int64_t>{11});
}

}  // namespace
}  // namespace doskel::app
