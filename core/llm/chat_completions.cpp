#include "core/llm/chat_completions.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "base/text/utf8.hpp"
#include "core/llm/json_read.hpp"

namespace doskel::core::llm {
namespace {

using nlohmann::json;

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

// The longest ending of `text` (1 to 7 bytes) that could still grow into a tag.
std::size_t held_back_length(std::string_view text) {
  for (std::size_t k = std::min<std::size_t>(7, text.size()); k > 0; --k) {
    const auto tail = text.substr(text.size() - k);
    if (kOpen.starts_with(tail) || kClose.starts_with(tail)) return k;
  }
  return 0;
}

void deliver_visible(ThinkFilter& filter, std::string_view text, const StreamConsumer& consumer) {
  if (filter.visible.empty()) text = trim_unicode_space_start(text);
  if (text.empty()) return;
  filter.visible += text;
  deliver(consumer, StreamEvent::Kind::Text, text);
}

std::string join_texts(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += "\n\n";
    out += texts[i];
  }
  return out;
}

}  // namespace

json chat_request_body(const ModelEndpoint& endpoint, const ChatRequest& request) {
  const bool openrouter = endpoint.provider.kind() == Provider::Kind::OpenRouter;
  json messages = json::array();
  messages.push_back({{"content", std::string(request.system)}, {"role", "system"}});
  for (const auto& message : request.messages) {
    if (message.role == Role::User) {
      std::vector<std::string> texts;
      json pictures = json::array();
      for (const auto& part : message.content) {
        if (const auto* text = part.as<ContentPart::Text>()) {
          texts.push_back(text->text);
        } else if (const auto* image = part.as<ContentPart::Image>()) {
          pictures.push_back(
              {{"image_url", {{"url", "data:" + image->media_type + ";base64," + image->data}}},
               {"type", "image_url"}});
        } else if (const auto* result = part.as<ContentPart::ToolResult>()) {
          messages.push_back(
              {{"content", result->content}, {"role", "tool"}, {"tool_call_id", result->tool_use_id}});
        }
      }
      if (!pictures.empty()) {
        json content = json::array();
        content.push_back({{"text", join_texts(texts)}, {"type", "text"}});
        for (auto& picture : pictures) content.push_back(std::move(picture));
        messages.push_back({{"content", std::move(content)}, {"role", "user"}});
      } else if (!texts.empty()) {
        messages.push_back({{"content", join_texts(texts)}, {"role", "user"}});
      }
    } else {
      json object = {{"content", join_content_texts(message.content)}, {"role", "assistant"}};
      json calls = json::array();
      for (const auto& part : message.content) {
        if (const auto* use = part.as<ContentPart::ToolUse>()) {
          calls.push_back({{"function", {{"arguments", json_compact(use->input)}, {"name", use->name}}},
                           {"id", use->id},
                           {"type", "function"}});
        } else if (const auto* opaque = part.as<ContentPart::Opaque>()) {
          if (openrouter && opaque->is_reasoning_details) object["reasoning_details"] = opaque->value;
        }
      }
      if (!calls.empty()) object["tool_calls"] = std::move(calls);
      messages.push_back(std::move(object));
    }
  }

  json body = {{"messages", std::move(messages)}, {"model", endpoint.model}, {"stream", true}};
  if (openrouter) {
    std::string_view model = endpoint.model;
    while (model.starts_with('~')) model.remove_prefix(1);
    if (model.starts_with("anthropic/")) body["cache_control"] = {{"type", "ephemeral"}};
  }
  if (endpoint.provider.kind() != Provider::Kind::Mistral) body["stream_options"] = {{"include_usage", true}};
  if (!request.tools.empty()) {
    json tools = json::array();
    for (const auto& tool : request.tools)
      tools.push_back(
          {{"function",
            {{"description", tool.description}, {"name", tool.name}, {"parameters", tool.input_schema}}},
           {"type", "function"}});
    body["tools"] = std::move(tools);
  }
  return body;
}

