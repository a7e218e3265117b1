#include "app/shell/automation_dialogs.hpp"

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatcher.hpp"

namespace doskel::app {

namespace {

struct Answers {
  std::mutex lock;
  std::deque<std::optional<std::string>> queued;
  nlohmann::ordered_json asked = nlohmann::ordered_json::array();
};

Answers& answers() {
  static Answers kept;
  return kept;
}

const char* mode_name(DialogMode mode) {
  switch (mode) {
    case DialogMode::OpenFile:
      return "open";
    case DialogMode::OpenFiles:
      return "open-files";
    case DialogMode::SaveFile:
      return "save";
    case DialogMode::Folder:
      return "folder";
  }
  return "open";
}

nlohmann::ordered_json request_json(const DialogRequest& request) {
  nlohmann::ordered_json filters = nlohmann::ordered_json::array();
  for (const auto& filter : request.filters)
    filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  return {{"mode", mode_name(request.mode)},
          {"title", request.title},
          {"filters", filters},
          {"start", request.start_folder ? nlohmann::ordered_json(request.start_folder->string()) : nullptr},
          {"suggested", request.suggested_name}};
}

}  // namespace

FileDialogHooks answered_file_dialogs(FileDialogHooks real) {
  return FileDialogHooks{[real = std::move(real)](const DialogRequest& request) -> std::vector<std::string> {
    {
      Answers& kept = answers();
      std::lock_guard held(kept.lock);
      kept.asked.push_back(request_json(request));
      if (!kept.queued.empty()) {
        auto answer = std::move(kept.queued.front());
        kept.queued.pop_front();
        if (!answer) return {};
        return {*answer};
      }
    }
    return real.show(request);
  }};
}

void add_dialog_test_commands(Dispatcher& dispatcher) {
  dispatcher.add_automation(
      "automation_answer_dialogs", CommandKind::Sync, [](const CommandCall& call) -> CommandResult {
        const auto& args = *call.args;
        if (!args.is_object() || !args.contains("answers") || !args["answers"].is_array())
          return std::unexpected(std::string("answers: a list of addresses or nulls"));
        Answers& kept = answers();
        std::lock_guard held(kept.lock);
        for (const auto& answer : args["answers"]) {
          if (answer.is_string())
            kept.queued.emplace_back(answer.get<std::string>());
          else
            kept.queued.emplace_back(std::nullopt);
        }
        return nullptr;
      });
  dispatcher.add_automation("automation_asked_dialogs", CommandKind::Sync,
                            [](const CommandCall&) -> CommandResult {
                              Answers& kept = answers();
                              std::lock_guard held(kept.lock);
                              auto asked = std::move(kept.asked);
                              kept.asked = nlohmann::ordered_json::array();
                              return asked;
                            });
}

}  // namespace doskel::app
