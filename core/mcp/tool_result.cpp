/*
 * Reduces a tool call's result to what the model is given. mcp_content_text joins the pieces that
 * piece_of finds in the "content" list, and mcp_tool_result then chooses between failure,
 * structured content and that text, in this order.
 */
#include "core/mcp/tool_result.hpp"

#include "core/text/truncate.hpp"

namespace doskel::core::mcp {
namespace {

using nlohmann::json;

// The non-empty text at `pointer`, or nothing.
const std::string* text_at(const json& value, const json::json_pointer& pointer) {
  // `at` throws when the path is missing, so `contains` has to come first.
  if (!value.contains(pointer)) return nullptr;
  const json& found = value.at(pointer);
  if (!found.is_string() || found.get_ref<const std::string&>().empty()) return nullptr;
  return found.get_ptr<const std::string*>();
}

const std::string* piece_of(const json& member) {
  if (!member.is_object()) return nullptr;
  const auto type = member.find("type");
  if (type == member.end() || !type->is_string()) return nullptr;
  // Static because their addresses are returned; the other pieces point into `member` itself, so
  // no text is copied until it is joined.
  static const std::string image = "[image not shown]", audio = "[audio not shown]";
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "text") return text_at(member, json::json_pointer("/text"));
  if (kind == "image") return &image;
  if (kind == "audio") return &audio;
  if (kind == "resource") {
    // A text that is there but empty hides the address: the resource was
    // read and said nothing.
    static const auto text = json::json_pointer("/resource/text");
    if (member.contains(text)) return text_at(member, text);
    return text_at(member, json::json_pointer("/resource/uri"));
  }
  if (kind == "resource_link") return text_at(member, json::json_pointer("/uri"));
  return nullptr;
}

}  // namespace

std::string mcp_content_text(const json& result) {
  std::string text;
  if (!result.is_object()) return text;
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return text;
  bool first = true;
  for (const json& member : *content) {
    const std::string* piece = piece_of(member);
    // A skipped member adds no line feed either: "a", an unknown type, then "b" gives two lines.
    if (!piece) continue;
    if (!first) text += '\n';
    text += *piece;
    first = false;
  }
  return text;
}

Result<json> mcp_tool_result(const json& result) {
  const std::string text = mcp_content_text(result);
  if (result.is_object()) {
    // Tested first, so a failed call never passes as a result, even with structured content. The
    // content text, if there is some, becomes the error message.
    if (const auto failed = result.find("isError");
        failed != result.end() && failed->is_boolean() && failed->get<bool>())
      return fail(text.empty() ? std::string("The tool failed.") : truncate_with_note(text, kMcpResultBytes));
    // Returned whole: the byte limit applies to text only.
    if (const auto structured = result.find("structuredContent"); text.empty() && structured != result.end())
      return *structured;
  }
  // A result with neither text nor structured content, or one that is not an object, also ends
  // here, as a JSON string and not as a failure.
  return json(truncate_with_note(text, kMcpResultBytes));
}

}  // namespace doskel::core::mcp