void strip_think_spans(ThinkFilter& filter, std::string_view piece, const StreamConsumer& consumer) {
  // Every tag and every held-back ending starts with "<": a piece without
  // one, with nothing pending before it, goes out as it is.
  if (!filter.inside && filter.pending.empty() && piece.find('<') == std::string_view::npos) {
    deliver_visible(filter, piece, consumer);
    return;
  }
  filter.pending += piece;
  while (true) {
    if (filter.inside) {
      const auto close = filter.pending.find(kClose);
      if (close == std::string::npos) {
        filter.pending.erase(0, filter.pending.size() - held_back_length(filter.pending));
        return;
      }
      filter.pending.erase(0, close + kClose.size());
      filter.inside = false;
      continue;
    }
    const auto open = filter.pending.find(kOpen);
    const auto close = filter.pending.find(kClose);
    if (open != std::string::npos && (close == std::string::npos || close > open)) {
      // Copy first: delivering may not see `pending` change under it.
      const std::string before = filter.pending.substr(0, open);
      filter.pending.erase(0, open + kOpen.size());
      deliver_visible(filter, before, consumer);
      filter.inside = true;
      deliver(consumer, StreamEvent::Kind::Thinking);
      continue;
    }
    if (close != std::string::npos) {
      // A closing tag without an opening one: everything so far was reasoning.
      filter.visible.clear();
      filter.pending.erase(0, close + kClose.size());
      deliver(consumer, StreamEvent::Kind::Thinking);
      continue;
    }
    const std::size_t keep = held_back_length(filter.pending);
    const std::size_t cut = filter.pending.size() - keep;
    if (cut > 0) {
      const std::string text = filter.pending.substr(0, cut);
      filter.pending.erase(0, cut);
      deliver_visible(filter, text, consumer);
    }
    return;
  }
}

void parse_chat_stream_delta(const json& delta, ThinkFilter& filter, std::vector<ToolCallSlot>& slots,
                             const StreamConsumer& consumer) {
  if (!delta.is_object()) return;
  if (const auto* content = json_member(delta, "content")) {
    if (content->is_string()) {
      const auto& text = content->get_ref<const std::string&>();
      if (!text.empty()) strip_think_spans(filter, text, consumer);
    } else if (content->is_array()) {
      for (const auto& element : *content) {
        const auto* type = json_string(element, "type");
        if (!type) continue;
        if (*type == "thinking") {
          deliver(consumer, StreamEvent::Kind::Thinking);
        } else if (*type == "text") {
          const auto* text = json_string(element, "text");
          if (text && !text->empty()) strip_think_spans(filter, *text, consumer);
        }
      }
    }
  }
  for (const char* key : {"reasoning_content", "reasoning"}) {
    const auto* text = json_string(delta, key);
    if (text && !text->empty()) deliver(consumer, StreamEvent::Kind::Thinking);
  }
  const auto* calls = json_member(delta, "tool_calls");
  if (!calls || !calls->is_array()) return;
  for (const auto& element : *calls) {
    if (!element.is_object()) continue;
    const auto* id = json_string(element, "id");
    const bool has_id = id && !id->empty();
    std::size_t slot_number;
    if (const auto index = json_u64(element, "index")) {
      if (*index >= kMaxToolCallSlots) continue;
      slot_number = static_cast<std::size_t>(*index);
    } else if (has_id) {
      slot_number = slots.size();
    } else {
      slot_number = slots.empty() ? 0 : slots.size() - 1;
    }
    if (slot_number >= kMaxToolCallSlots) continue;
    if (slots.size() <= slot_number) slots.resize(slot_number + 1);
    auto& slot = slots[slot_number];
    // Some servers repeat the call on every delta with an empty id; only a
    // real id may replace the one the call started with.
    if (has_id) slot.id = *id;
    const json& function = member_or_null(element, "function");
    const auto* name = json_string(function, "name");
    if (name && !name->empty() && slot.name.empty()) {
      slot.name = *name;
      deliver(consumer, StreamEvent::Kind::ToolStarted, {}, slot.name);
    }
    const auto* arguments = json_member(function, "arguments");
    if (!arguments) continue;
    if (arguments->is_string()) {
      slot.arguments += arguments->get_ref<const std::string&>();
    } else if (arguments->is_object()) {
      slot.arguments = json_compact(*arguments);
    } else {
      continue;
    }
    if (!slot.name.empty()) deliver(consumer, StreamEvent::Kind::ToolInput, {}, slot.name, slot.arguments);
  }
}

void parse_reasoning_details(std::vector<json>& kept, const json& delta) {
  const auto* details = json_member(delta, "reasoning_details");
  if (!details || !details->is_array() || details->empty()) return;
  for (const auto& element : *details) {
    const json& index = member_or_null(element, "index");
    const json& type = member_or_null(element, "type");
    auto found = std::find_if(kept.begin(), kept.end(), [&](const json& detail) {
      return member_or_null(detail, "index") == index && member_or_null(detail, "type") == type;
    });
    if (found != kept.end() && element.is_object() && found->is_object()) {
      for (const auto& [key, value] : element.items()) {
        if (value.is_null()) continue;
        if (value.is_string() && (key == "summary" || key == "text" || key == "data")) {
          const auto* before = json_string(*found, key);
          (*found)[key] = (before ? *before : std::string()) + value.get<std::string>();
        } else {
          (*found)[key] = value;
        }
      }
    } else {
      kept.push_back(element);
    }
  }
}

