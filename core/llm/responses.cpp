/*
 * Translates between the program's messages and the Responses format. For a streamed call,
 * responses_request_body builds the request, handle_responses_event takes each event and gathers
 * items in the ResponsesStreamState, and finish_responses_reply turns that state into a ModelReply
 * once the stream has ended. handle_responses_answer does the same for a whole document. Both ways
 * end in reply_from, so stop reason and usage are read alike.
 */
#include "core/llm/responses.hpp"

#include "base/error.hpp"
#include "core/llm/chat_completions.hpp"
#include "core/llm/json_read.hpp"

namespace doskel::core::llm {
namespace {

using nlohmann::json;

ModelReply reply_from(const json& response, std::vector<ContentPart> content) {
  ModelReply reply;
  const auto* status = json_string(response, "status");
  // Reads `content` to look for tool calls, so it has to run before the parts are moved into the
  // reply.
  reply.stop_reason = parse_responses_finish(status ? std::string_view(*status) : "",
                                             member_or_null(response, "incomplete_details"), content);
  reply.usage = parse_token_usage(member_or_null(response, "usage"));
  reply.content = std::move(content);
  return reply;
}

}  // namespace

// Flattens the conversation: each part becomes an input item of its own, in order, so an assistant
// message with a text and two tool calls gives three items. Empty assistant texts are left out, as
// are parts of a kind the role has no branch for.
json responses_request_body(const ModelEndpoint& endpoint, const ChatRequest& request) {
  json input = json::array();
  for (const auto& message : request.messages) {
    for (const auto& part : message.content) {
      if (message.role == Role::Assistant) {
        if (const auto* use = part.as<ContentPart::ToolUse>()) {
          // The arguments travel as a string holding JSON, not as a nested object. The call_id
          // must be the one the later function_call_output carries, as it ties the two together.
          input.push_back({{"arguments", json_compact(use->input)},
                           {"call_id", use->id},
                           {"name", use->name},
                           {"type", "function_call"}});
        } else if (const auto* text = part.as<ContentPart::Text>(); text && !text->text.empty()) {
          input.push_back({{"content", json::array({{{"text", text->text}, {"type", "output_text"}}})},
                           {"role", "assistant"},
                           {"type", "message"}});
        }
      } else {
        if (const auto* text = part.as<ContentPart::Text>()) {
          input.push_back(
              {{"content", json::array({{{"text", text->text}, {"type", "input_text"}}})}, {"role", "user"}});
        } else if (const auto* image = part.as<ContentPart::Image>()) {
          input.push_back(
              {{"content",
                json::array({{{"image_url", "data:" + image->media_type + ";base64," + image->data},
                              {"type", "input_image"}}})},
               {"role", "user"}});
        } else if (const auto* result = part.as<ContentPart::ToolResult>()) {
          input.push_back({{"call_id", result->tool_use_id},
                           {"output", result->content},
                           {"type", "function_call_output"}});
        }
      }
    }
  }
  // With "store" false the service is asked not to keep the response, so the input has to carry
  // the whole conversation each time.
  json body = {{"input", std::move(input)},
               {"instructions", std::string(request.system)},
               {"model", endpoint.model},
               {"store", false},
               {"stream", true}};
  if (!request.tools.empty()) {
    json tools = json::array();
    for (const auto& tool : request.tools)
      tools.push_back({{"description", tool.description},
                       {"name", tool.name},
                       {"parameters", tool.input_schema},
                       {"type", "function"}});
    body["tools"] = std::move(tools);
  }
  return body;
}

// Returns an error only for events that end the stream in failure; nothing means go on, also for
// kinds not handled here. Progress goes to the consumer at once, while the reply itself is built
// later from done_items and final_response.
std::optional<Error> handle_responses_event(const json& value, std::string_view event_name,
                                            ResponsesStreamState& state, const StreamConsumer& consumer) {
  const auto* type = json_string(value, "type");
  // The type inside the data wins; the event name stands in when there is none.
  const std::string_view kind = type ? std::string_view(*type) : event_name;
  const auto index = json_u64(value, "output_index");

  if (kind == "response.output_text.delta") {
    if (const auto* delta = json_string(value, "delta")) deliver(consumer, StreamEvent::Kind::Text, *delta);
  } else if (kind == "response.output_item.added") {
    const json& item = member_or_null(value, "item");
    const auto* item_type = json_string(item, "type");
    if (item_type && *item_type == "reasoning") {
      deliver(consumer, StreamEvent::Kind::Thinking);
    } else if (item_type && *item_type == "function_call") {
      const std::string name(json_text_or_empty(item, "name"));
      deliver(consumer, StreamEvent::Kind::ToolStarted, {}, name);
      // Registers the call under its output index, which is how later argument deltas find its
      // name. A delta for an index not registered is ignored.
      state.calls[index.value_or(0)] = ResponsesCall{name, {}};
    }
  } else if (kind == "response.reasoning_text.delta" || kind == "response.reasoning_summary_text.delta") {
    deliver(consumer, StreamEvent::Kind::Thinking);
  } else if (kind == "response.function_call_arguments.delta") {
    const auto found = state.calls.find(index.value_or(0));
    const auto* delta = json_string(value, "delta");
    if (found != state.calls.end() && delta) {
      found->second.arguments += *delta;
      // Delivers all arguments so far, not just the new piece: the deltas {"a" and :1} arrive as
      // {"a" and then {"a":1}. The text may be incomplete JSON until the last one.
      deliver(consumer, StreamEvent::Kind::ToolInput, {}, found->second.name, found->second.arguments);
    }
  } else if (kind == "response.output_item.done") {
    // An item without an index goes under the current count, so after items 0 and 1 it becomes 2.
    state.done_items[index.value_or(state.done_items.size())] = member_or_null(value, "item");
  } else if (kind == "response.completed" || kind == "response.incomplete") {
    // An incomplete response is not an error here; its status becomes the stop reason in
    // parse_responses_finish.
    state.final_response = member_or_null(value, "response");
  } else if (kind == "response.failed") {
    const json& error = member_or_null(member_or_null(value, "response"), "error");
    const auto* message = json_string(error, "message");
    return Error::failed(message ? *message : "The response failed.");
  } else if (kind == "error") {
    std::optional<std::string> own;
    // A message on the event itself takes precedence over the one inside its "error" object;
    // "stream error" is the last resort.
    if (const auto* message = json_string(value, "message")) own = *message;
    return Error::failed(error_event_message(std::move(own), value).value_or("stream error"));
  }
  return std::nullopt;
}

void collect_responses_output_text(const json& element, std::string& buffer) {
  const auto* type = json_string(element, "type");
  const auto* text = json_string(element, "text");
  if (type && *type == "output_text" && text) buffer += *text;
}

// Turns output items into content parts in their given order. Items of other types, such as
// reasoning, add nothing, and neither does a message without text.
std::vector<ContentPart> parse_responses_output_item(const json& items) {
  std::vector<ContentPart> parts;
  if (!items.is_array()) return parts;
  for (const auto& item : items) {
    const std::string_view type = json_text_or_empty(item, "type");
    if (type == "function_call") {
      // Prefers call_id, since that is what the tool's result must quote, then the item's own id,
      // then the fixed word.
      std::string id = "call";
      if (const auto* call_id = json_string(item, "call_id"))
        id = *call_id;
      else if (const auto* own_id = json_string(item, "id"))
        id = *own_id;
      parts.push_back(ContentPart::tool_use(std::move(id), std::string(json_text_or_empty(item, "name")),
                                            parse_tool_arguments(json_text_or_empty(item, "arguments"))));
    } else if (type == "message") {
      const auto* content = json_member(item, "content");
      if (!content || !content->is_array()) continue;
      std::string text;
      // The texts of one message are joined without a separator, so "Hel" and "lo" make a single
      // part "Hello".
      for (const auto& element : *content) collect_responses_output_text(element, text);
      if (!text.empty()) parts.push_back(ContentPart::text(std::move(text)));
    }
  }
  return parts;
}

StopReason parse_responses_finish(std::string_view status, const json& details,
                                  const std::vector<ContentPart>& parts) {
  // A tool call outranks the status: even an incomplete response stops for tool use if a call was
  // parsed from it.
  for (const auto& part : parts)
    if (part.as<ContentPart::ToolUse>()) return StopReason::tool_use();
  // An empty status counts as a normal end, which covers a stream that closed without a final
  // response.
  if (status.empty() || status == "completed") return StopReason::end_turn();
  if (status == "incomplete") {
    const auto* reason = json_string(details, "reason");
    if (reason && *reason == "content_filter") return StopReason::refusal("content filter");
    // Any other reason, or none, is taken as the length limit.
    return StopReason::max_tokens();
  }
  return StopReason::other(std::string(status));
}

ModelReply finish_responses_reply(const ResponsesStreamState& state) {
  static const json null_value;
  const json& final_response = state.final_response ? *state.final_response : null_value;
  json items;
  const auto* output = json_member(final_response, "output");
  // The final response's own output is preferred. If it is missing or empty, the items collected
  // from response.output_item.done take its place, so their content is not lost.
  if (output && output->is_array() && !output->empty()) {
    items = *output;
  } else {
    items = json::array();
    for (const auto& [index, item] : state.done_items) items.push_back(item);
  }
  return reply_from(final_response, parse_responses_output_item(items));
}

// There are no collected items to fall back on here, so a document without an output array gives a
// reply with no content.
ModelReply handle_responses_answer(const json& document) {
  const auto* output = json_member(document, "output");
  return reply_from(document, output && output->is_array() ? parse_responses_output_item(*output)
                                                           : std::vector<ContentPart>{});
}

}  // namespace doskel::core::llm
