#include "app/agent/turn/context_fit.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>

#include "base/text/ascii.hpp"
#include "core/llm/provider.hpp"

namespace doskel::app {

namespace {

using core::llm::ChatMessage;
using core::llm::ContentPart;

constexpr std::string_view kPictureRemoved = "[A picture was removed to fit the model's context.]";
constexpr std::string_view kInputOmitted = "Older input removed to fit the model's context.";
constexpr std::string_view kResultRemoved = "[Older result removed to fit the model's context.]";
constexpr std::string_view kRestRemoved =
    "\n\n[\xE2\x80\xA6the rest was removed to fit the model's context.]";
constexpr std::string_view kEarlierRemoved =
    "[Earlier parts of this conversation were removed to fit the model's context.]";

std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t total_of(std::span<const ChatMessage> messages) {
  std::uint64_t total = 0;
  for (const auto& m : messages) total += estimate_message_tokens(m);
  return total;
}

// The first `limit` bytes, cut back to the start of a character.
std::string_view utf8_cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return text.substr(0, limit);
}

bool has_tool_result(const ChatMessage& m) {
  return std::any_of(m.content.begin(), m.content.end(),
                     [](const ContentPart& p) { return p.as<ContentPart::ToolResult>() != nullptr; });
}

bool is_request(const ChatMessage& m) { return m.role == core::llm::Role::User && !has_tool_result(m); }

// Rewrites the message's parts for fitting; `latest` tells whether a tool use
// at (message, part) is the last use of its name.
void shrink_message(ChatMessage& message, std::size_t index,
                    const std::map<std::string, std::pair<std::size_t, std::size_t>>& latest) {
  std::vector<ContentPart> parts;
  for (std::size_t p = 0; p < message.content.size(); ++p) {
    ContentPart& part = message.content[p];
    if (part.as<ContentPart::Image>()) {
      parts.push_back(ContentPart::text(std::string(kPictureRemoved)));
    } else if (auto* use = std::get_if<ContentPart::ToolUse>(&part.value)) {
      auto it = latest.find(use->name);
      bool newest = it != latest.end() && it->second == std::pair(index, p);
      if (!newest && core::llm::json_compact(use->input).size() > 2000)
        use->input = nlohmann::json{{"omitted", std::string(kInputOmitted)}};
      parts.push_back(std::move(part));
    } else if (auto* result = std::get_if<ContentPart::ToolResult>(&part.value)) {
      if (result->content.size() > 600) result->content = std::string(kResultRemoved);
      parts.push_back(std::move(part));
    } else if (part.as<ContentPart::Opaque>()) {
      // Dropped: the provider can do without its own notes of old steps.
    } else if (auto* text = std::get_if<ContentPart::Text>(&part.value)) {
      if (text->text.size() > 4000)
        text->text = std::string(utf8_cut(text->text, 2000)) + std::string(kRestRemoved);
      parts.push_back(std::move(part));
    }
  }
  if (parts.empty()) parts.push_back(ContentPart::text(std::string(kResultRemoved)));
  message.content = std::move(parts);
}

}  // namespace

std::uint64_t context_window_of(const core::llm::ModelEndpoint& endpoint) {
  if (endpoint.context_window == 0) return core::llm::guess_context_window(endpoint.provider, endpoint.model);
  return std::max<std::uint64_t>(endpoint.context_window, 8192);
}

std::uint64_t context_budget(std::uint64_t window, std::uint64_t fixed, bool retried) {
  std::uint64_t budget = sub(sub(window - window / 20, std::min<std::uint64_t>(window / 3, 64000)), fixed);
  return retried ? budget >> 1 : budget;
}

std::uint32_t max_output_tokens(std::uint64_t window, std::uint64_t estimate) {
  return static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(sub(window - window / 20, estimate), 4096, 64000));
}

std::uint64_t estimate_part_tokens(const ContentPart& part) {
  std::uint64_t bytes = 0;
  if (auto* t = part.as<ContentPart::Text>()) bytes = t->text.size();
  if (auto* i = part.as<ContentPart::Image>()) bytes = i->data.size() + i->media_type.size();
  if (auto* u = part.as<ContentPart::ToolUse>())
    bytes = u->id.size() + u->name.size() + core::llm::json_compact(u->input).size();
  if (auto* r = part.as<ContentPart::ToolResult>()) bytes = r->tool_use_id.size() + r->content.size();
  if (auto* o = part.as<ContentPart::Opaque>()) bytes = core::llm::json_compact(o->value).size();
  return bytes / 3;
}

std::uint64_t estimate_message_tokens(const ChatMessage& message) {
  std::uint64_t total = 4;
  for (const auto& part : message.content) total += estimate_part_tokens(part);
  return total;
}

FittedContext fit_context(std::span<const ChatMessage> conversation, std::uint64_t budget) {
  FittedContext fitted{{conversation.begin(), conversation.end()}, total_of(conversation), 0};
  std::uint64_t total = fitted.before;
  auto& messages = fitted.messages;
  if (total > budget) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> latest;
    for (std::size_t m = 0; m < messages.size(); ++m)
      for (std::size_t p = 0; p < messages[m].content.size(); ++p)
        if (auto* use = messages[m].content[p].as<ContentPart::ToolUse>()) latest[use->name] = {m, p};

    for (std::size_t m = 0; m + 2 < messages.size() && total > budget; ++m) {
      std::uint64_t old_size = estimate_message_tokens(messages[m]);
      shrink_message(messages[m], m, latest);
      total = total - old_size + estimate_message_tokens(messages[m]);
    }

    bool dropped = false;
    while (total > budget) {
      auto last = std::find_if(messages.rbegin(), messages.rend(), is_request);
      if (last == messages.rend() || last.base() - 1 == messages.begin()) break;
      auto first = std::find_if(messages.begin() + 1, messages.end(), is_request);
      total -= total_of({messages.begin(), first});
      messages.erase(messages.begin(), first);
      dropped = true;
    }
    if (dropped) {
      auto note = ContentPart::text(std::string(kEarlierRemoved));
      total += estimate_part_tokens(note);
      messages.front().content.insert(messages.front().content.begin(), std::move(note));
    }
  }
  fitted.after = total;
  return fitted;
}

bool is_context_overflow(std::string_view error, std::uint64_t estimate, std::uint64_t window) {
  std::string lower = ascii_lower(error);
  static constexpr std::array kAlways = {"context length",
                                         "context_length",
                                         "context window",
                                         "maximum context",
                                         "prompt is too long",
                                         "input is too long",
                                         "too many tokens",
                                         "too many input tokens",
                                         "exceeds the context",
                                         "request too large",
                                         "413 "};
  for (const char* needle : kAlways)
    if (lower.find(needle) != std::string::npos) return true;
  if (estimate <= window / 2) return false;
  for (const char* needle : {"error sending request", "error decoding response body", "body error"})
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace doskel::app
