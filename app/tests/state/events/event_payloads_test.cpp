// The payloads the back end's event functions send carry the keys the front
// end's event map declares for them, no more and no fewer.
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/agent/turn/turn_review.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/events/approval_events.hpp"
#include "app/state/events/events.hpp"
#include "app/state/events/explain_events.hpp"
#include "app/state/events/progress_events.hpp"
#include "source_tree.hpp"

namespace doskel::app {
namespace {

using Keys = std::set<std::string>;

struct Declared {
  Keys all;
  Keys required;  // declared without "?"
};

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The payload keys of every event whose type in the map is an object written
// out in place; an event typed by another name is left out.
std::map<std::string, Declared> declared_payloads() {
  std::ifstream file(doskel::testing::source_dir() + "/frontend/src/lib/events.ts");
  std::stringstream read;
  read << file.rdbuf();
  const std::string text = read.str();
  const std::string start = "export type EventPayloads = {";
  std::size_t i = text.find(start);
  if (i == std::string::npos) return {};
  i += start.size();
  std::map<std::string, Declared> out;
  int depth = 1;
  std::string event;          // the entry being read
  bool object_entry = false;  // its type is an object written out
  while (i < text.size() && depth > 0) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = text.find('\n', i);
      continue;
    }
    if (c == '"') {
      const std::size_t end = text.find('"', i + 1);
      const std::string literal = text.substr(i + 1, end - i - 1);
      i = end + 1;
      if (depth == 1 && event.empty()) {
        event = literal;
        const std::size_t type = text.find_first_not_of(" :\n", i);
        object_entry = text[type] == '{';
        if (object_entry) out[event];
      }
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (c == ';' && depth == 1) event.clear();
    if (depth == 2 && object_entry && is_name_char(c) && !is_name_char(text[i - 1])) {
      std::size_t end = i;
      while (is_name_char(text[end])) ++end;
      const bool optional = text[end] == '?';
      if (text[end + (optional ? 1 : 0)] == ':') {
        const std::string key = text.substr(i, end - i);
        out[event].all.insert(key);
        if (!optional) out[event].required.insert(key);
      }
      i = end;
      continue;
    }
    ++i;
  }
  return out;
}

TEST(EventPayloads, EveryEmitFunctionSendsTheKeysTheFrontEndMapDeclares) {
  const auto declared = declared_payloads();
  ASSERT_TRUE(declared.contains("agent://render")) << "the event map was not found";

  std::vector<std::pair<std::string, std::string>> sent;
  event_hub().set_view_sink(
      [&](const std::string& name, const std::string& payload) { sent.emplace_back(name, payload); });

  core::screen::TiledScreen screen;
  const std::vector<std::string> tools{"render_ui"};
  const std::vector<ToolDecisionNote> tool_notes;
  const std::vector<std::string> parts{"# One\ntext"};
  const std::vector<std::optional<PartDecisionNote>> part_notes{std::nullopt};
  // Each function with its optional members left out and then all given,
  // so together the calls send every declared key.
  ASSERT_TRUE(emit_render(1, "page", "Title"));
  ASSERT_TRUE(emit_render(1, "page", "Title", {.app = 4, .cached = true, .keep = false, .moved = true}));
  ASSERT_TRUE(emit_saved(1, "page", 4));
  ASSERT_TRUE(emit_fresh(1, "a request", true));
  ASSERT_TRUE(emit_done(1, {.text = "Done."}));
  ASSERT_TRUE(emit_done(1, {.text = "Done.", .rendered = true, .cached = true, .unsaved = true}));
  ASSERT_TRUE(emit_error(1, "It failed."));
  ASSERT_TRUE(emit_cancelled(1));
  ASSERT_TRUE(emit_activity(1, "Reading"));
  ASSERT_TRUE(emit_delta(1, "a piece"));
  ASSERT_TRUE(emit_openui(1, "root = Stack()", "Title", std::nullopt));
  ASSERT_TRUE(emit_openui(1, "root = Stack()", "Title", "page"));
  ASSERT_TRUE(emit_split(1, screen));
  ASSERT_TRUE(emit_split_closed(1, screen, 2));
  ASSERT_TRUE(emit_split_all_closed(1));
  ASSERT_TRUE(emit_split_window(1, screen, 1, "page", "Title"));
  ASSERT_TRUE(emit_design_system(1, "Calm"));
  ASSERT_TRUE(emit_choose(1, "choice", nlohmann::json::array(), std::nullopt));
  ASSERT_TRUE(emit_choose(1, "choice", nlohmann::json::array(), "a request"));
  ASSERT_TRUE(emit_browser_open(1, "https://example.com/"));
  ASSERT_TRUE(emit_event("agent://tools-review", tools_review_payload("review", 1, tools, {}, tool_notes)));
  ASSERT_TRUE(emit_event("agent://parts-review", parts_review_payload("review", 1, parts, {}, part_notes)));
  ASSERT_TRUE(emit_approval_request({.id = "card", .task = 1, .title = "Open?", .detail = "A file"}));
  ASSERT_TRUE(emit_approval_clear({"card"}));
  ASSERT_TRUE(emit_files_progress("intake", 1, 2));
  ASSERT_TRUE(emit_update_progress(10, std::nullopt));
  ASSERT_TRUE(emit_explain("stream", "So far"));
  event_hub().set_view_sink(nullptr);

  std::map<std::string, Keys> seen;
  for (const auto& [name, text] : sent) {
    SCOPED_TRACE(name + " " + text);
    const auto found = declared.find(name);
    ASSERT_NE(found, declared.end()) << "not in the front end's event map";
    const auto payload = nlohmann::json::parse(text);
    ASSERT_TRUE(payload.is_object());
    Keys keys;
    for (const auto& [key, value] : payload.items()) keys.insert(key);
    for (const auto& key : keys) EXPECT_TRUE(found->second.all.contains(key)) << "undeclared key " << key;
    for (const auto& key : found->second.required) EXPECT_TRUE(keys.contains(key)) << "missing key " << key;
    seen[name].insert(keys.begin(), keys.end());
  }
  for (const auto& [name, keys] : seen) EXPECT_EQ(keys, declared.at(name).all) << name;
}

}  // namespace
}  // namespace doskel::app
