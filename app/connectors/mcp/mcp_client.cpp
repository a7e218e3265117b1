#include "app/connectors/mcp/mcp_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "app/platform/runtime/os_error.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/mcp/tool_result.hpp"
#include "core/mcp/wire.hpp"

namespace doskel::app::mcp {

using nlohmann::json;
using Reply = Result<json>;

namespace {

constexpr std::size_t kStdoutBufferBytes = 8192;
constexpr std::size_t kStderrPieceBytes = 1024;
// How long a stopped server's last standard-error bytes are awaited after
// its standard output ended, so the stopped text can quote them.
constexpr std::chrono::seconds kStderrGrace{1};

// The readers' own threads: a pool that lives as long as the process, so a
// server still running at exit never holds up the joining of the app's
// pools.
asio::any_io_executor reader_executor() {
  static auto* pool = new asio::thread_pool(2);
  return pool->get_executor();
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the
// app: while it is blocked in this thread the write fails with EPIPE
// instead, and a signal left pending by it is taken away.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  void take_pending() {
    if (was_pending_) return;
    const timespec zero{};
    while (::sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

// Bytes at the end of `bytes` that begin a character the next piece will
// finish (at most three).
std::size_t unfinished_tail(std::string_view bytes) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

// The standard-error tail: the last 4,096 bytes, starting with a whole
// character, and whether the stream has ended.
struct StderrTail {
  std::mutex lock;
  std::string text;
  std::string unfinished;
  bool ended = false;
  std::function<void()> on_end;

  void append(std::string_view piece) {
    std::lock_guard hold(lock);
    // A character split between two reads is decoded whole.
    std::string bytes = std::move(unfinished) + std::string(piece);
    const std::size_t keep = unfinished_tail(bytes);
    unfinished = bytes.substr(bytes.size() - keep);
    bytes.resize(bytes.size() - keep);
    add(utf8_lossy(bytes));
  }

  void end() {
    std::function<void()> then;
    {
      std::lock_guard hold(lock);
      if (!unfinished.empty()) add(utf8_lossy(std::exchange(unfinished, {})));
      ended = true;
      then = std::move(on_end);
    }
    if (then) then();
  }

  // Runs `then` once the stream has ended, at once when it has.
  void when_ended(std::function<void()> then) {
    {
      std::lock_guard hold(lock);
      if (!ended) {
        on_end = std::move(then);
        return;
      }
    }
    then();
  }

  std::string note() {
    std::lock_guard hold(lock);
    const std::string_view said = trim_unicode_space(text);
    if (said.empty()) return {};
    return "\nThe server said: " + std::string(said);
  }

 private:
  void add(const std::string& decoded) {
    text += decoded;
    if (text.size() <= kMcpStderrTailBytes) return;
    std::size_t cut = text.size() - kMcpStderrTailBytes;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    text.erase(0, cut);
  }
};

// The writing end of the server's standard input: one whole message at a time.
struct StdinWriter {
  std::mutex lock;
  int fd;
  std::chrono::seconds time_limit;

  StdinWriter(int input, std::chrono::seconds limit) : fd(input), time_limit(limit) {
    // Never blocks, so a server that stops reading makes the write wait
    // only as long as the time limit.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~StdinWriter() { ::close(fd); }

  Result<void> write(std::string_view bytes) {
    std::lock_guard hold(lock);
    SigpipeBlocked blocked;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(std::size_t(written));
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLOUT, 0};
        if (left.count() > 0 && ::poll(&wait, 1, int(left.count())) != 0) continue;
        return std::unexpected(Error::io(os_error_text(ETIMEDOUT)));
      }
      const int failure = written == 0 ? EIO : errno;
      if (failure == EPIPE) blocked.take_pending();
      return std::unexpected(Error::io(os_error_text(failure)));
    }
    return {};
  }
};

// What the standard-output reader shares with the requests.
struct McpChannel {
  McpChannel(int input, std::chrono::seconds limit) : writer(input, limit) {}

  StdinWriter writer;
  std::mutex pending_lock;
  std::map<std::uint64_t, std::promise<Reply>> pending;
  // Changed only under `pending_lock`, so no request can wait after the
  // reader has answered all of them.
  std::atomic<bool> alive{true};
  std::shared_ptr<StderrTail> tail = std::make_shared<StderrTail>();

  std::string stopped_text() { return "The MCP server stopped." + tail->note(); }

  // Ends the server with its tree and reaps it, once: when its output ends
  // or breaks the rules, or when the client goes, whichever comes first. A
  // dead server left to the next call stays a zombie, and one that broke
  // the stream runs on with nobody reading it.
  void end_process() {
    std::unique_ptr<ServerProcess> taken;
    {
      std::lock_guard hold(process_lock);
      taken = std::move(process);
    }
  }

  std::mutex process_lock;
  std::unique_ptr<ServerProcess> process;

