// An HTTP peer on 127.0.0.1 for the servers that cannot run here (the
// account server, the product's download site): tests script its answers
// per path and read back every request it received.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/text/ascii.hpp"

namespace doskel::app::testing {

// How a file download is answered (serve_download).
enum class DownloadMode {
  matching,      // a Range gets a 206 from its start; none the whole file
  ignore_range,  // always 200 and the whole file
  other_start,   // a Range gets a 206 that starts one byte later
  refuse_range,  // a Range gets 416; none the whole file
  chunked,       // the whole file chunked, no length announced
  cut,           // half the body, chunked, then a clean end
  slow,          // the first chunk, then the rest once release() is called
  missing,       // 404
  huge,          // 5 GiB announced, the body's bytes sent over and over
};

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
    release();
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

  // Serves `body` at "GET <path>" as `mode` says, in chunks of 300,000
  // bytes.
  void serve_download(const std::string& path, std::string body, DownloadMode mode) {
    auto file = std::make_shared<const std::string>(std::move(body));
    on("GET " + path, [this, file, mode](const httplib::Request& req, httplib::Response& res) {
      std::size_t from = 0;
      if (req.has_header("Range") && mode != DownloadMode::ignore_range)
        from = std::stoull(req.get_header_value("Range").substr(6));
      if (mode == DownloadMode::missing || (mode == DownloadMode::refuse_range && from != 0)) {
        res.status = mode == DownloadMode::missing ? 404 : 416;
        return;
      }
      // Set, or the server library makes any answer to a Range a 206.
      res.status = 200;
      if (from != 0) {
        const std::size_t start = mode == DownloadMode::other_start ? from + 1 : from;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                            std::to_string(file->size() - 1) + "/" +
                                            std::to_string(file->size()));
        from = std::min(start, file->size());
      }
      // One piece from `at`; a slow download holds back all but its first.
      const auto piece = [this, file, mode, from](std::size_t at, httplib::DataSink& sink) {
        if (mode == DownloadMode::slow && at != from) {
          std::unique_lock hold(lock_);
          released_.wait(hold, [this] { return released_flag_; });
        }
        sink.write(file->data() + at, std::min<std::size_t>(file->size() - at, 300000));
      };
      if (mode == DownloadMode::huge) {
        res.set_content_provider(5ULL << 30, "application/octet-stream",
                                 [file](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   sink.write(file->data(), file->size());
                                   return true;
                                 });
        return;
      }
      if (mode == DownloadMode::cut) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [file](std::size_t offset, httplib::DataSink& sink) {
                                           if (offset < file->size() / 2)
                                             sink.write(file->data() + offset, file->size() / 2 - offset);
                                           else
                                             sink.done();
                                           return true;
                                         });
        return;
      }
      // The server library answers a Range itself for a body of known
      // length, so a ranged request is answered chunked, as it stands.
      if (mode == DownloadMode::chunked || req.has_header("Range")) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [file, from, piece](std::size_t offset, httplib::DataSink& sink) {
                                           if (from + offset < file->size())
                                             piece(from + offset, sink);
                                           else
                                             sink.done();
                                           return true;
                                         });
        return;
      }
      res.set_content_provider(file->size(), "application/octet-stream",
                               [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 piece(offset, sink);
                                 return true;
                               });
    });
  }
  // Lets the slow downloads send the rest of their bodies.
  void release() {
    {
      std::lock_guard guard(lock_);
      released_flag_ = true;
    }
    released_.notify_all();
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
  std::condition_variable released_;
  bool released_flag_ = false;
};

}  // namespace doskel::app::testing
