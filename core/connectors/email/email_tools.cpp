#include "core/connectors/email/email_tools.hpp"

namespace doskel::core::connectors::email {
namespace {

using json = nlohmann::json;

json typed(const char* type) { return json{{"type", type}}; }
json described(const char* type, const char* description) {
  return json{{"type", type}, {"description", description}};
}
json strings() { return json{{"type", "array"}, {"items", typed("string")}}; }
json schema(json properties, std::vector<std::string> required = {}) {
  json out{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) out["required"] = std::move(required);
  return out;
}

const char* const kFolder = "Default INBOX.";
const char* const kLimit = "Default 25, max 100.";

// The string elements of an array argument, joined; empty otherwise.
std::string joined_strings(const json& args, const char* key) {
  std::string out;
  if (!args.is_object() || !args.contains(key) || !args[key].is_array()) return out;
  for (const json& item : args[key]) {
    if (!item.is_string()) continue;
    if (!out.empty()) out += ", ";
    out += item.get_ref<const std::string&>();
  }
  return out;
}

std::string string_argument(const json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return {};
}

std::string describe_send(const json& args) {
  std::string text = "To: " + joined_strings(args, "to") + "\n";
  for (const auto& [label, key] : {std::pair{"Cc", "cc"}, std::pair{"Bcc", "bcc"}}) {
    const std::string list = joined_strings(args, key);
    if (!list.empty()) text += std::string(label) + ": " + list + "\n";
  }
  text += "Subject: " + string_argument(args, "subject") + "\n\n" + string_argument(args, "body");
  return text;
}

}  // namespace

std::vector<ConnectorTool> email_tool_specs() {
  return {
      {schema(json::object()), "email_list_folders", "Read your email",
       "List the mailbox folders (INBOX, Sent, …).", ToolAccess::Read},
      {schema({{"folder", described("string", kFolder)},
               {"limit", described("integer", kLimit)},
               {"offset", described("integer", "Skip this many newest messages.")},
               {"unread_only", typed("boolean")}}),
       "email_list_messages", "Read your email",
       "List message summaries (uid, from, to, subject, date, read/flagged state), newest first. Does not "
       "mark anything as read.",
       ToolAccess::Read},
      {schema({{"folder", described("string", kFolder)},
               {"text", described("string", "Words anywhere in the message.")},
               {"from", typed("string")},
               {"to", typed("string")},
               {"subject", typed("string")},
               {"since", described("string", "YYYY-MM-DD")},
               {"before", described("string", "YYYY-MM-DD")},
               {"unread_only", typed("boolean")},
               {"flagged_only", typed("boolean")},
               {"limit", described("integer", kLimit)}}),
       "email_search", "Search your email",
       "Search a folder. All given criteria must match. Returns summaries like email_list_messages, newest "
       "first.",
       ToolAccess::Read},
      {schema({{"folder", described("string", kFolder)},
               {"uid", typed("integer")},
               {"max_chars", described("integer", "Longest body returned. Default 20000.")}},
              {"uid"}),
       "email_read_message", "Read an email",
       "Read one message: headers, plain-text `body`, `body_html` (cleaned HTML or null; show it only inside "
       "a sandboxed iframe, see the system prompt) and the list of attachments (names, types, sizes). Does "
       "not mark it as read.",
       ToolAccess::Read},
      {schema({{"folder", described("string", kFolder)},
               {"uid", typed("integer")},
               {"seen", described("boolean", "true: mark read, false: mark unread.")},
               {"flagged", typed("boolean")}},
              {"uid"}),
       "email_mark", "Change email flags", "Mark a message read/unread and/or flagged/unflagged.",
       ToolAccess::Change},
      {schema({{"to", strings()},
               {"cc", strings()},
               {"bcc", strings()},
               {"subject", typed("string")},
               {"body", typed("string")},
               {"in_reply_to", described("string", "Message-ID of the message being answered.")}},
              {"to", "subject", "body"}),
       "email_send", "Send an email",
       "Send a plain-text email from the user's address. Always asks the user to confirm, showing the whole "
       "message.",
       ToolAccess::Send},
  };
}

std::string describe_email_call(const std::string& tool, const json& args) {
  const std::string folder = args.is_object() && args.contains("folder") && args["folder"].is_string()
                                 ? args["folder"].get<std::string>()
                                 : "INBOX";
  if (tool == "email_list_messages") return "List messages in " + folder;
  if (tool == "email_search") return "Search " + folder;
  if (tool == "email_read_message" || tool == "email_mark") {
    const json uid = args.is_object() && args.contains("uid") ? args["uid"] : json();
    return "Message " + uid.dump() + " in " + folder;
  }
  if (tool == "email_send") return describe_send(args);
  return "List folders";
}

}  // namespace doskel::core::connectors::email