  // Ends the client: every waiting request and every later one fails.
  void stop() {
    std::map<std::uint64_t, std::promise<Reply>> taken;
    {
      std::lock_guard hold(pending_lock);
      alive = false;
      taken.swap(pending);
    }
    if (taken.empty()) return;
    const std::string text = stopped_text();
    for (auto& [id, waiting] : taken) waiting.set_value(fail(text));
  }
};

// Named, since the readers are fields of McpReaders, which the header
// declares.
namespace pipe_readers {

using Strand = asio::strand<asio::any_io_executor>;

// Reads one of the server's pipes on its strand, a piece at a time, until
// the pipe ends or `Reader::piece` says to stop. `Reader::ended` is told
// when the pipe ends or breaks.
template <class Reader, std::size_t kPieceBytes>
class PipeReader : public std::enable_shared_from_this<Reader> {
 public:
  PipeReader(Strand strand, int fd) : strand_(strand), stream_(strand, fd) {}

  void start() {
    asio::post(strand_, [self = this->shared_from_this()] { self->read_more(); });
  }
  void close() {
    asio::post(strand_, [self = this->shared_from_this()] { self->stream_.close(); });
  }

 protected:
  Strand strand_;
  asio::posix::stream_descriptor stream_;

 private:
  void read_more() {
    stream_.async_read_some(asio::buffer(buffer_),
                            [self = this->shared_from_this()](std::error_code error, std::size_t got) {
                              if (error) return self->ended();
                              if (!self->piece({self->buffer_.data(), got})) return;
                              self->read_more();
                            });
  }

  std::array<char, kPieceBytes> buffer_{};
};

class StdoutReader : public PipeReader<StdoutReader, kStdoutBufferBytes> {
 public:
  StdoutReader(Strand strand, int fd, std::shared_ptr<McpChannel> channel)
      : PipeReader(strand, fd), grace_(strand), channel_(std::move(channel)) {}

 private:
  friend PipeReader;

  bool piece(std::string_view bytes) {
    if (take(bytes)) return true;
    end_now();
    return false;
  }
  void ended() { end_after_stderr(); }

  // False when the server broke the rules of the stream.
  bool take(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t feed = bytes.find('\n');
      line_.append(bytes.substr(0, feed));
      if (line_.size() > kMcpLineBytes) return false;
      if (feed == std::string_view::npos) return true;
      bytes.remove_prefix(feed + 1);
      if (line_.ends_with('\r')) line_.pop_back();
      if (!is_valid_utf8(line_)) return false;
      handle(line_);
      line_.clear();
    }
    return true;
  }

  void handle(std::string_view line) {
    auto incoming = core::mcp::mcp_read_line(line);
    if (auto* request = std::get_if<core::mcp::McpServerRequest>(&incoming)) {
      // An answer the server cannot take is its own loss.
      (void)channel_->writer.write(core::mcp::mcp_line(core::mcp::mcp_server_request_answer(*request)));
      return;
    }
    if (auto* answer = std::get_if<core::mcp::McpAnswer>(&incoming)) {
      std::optional<std::promise<Reply>> waiting;
      {
        std::lock_guard hold(channel_->pending_lock);
        if (auto found = channel_->pending.find(answer->id); found != channel_->pending.end()) {
          waiting = std::move(found->second);
          channel_->pending.erase(found);
        }
      }
      if (waiting) waiting->set_value(std::move(answer->reply));
    }
  }

  // The output ended: the process is exiting, and what it wrote last to its
  // standard error is on its way.
  void end_after_stderr() {
    stream_.close();
    auto self = shared_from_this();
    grace_.expires_after(kStderrGrace);
    grace_.async_wait([self](std::error_code) { self->finish(); });
    channel_->tail->when_ended([self] { asio::post(self->strand_, [self] { self->finish(); }); });
  }

  void end_now() {
    stream_.close();
    finish();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    grace_.cancel();
    channel_->stop();
    channel_->end_process();
  }

  asio::steady_timer grace_;
  std::shared_ptr<McpChannel> channel_;
  std::string line_;
  bool finished_ = false;  // on the strand only
};

class StderrReader : public PipeReader<StderrReader, kStderrPieceBytes> {
 public:
  StderrReader(Strand strand, int fd, std::shared_ptr<StderrTail> tail)
      : PipeReader(strand, fd), tail_(std::move(tail)) {}

 private:
  friend PipeReader;

  bool piece(std::string_view bytes) {
    tail_->append(bytes);
    return true;
  }
  void ended() {
    stream_.close();
    tail_->end();
  }

