/*
 * Recovers facts from a message list by walking it in order. To find the OpenUI program, one pass
 * indexes the tool results by id and a second replays the calls that succeeded, so a patch builds
 * on what the calls before it left. The text functions work in two layers: one joins the text
 * parts of a message, the other applies it to the user messages.
 */
#include "core/openui/conversation_replay.hpp"

#include <unordered_map>

#include "core/openui/openui_page.hpp"

namespace doskel::core {

int tool_result_status(std::string_view tool_use_id, const llm::ContentPart& part) {
  const auto* result = part.as<llm::ContentPart::ToolResult>();
  if (!result || result->tool_use_id != tool_use_id) return 2;
  return result->is_error ? 1 : 0;
}

namespace {

// The first result of each tool use, by its id.
std::unordered_map<std::string_view, bool> first_results(std::span<const llm::ChatMessage> conversation) {
  // The keys are views of ids held in the conversation, so the map must not outlive it.
  // try_emplace leaves an existing entry alone, which is what makes the first result win.
  std::unordered_map<std::string_view, bool> failed_by_id;
  for (const auto& message : conversation)
    for (const auto& part : message.content)
      if (const auto* result = part.as<llm::ContentPart::ToolResult>())
        failed_by_id.try_emplace(result->tool_use_id, result->is_error);
  return failed_by_id;
}

// Anything but an integer counts as window 0: {"window": 2} is false, while a missing member, "2"
// or 2.0 is true.
bool opens_into_window_zero(const nlohmann::json& input) {
  if (!input.is_object()) return true;
  auto window = input.find("window");
  if (window == input.end()) return true;
  if (window->is_number_unsigned()) return window->get<std::uint64_t>() == 0;
  if (window->is_number_integer()) return window->get<std::int64_t>() == 0;
  return true;
}

std::string text_member(const nlohmann::json& input, const char* key) {
  if (!input.is_object()) return {};
  auto it = input.find(key);
  return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; 1 or "true" reads as false, and the code is then taken as a whole
// program.
bool true_member(const nlohmann::json& input, const char* key) {
  if (!input.is_object()) return false;
  auto it = input.find(key);
  return it != input.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<std::string> current_openui_program(std::span<const llm::ChatMessage> conversation) {
  const auto failed_by_id = first_results(conversation);
  std::optional<std::string> program;
  for (const auto& message : conversation) {
    for (const auto& part : message.content) {
      const auto* use = part.as<llm::ContentPart::ToolUse>();
      if (!use) continue;
      auto result = failed_by_id.find(use->id);
      // A call with no result yet is skipped just like a failed one.
      if (result == failed_by_id.end() || result->second) continue;
      if (use->name == "render_ui") {
        program.reset();
      } else if (use->name == "apps_open") {
        if (opens_into_window_zero(use->input)) program.reset();
      } else if (use->name == "render_openui") {
        // Code "A" and then a patch "B" give "A\nB". Missing code becomes an empty string, which
        // apply_openui_patch refuses, and a refusal here leaves no program.
        auto next =
            apply_openui_patch(text_member(use->input, "code"), true_member(use->input, "patch"), program);
        if (next)
          program = std::move(*next);
        else
          program.reset();
      }
    }
  }
  return program;
}

std::optional<std::string> join_message_text_parts(std::span<const llm::ContentPart> parts) {
  // Stays unset until a text part turns up, so a message with one empty text differs from a
  // message with none.
  std::optional<std::string> joined;
  for (const auto& part : parts) {
    const auto* text = part.as<llm::ContentPart::Text>();
    if (!text) continue;
    // The break goes in before the second and later parts only: "a", "", "b" become "a\n\nb".
    if (joined)
      *joined += '\n';
    else
      joined.emplace();
    *joined += text->text;
  }
  return joined;
}

std::vector<std::string> collect_message_texts(std::span<const llm::ChatMessage> conversation) {
  std::vector<std::string> texts;
  for (const auto& message : conversation) {
    // Tool results also travel in user messages; one that holds nothing else has no joined text
    // and adds no entry.
    if (message.role != llm::Role::User) continue;
    if (auto joined = join_message_text_parts(message.content)) texts.push_back(std::move(*joined));
  }
  return texts;
}

}  // namespace doskel::core
