// An HTTP peer on 127.0.0.1 for the servers that cannot run here (the
// account server, the product's download site): tests script its answers
// per path and read back every request it received.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/text/ascii.hpp"

namespace doskel::app::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class HttpDouble {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  HttpDouble() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      ReceivedRequest seen{req.method, req.path, {}, req.body};
      for (const auto& [name, value] : req.headers) {
        seen.headers[ascii_lower(name)] = value;
      }
      Handler handler;
      {
        std::lock_guard guard(lock_);
        requests_.push_back(seen);
        if (auto it = handlers_.find(req.method + " " + req.path); it != handlers_.end())
          handler = it->second;
      }
      if (handler)
        handler(req, res);
      else
        res.status = 404;
    };
    server_.Get(".*", record);
    server_.Post(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpDouble() {
    server_.stop();
    thread_.join();
  }

  // "GET /v1/health" and the like.
  void on(const std::string& method_and_path, Handler handler) {
    std::lock_guard guard(lock_);
    handlers_[method_and_path] = std::move(handler);
  }
  void answer(const std::string& method_and_path, int status, std::string body,
              std::string type = "application/json") {
    on(method_and_path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type);
    });
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  // Waits until `count` requests arrived (uploads run as tasks).
  std::vector<ReceivedRequest> wait_for(std::size_t count,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (requests().size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return requests();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, Handler> handlers_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace doskel::app::testing
