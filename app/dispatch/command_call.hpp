// One command call as the shell delivers it: the name, the named arguments,
// the label of the calling window, and a reply that is answered exactly once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace doskel::app {

// A one-shot answer. The sink decides where the answer goes (the page's
// promise, finished on the main thread, or a test's recorder). Values are
// ordered: records keep their declared field order on the way to the page. Answering a
// second time does nothing; a reply dropped unanswered rejects itself, so a
// caller never waits forever.
class Reply {
 public:
  using Sink = std::function<void(bool ok, const nlohmann::ordered_json& value)>;
  // A sink that sends every answer on as JSON text (the windows' bridges):
  // a value is written with broken UTF-8 repaired, and an answer already
  // written as text passes as it is.
  struct TextSink {
    std::function<void(bool ok, std::string json)> send;
  };
  explicit Reply(Sink sink);
  explicit Reply(TextSink sink);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void resolve(const nlohmann::ordered_json& value);
  void reject(const nlohmann::ordered_json& value);
  void reject_text(const std::string& text);
  // An answer already written as JSON text (one valid JSON value); a value
  // sink receives it read back.
  void resolve_json(std::string json);
  bool answered() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct CommandCall {
  std::string name;
  std::shared_ptr<const nlohmann::json> args;  // a JSON object
  std::string window;                          // label of the calling window
  std::string body;                            // raw-body commands only
  std::map<std::string, std::string> headers;  // raw-body commands only
  std::shared_ptr<Reply> reply;
};

}  // namespace doskel::app
