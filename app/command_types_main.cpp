// Writes the front end's generated command and event types
// (frontend/src/lib/generated/commands.ts) to its standard output: every
// command of the table with the argument keys its handler declares, and
// every event a payload function sends with the keys it sends. The front
// end's command list and event map are typed against that file, so a key
// renamed on one side fails `npm run typecheck`. Needs no display: only the
// handlers registered outside the shell are asked.
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/agent/turn/turn_review.hpp"
#include "app/commands/desktop_widget_call_commands.hpp"
#include "app/commands/prompt_test_commands.hpp"
#include "app/commands/register_commands.hpp"
#include "app/commands/send_message_turn.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/events/approval_events.hpp"
#include "app/state/events/events.hpp"
#include "app/state/events/explain_events.hpp"
#include "app/state/events/midi_events.hpp"
#include "app/state/events/soundfont_events.hpp"
#include "app/state/events/speech_events.hpp"
#include "app/state/events/progress_events.hpp"
#include "base/files/atomic_file.hpp"

namespace doskel::app {
namespace {

struct KeySplit {
  std::vector<std::string> required;
  std::vector<std::string> optional;
};

std::string key_union(const std::vector<std::string>& keys) {
  if (keys.empty()) return "never";
  std::string out;
  for (const std::string& key : keys) out += (out.empty() ? "\"" : " | \"") + key + "\"";
  return out;
}

std::string keys_type(const KeySplit& keys) {
  return "{ required: " + key_union(keys.required) + "; optional: " + key_union(keys.optional) + " }";
}

// The declared keys of each command, or none where the handler reads the
// call itself or only the shell registers it.
std::vector<std::pair<std::string, std::optional<KeySplit>>> command_keys() {
  Runtime runtime([](std::function<void()> work) { work(); }, 1, 1, 1);
  Dispatcher dispatcher(runtime);
  CommandHooks hooks;
  hooks.self_contained = [](std::string_view html) { return std::string(html); };
  register_commands(dispatcher, std::move(hooks));
  register_send_message_turn(dispatcher);
  register_prompt_test_commands(dispatcher);
  register_widget_call_commands(dispatcher, std::make_shared<WidgetCallServices>());

  std::vector<std::pair<std::string, std::optional<KeySplit>>> out;
  for (const CommandSpec& spec : command_table()) {
    const auto declared = dispatcher.declared_args(spec.name);
    if (!declared) {
      out.emplace_back(std::string(spec.name), std::nullopt);
      continue;
    }
    KeySplit keys;
    // The guard of a desktop widget's commands reads the widget's key.
    if (spec.guard == Guard::DesktopWidget) keys.required.push_back("key");
    for (const DeclaredArg& one : *declared) {
      if (one.key == "key" && spec.guard == Guard::DesktopWidget) continue;
      (one.optional ? keys.optional : keys.required).push_back(one.key);
    }
    out.emplace_back(std::string(spec.name), std::move(keys));
  }
  return out;
}

// Each payload function once with its optional members left out and once
// with all of them given, so together the calls send every key; a key sent
// every time is required.
std::vector<std::pair<std::string, std::string>> sent_events() {
  std::vector<std::pair<std::string, std::string>> sent;
  event_hub().set_view_sink(
      [&](const std::string& name, const std::string& payload) { sent.emplace_back(name, payload); });
  event_hub().set_window_sink([&](const std::string&, const std::string& name, const std::string& payload) {
    sent.emplace_back(name, payload);
  });
  core::screen::TiledScreen screen;
  const std::vector<std::string> tools{"render_ui"};
  const std::vector<ToolDecisionNote> tool_notes;
  const std::vector<std::string> parts{"# One\ntext"};
  const std::vector<std::optional<PartDecisionNote>> part_notes{std::nullopt};
  const std::vector<Result<void>> results{
      emit_render(1, "page", "Title"),
      emit_render(1, "page", "Title", {.app = 4, .cached = true, .keep = false, .moved = true}),
      emit_saved(1, "page", 4),
      emit_fresh(1, "a request", true),
      emit_done(1, {.text = "Done."}),
      emit_done(1, {.text = "Done.", .rendered = true, .cached = true, .unsaved = true}),
      emit_error(1, "It failed."),
      emit_cancelled(1),
      emit_activity(1, "Reading"),
      emit_delta(1, "a piece"),
      emit_openui(1, "root = Stack()", "Title", std::nullopt),
      emit_openui(1, "root = Stack()", "Title", "page"),
      emit_split(1, screen),
      emit_split_closed(1, screen, 2),
      emit_split_all_closed(1),
      emit_split_window(1, screen, 1, "page", "Title"),
      emit_design_system(1, "Calm"),
      emit_choose(1, "choice", nlohmann::json::array(), std::nullopt),
      emit_choose(1, "choice", nlohmann::json::array(), "a request"),
      emit_browser_open(1, "https://example.com/"),
      emit_event("agent://tools-review", tools_review_payload("review", 1, tools, {}, tool_notes)),
      emit_event("agent://parts-review", parts_review_payload("review", 1, parts, {}, part_notes)),
      emit_approval_request({.id = "card", .task = 1, .title = "Open?", .detail = "A file"}),
      emit_approval_clear({"card"}),
      emit_files_progress("intake", 1, 2),
      emit_update_progress(10, std::nullopt),
      emit_explain("stream", "So far"),
      emit_midi_message("main", "t1:1", "in:1", std::vector<std::uint8_t>{0x90, 60, 100}),
      emit_midi_ports("main", "t1:1",
                      {{"inputs", nlohmann::ordered_json::array()},
                       {"outputs",
                        {{{"id", "out:1"},
                          {"name", "Synth"},
                          {"manufacturer", ""},
                          {"state", "connected"},
                          {"connection", "closed"},
                          {"type", "output"}}}}}),
      emit_speech_progress_event("tiny", 262144, 1000000),
      emit_speech_offer("Tiny", 262144, 1000000),
      emit_speech_offer_error("Tiny", "Download cancelled."),
      emit_speech_finished("tiny"),
      emit_soundfont_progress("sonifont", 262144, 2015508),
      emit_soundfont_progress("added-0123456789ab", 262144, std::nullopt),
  };
  event_hub().set_view_sink(nullptr);
  event_hub().set_window_sink(nullptr);
  for (const auto& result : results)
    if (!result) throw std::runtime_error("an event was not sent: " + result.error().message);
  return sent;
}

std::vector<std::pair<std::string, KeySplit>> event_keys() {
  std::vector<std::string> order;
  std::map<std::string, std::set<std::string>> every;  // keys sent each time
  std::map<std::string, std::set<std::string>> any;    // keys sent at least once
  for (const auto& [name, text] : sent_events()) {
    const auto payload = nlohmann::json::parse(text);
    if (!payload.is_object()) throw std::runtime_error(name + " sends no object");
    std::set<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.insert(key);
    if (!any.contains(name)) {
      order.push_back(name);
      every[name] = keys;
    } else {
      std::erase_if(every[name], [&](const std::string& key) { return !keys.contains(key); });
    }
    any[name].insert(keys.begin(), keys.end());
  }
  std::vector<std::pair<std::string, KeySplit>> out;
  for (const std::string& name : order) {
    KeySplit keys;
    for (const std::string& key : any[name])
      (every[name].contains(key) ? keys.required : keys.optional).push_back(key);
    out.emplace_back(name, std::move(keys));
  }
  return out;
}

std::string generated_file() {
  std::ostringstream out;
  out << "// Generated by doskel-command-types (app/command_types_main.cpp) from the\n"
         "// command table, the arguments its handlers declare and the event payload\n"
         "// functions. Do not edit: `cmake --build build --target command_types`\n"
         "// writes it again.\n\n"
         "// Each command of the table with the argument keys its handler reads,\n"
         "// those it needs and those it may go without; null where the handler\n"
         "// reads the call itself or only the window's shell registers it.\n"
         "export type CommandArgKeys = {\n";
  for (const auto& [name, keys] : command_keys())
    out << "  " << name << ": " << (keys ? keys_type(*keys) : "null") << ";\n";
  out << "};\n\n"
         "// Each event a payload function sends, with the keys it always sends and\n"
         "// those it sends only sometimes.\n"
         "export type EventPayloadKeys = {\n";
  for (const auto& [name, keys] : event_keys()) out << "  \"" << name << "\": " << keys_type(keys) << ";\n";
  out << "};\n";
  return out.str();
}

}  // namespace
}  // namespace doskel::app

// With a path, writes the file there instead.
int main(int argc, char** argv) {
  try {
    const std::string text = doskel::app::generated_file();
    if (argc < 2) {
      std::cout << text;
      return std::cout.good() ? 0 : 1;
    }
    if (auto written = doskel::write_file_atomically(argv[1], text, 0644); !written) {
      std::cerr << "doskel-command-types: " << written.error().message << "\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "doskel-command-types: " << e.what() << "\n";
    return 1;
  }
}