TokenUsage parse_token_usage(const json& value) {
  const auto count = [](const json& object, std::string_view key) -> std::uint64_t {
    return json_u64(object, key).value_or(0);
  };
  const json& prompt_details = member_or_null(value, "prompt_tokens_details");
  const json& input_details = member_or_null(value, "input_tokens_details");
  const std::uint64_t prompt = std::max(count(value, "prompt_tokens"), count(value, "input_tokens"));
  const std::uint64_t cached =
      std::max(count(prompt_details, "cached_tokens"), count(input_details, "cached_tokens"));
  const std::uint64_t written = count(prompt_details, "cache_write_tokens");
  const std::uint64_t output = std::max(count(value, "completion_tokens"), count(value, "output_tokens"));
  std::uint64_t input = prompt > cached ? prompt - cached : 0;
  input = input > written ? input - written : 0;
  return TokenUsage{input, output, cached, written};
}

std::optional<Error> handle_chat_event(const json& value, ChatStreamState& state,
                                       const StreamConsumer& consumer) {
  if (value.is_object()) {
    if (const auto* error = json_member(value, "error"); error && !error->is_null()) {
      const auto* message = json_string(*error, "message");
      return Error::failed(message ? *message : "stream error");
    }
    if (const auto* usage = json_member(value, "usage"); usage && usage->is_object())
      state.usage = parse_token_usage(*usage);
  }
  const auto* choices = json_member(value, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return std::nullopt;
  const json& choice = choices->front();
  const json& delta = member_or_null(choice, "delta");
  parse_chat_stream_delta(delta, state.filter, state.slots, consumer);
  parse_reasoning_details(state.reasoning_details, delta);
  if (const auto* reason = json_string(choice, "finish_reason")) state.finish_reason = *reason;
  return std::nullopt;
}

std::optional<Error> handle_chat_answer(const json& document, ChatStreamState& state,
                                        const StreamConsumer& consumer) {
  if (const auto* error = json_member(document, "error"); error && !error->is_null()) {
    const auto* message = json_string(*error, "message");
    return Error::failed(message ? *message : "model error");
  }
  state.finish_reason.reset();
  if (const auto* choices = json_member(document, "choices");
      choices && choices->is_array() && !choices->empty()) {
    const json& choice = choices->front();
    const json& message = member_or_null(choice, "message");
    parse_chat_stream_delta(message, state.filter, state.slots, consumer);
    parse_reasoning_details(state.reasoning_details, message);
    if (const auto* reason = json_string(choice, "finish_reason")) state.finish_reason = *reason;
  }
  if (const auto* usage = json_member(document, "usage"); usage && usage->is_object())
    state.usage = parse_token_usage(*usage);
  return std::nullopt;
}

ModelReply finish_chat_reply(ChatStreamState& state) {
  auto& filter = state.filter;
  if (!filter.inside) {
    std::string_view rest = filter.pending;
    if (filter.visible.empty()) rest = trim_unicode_space_start(rest);
    filter.visible += rest;
  }
  filter.pending.clear();

  ModelReply reply;
  if (!filter.visible.empty()) reply.content.push_back(ContentPart::text(filter.visible));
  if (state.is_openrouter && !state.slots.empty() && !state.reasoning_details.empty())
    reply.content.push_back(ContentPart::opaque(json(state.reasoning_details), true));
  for (std::size_t i = 0; i < state.slots.size(); ++i) {
    const auto& slot = state.slots[i];
    if (slot.name.empty()) continue;
    reply.content.push_back(ContentPart::tool_use(slot.id.empty() ? "call_" + std::to_string(i) : slot.id,
                                                  slot.name, parse_tool_arguments(slot.arguments)));
  }
  if (!state.slots.empty()) {
    reply.stop_reason = StopReason::tool_use();
  } else if (!state.finish_reason || *state.finish_reason == "stop") {
    reply.stop_reason = StopReason::end_turn();
  } else if (*state.finish_reason == "length") {
    reply.stop_reason = StopReason::max_tokens();
  } else if (*state.finish_reason == "content_filter") {
    reply.stop_reason = StopReason::refusal("content filter");
  } else {
    reply.stop_reason = StopReason::other(*state.finish_reason);
  }
  reply.usage = state.usage;
  return reply;
}

}  // namespace doskel::core::llm
