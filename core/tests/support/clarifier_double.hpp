// A stand-in for the prompt clarifier on 127.0.0.1: it takes
// "POST /v1/systemone", keeps every request, and answers each with the next
// scripted reply (the last one again when none is left): a status with a
// body, after an optional delay, or a connection cut without an answer. A
// stall holds the answer back until the double is destroyed.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace doskel::testing {

class ClarifierDouble {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    bool cut = false;  // close the connection instead of answering
  };
  // An answer that never comes while the test runs.
  static Reply stall() { return Reply{.delay = std::chrono::hours(24)}; }

  struct Seen {
    std::string target;
    std::string body;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
    nlohmann::json json() const { return nlohmann::json::parse(body); }
  };

  ClarifierDouble() {
    server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Reply reply;
      {
        std::unique_lock lock(mutex_);
        seen_.push_back({request.path, request.body, request.headers});
        arrived_.notify_all();
        if (!replies_.empty()) {
          last_ = replies_.front();
          replies_.pop_front();
        }
        reply = last_;
        if (reply.delay.count() && released_.wait_for(lock, reply.delay, [this] { return closing_; })) return;
      }
      response.set_header("Connection", "close");
      if (reply.cut) {
        response.set_chunked_content_provider("application/json",
                                              [](std::size_t, httplib::DataSink&) { return false; });
        return;
      }
      response.status = reply.status;
      response.set_content(reply.body, reply.content_type.c_str());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~ClarifierDouble() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  void reply(Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  void reply(int status, std::string body) { reply(Reply{status, std::move(body)}); }
  // A 200 answer with these answers, keyed by question id.
  void answer(const nlohmann::json& answers, std::string model = "kesto-small") {
    reply(200, nlohmann::json{{"model", model}, {"answers", answers}}.dump());
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Seen> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Waits until `count` requests have arrived.
  void wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return seen_.size() >= count; });
  }

  // Typed answers as the service writes them.
  static nlohmann::json choice(const std::string& id, double confidence, nlohmann::json probabilities = {}) {
    nlohmann::json a = {{"type", "choice"}, {"choice", id}, {"confidence", confidence}};
    if (!probabilities.is_null()) a["probabilities"] = std::move(probabilities);
    return a;
  }
  static nlohmann::json noul(double p) { return {{"type", "noul"}, {"noul", p}}; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::condition_variable arrived_;
  bool closing_ = false;
  std::deque<Reply> replies_;
  Reply last_{200, R"({"model":"kesto-small","answers":{}})"};
  std::vector<Seen> seen_;
};

}  // namespace doskel::testing
