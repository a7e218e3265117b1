// A scriptable stand-in for a model provider on 127.0.0.1: each request gets
// the next scripted answer (the last one again when none is left), written piece by piece so
// a test decides where the bytes are split, and optionally stalled or cut
// off mid-reply. Every request is kept for the test to inspect.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace doskel::testing {

class ProviderDouble {
 public:
  struct Answer {
    int status = 200;
    std::string content_type = "text/event-stream";
    std::vector<std::string> pieces;   // each written and flushed on its own
    std::chrono::milliseconds gap{0};  // pause between pieces
    bool cut = false;                  // close the connection instead of ending the body
    bool stall = false;                // after the pieces, hold the connection open
    bool chunked = true;               // false: one plain body with a length
  };

  struct Seen {
    std::string method;
    std::string target;  // path and query
    std::string body;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  };

  ProviderDouble() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        std::string target = request.path;
        if (!request.params.empty()) {
          target += '?';
          bool first = true;
          for (const auto& [key, value] : request.params) {
            if (!first) target += '&';
            target += key + "=" + value;
            first = false;
          }
        }
        seen_.push_back({request.method, target, request.body, request.headers});
        if (!answers_.empty()) {
          last_ = answers_.front();
          answers_.pop_front();
        }
        answer = last_;
      }
      response.status = answer.status;
      // One request per connection: a server thread parked on an idle
      // connection would hold up the double's shutdown.
      response.set_header("Connection", "close");
      if (!answer.chunked) {
        std::string body;
        for (const auto& piece : answer.pieces) body += piece;
        response.set_content(body, answer.content_type.c_str());
        return;
      }
      response.set_chunked_content_provider(
          answer.content_type, [this, answer](std::size_t, httplib::DataSink& sink) {
            for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
              if (i && answer.gap.count()) {
                std::unique_lock lock(mutex_);
                if (released_.wait_for(lock, answer.gap, [this] { return closing_; })) return false;
              }
              if (!sink.write(answer.pieces[i].data(), answer.pieces[i].size())) return false;
            }
            if (answer.stall) {
              std::unique_lock lock(mutex_);
              released_.wait_for(lock, std::chrono::seconds(20), [this] { return closing_; });
              return false;
            }
            if (answer.cut) return false;
            sink.done();
            return true;
          });
    };
    server_.Post(".*", handler);
    server_.Get(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~ProviderDouble() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  void answer(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }

  // An event stream answer made of the given pieces.
  static Answer stream(std::vector<std::string> pieces) {
    Answer answer;
    answer.pieces = std::move(pieces);
    return answer;
  }
  static Answer json(int status, std::string body, std::string content_type = "application/json") {
    Answer answer;
    answer.status = status;
    answer.content_type = std::move(content_type);
    answer.pieces = {std::move(body)};
    answer.chunked = false;
    return answer;
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Seen> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Answers the requests seen so far and keeps none of them, for a test
  // that counts what the program under test holds.
  std::vector<Seen> take_requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool closing_ = false;
  std::deque<Answer> answers_;
  Answer last_;
  std::vector<Seen> seen_;
};

}  // namespace doskel::testing