  std::shared_ptr<StderrTail> tail_;
};

}  // namespace pipe_readers

using pipe_readers::StderrReader;
using pipe_readers::StdoutReader;

struct McpReaders {
  std::weak_ptr<StdoutReader> output;
  std::weak_ptr<StderrReader> error;
};

McpClient::McpClient(std::unique_ptr<ServerProcess> process, ServerProcess::Pipes pipes,
                     std::chrono::seconds time_limit)
    : pid_(process->pid()),
      channel_(std::make_shared<McpChannel>(pipes.input, time_limit)),
      readers_(std::make_unique<McpReaders>()),
      time_limit_(time_limit) {
  channel_->process = std::move(process);
  auto output = std::make_shared<StdoutReader>(asio::make_strand(reader_executor()), pipes.output, channel_);
  auto error =
      std::make_shared<StderrReader>(asio::make_strand(reader_executor()), pipes.error, channel_->tail);
  readers_->output = output;
  readers_->error = error;
  output->start();
  error->start();
}

McpClient::~McpClient() {
  channel_->end_process();
  // A process that left the group may still hold the pipes open: the
  // readers end here either way.
  if (auto output = readers_->output.lock()) output->close();
  if (auto error = readers_->error.lock()) error->close();
}

bool McpClient::alive() const { return channel_->alive; }

std::string mcp_stderr_note(const McpClient& client) { return client.channel_->tail->note(); }

std::string mcp_stopped_text(const McpClient& client) {
  return "The MCP server stopped." + mcp_stderr_note(client);
}

Result<void> mcp_write_message(McpClient& client, const json& message) {
  return client.channel_->writer.write(core::mcp::mcp_line(message));
}

Result<json> mcp_request(McpClient& client, std::string_view method, json params,
                         std::chrono::seconds time_limit, std::stop_token stop) {
  McpChannel& channel = *client.channel_;
  std::uint64_t id = 0;
  std::future<Reply> answer;
  {
    std::lock_guard hold(channel.pending_lock);
    if (!channel.alive) return fail(channel.stopped_text());
    if (stop.stop_requested()) return std::unexpected(Error::cancelled());
    id = client.next_id_.fetch_add(1);
    std::promise<Reply> waiting;
    answer = waiting.get_future();
    channel.pending[id] = std::move(waiting);
  }
  auto forget = [&] {
    std::lock_guard hold(channel.pending_lock);
    channel.pending.erase(id);
  };
  if (!mcp_write_message(client, core::mcp::mcp_request_message(id, method, std::move(params)))) {
    forget();
    return fail(channel.stopped_text());
  }
  // The stop answers the request in the reader's place; whichever comes
  // first takes the promise out of `pending`, so it is set only once. It
  // may run on the stopping thread, so it only wakes this one.
  std::atomic<bool> cancelled{false};
  {
    std::stop_callback on_stop(stop, [&] {
      std::optional<std::promise<Reply>> waiting;
      {
        std::lock_guard hold(channel.pending_lock);
        const auto found = channel.pending.find(id);
        if (found == channel.pending.end()) return;
        waiting = std::move(found->second);
        channel.pending.erase(found);
      }
      cancelled = true;
      waiting->set_value(Reply(std::unexpected(Error::cancelled())));
    });
    if (answer.wait_for(time_limit) == std::future_status::timeout) {
      forget();
      if (!cancelled)
        return fail("The server did not answer `" + std::string(method) + "` within " +
                    std::to_string(time_limit.count()) + "s." + channel.tail->note());
    }
  }
  if (cancelled) {
    // Written from here, not from the stopping thread, which may be the
    // window's: a server that stops reading holds a write.
    (void)mcp_write_message(client,
                            core::mcp::mcp_cancelled_notification(id, "The user stopped the request."));
    return std::unexpected(Error::cancelled());
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(channel.stopped_text());
  }
}

Result<McpStarted> mcp_start_server(std::string_view connector_id, const ServerCommand& command,
                                    std::chrono::seconds time_limit) {
  auto started = ServerProcess::start(command);
  if (!started) return fail("Could not start `" + command.program + "`: " + started.error().message);
  auto client = std::make_shared<McpClient>(std::move(started->first), started->second, time_limit);

  TRY(handshake, mcp_request(*client, "initialize", core::mcp::mcp_initialize_params(), time_limit));
  (void)handshake;
  if (!mcp_write_message(*client, core::mcp::mcp_initialized_notification()))
    return fail(mcp_stopped_text(*client));

  std::vector<json> entries;
  std::optional<std::string> cursor;
  for (int page = 0; page < kMcpToolPages; ++page) {
    TRY(listed, mcp_request(*client, "tools/list", core::mcp::mcp_tools_list_params(cursor), time_limit));
    if (!listed.is_object()) break;
    if (auto tools = listed.find("tools"); tools != listed.end() && tools->is_array())
      for (auto& entry : *tools) entries.push_back(std::move(entry));
    auto next = listed.find("nextCursor");
    if (next == listed.end() || !next->is_string()) break;
    cursor = next->get<std::string>();
  }

  McpStarted result{std::move(client), {}};
  std::set<std::string> used;
  for (const json& entry : entries)
    if (auto tool = core::mcp::mcp_parse_tools(connector_id, entry, used))
      result.tools.push_back(std::move(*tool));
  return result;
}

Result<json> mcp_call_tool(McpClient& client, std::string_view mcp_name, json arguments,
                           std::stop_token stop) {
  TRY(result,
      mcp_request(client, "tools/call", core::mcp::mcp_tools_call_params(mcp_name, std::move(arguments)),
                  client.time_limit(), stop));
  return core::mcp::mcp_tool_result(result);
}

}  // namespace doskel::app::mcp
