// The client side of one local MCP server: the process, the handshake, the
// tool list, requests matched to their answers by id, and the last words the
// server wrote to its standard error for error texts to quote.
//
// A client is shared: the connector's slot holds it and each call in progress
// holds it too. Two reader tasks of its own run on the MCP reader executor
// and hold only the parts they read and write, never the process, so the
// process is ended (with all that descends from it) as soon as the last holder lets
// the client go. Every function here may be called from any thread; those
// that send a request block their thread until the answer or the time limit.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/connectors/mcp/server_process.hpp"
#include "base/error.hpp"
#include "core/mcp/mcp_tools.hpp"

namespace doskel::app::mcp {

inline constexpr std::chrono::seconds kMcpTimeLimit{120};
inline constexpr int kMcpToolPages = 20;
// A longer line on the standard output ends the client as if the server
// had stopped, so a server cannot make the app hold unbounded memory.
inline constexpr std::size_t kMcpLineBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMcpStderrTailBytes = 4096;

struct McpChannel;
struct McpReaders;

class McpClient {
 public:
  McpClient(std::unique_ptr<ServerProcess> process, ServerProcess::Pipes pipes,
            std::chrono::seconds time_limit);
  ~McpClient();  // ends the process and its descendants, and reaps it
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  // True until the server's standard output ends (or breaks the rules).
  bool alive() const;
  pid_t pid() const { return pid_; }
  // How long each request waits for its answer.
  std::chrono::seconds time_limit() const { return time_limit_; }

 private:
  friend Result<nlohmann::json> mcp_request(McpClient&, std::string_view, nlohmann::json,
                                            std::chrono::seconds, std::stop_token);
  friend Result<void> mcp_write_message(McpClient&, const nlohmann::json&);
  friend std::string mcp_stderr_note(const McpClient&);

  pid_t pid_;
  std::shared_ptr<McpChannel> channel_;
  std::unique_ptr<McpReaders> readers_;
  std::atomic<std::uint64_t> next_id_{1};
  std::chrono::seconds time_limit_;
};

struct McpStarted {
  std::shared_ptr<McpClient> client;
  std::vector<core::mcp::McpTool> tools;  // in the server's order
};

// Starts the process, performs the handshake and lists the tools (at most 20
// pages). "Could not start `<program>`: <reason>" when the process does not
// start; the request's own error when the handshake or a page fails, and
// the process is then killed.
Result<McpStarted> mcp_start_server(std::string_view connector_id, const ServerCommand& command,
                                    std::chrono::seconds time_limit = kMcpTimeLimit);

// Sends one request and waits at most `time_limit` for its answer. A stop
// ends the wait at once ("Cancelled.") and tells the server with
// `notifications/cancelled`; an answer that comes later is dropped.
Result<nlohmann::json> mcp_request(McpClient& client, std::string_view method, nlohmann::json params,
                                   std::chrono::seconds time_limit, std::stop_token stop = {});

// Writes one whole message; the system's error when the pipe is broken or
// stays full for the client's time limit.
Result<void> mcp_write_message(McpClient& client, const nlohmann::json& message);

// "" or "\nThe server said: " and the trimmed standard-error tail.
std::string mcp_stderr_note(const McpClient& client);
// "The MCP server stopped." and the note.
std::string mcp_stopped_text(const McpClient& client);

// "tools/call", its answer made into what the model receives.
Result<nlohmann::json> mcp_call_tool(McpClient& client, std::string_view mcp_name, nlohmann::json arguments,
                                     std::stop_token stop = {});

}  // namespace doskel::app::mcp
