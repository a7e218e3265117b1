#include "core/connectors/app_library/app_library_connector.hpp"

#include <limits>

#include "base/text/utf8.hpp"
#include "core/connectors/app_library/app_library_tools.hpp"

namespace doskel::core {
namespace {

using nlohmann::json;

std::optional<std::int64_t> whole_number(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return it->get<std::int64_t>();
}

std::string app_label(const json& args) {
  const auto id = whole_number(args, "id");
  return id ? "app #" + std::to_string(*id) : std::string();
}

// The byte length of `html` in KB, rounded up.
std::string html_kb(const json& args) {
  std::size_t bytes = 0;
  if (args.is_object()) {
    const auto html = args.find("html");
    if (html != args.end() && html->is_string()) bytes = html->get_ref<const std::string&>().size();
  }
  return std::to_string((bytes + 1023) / 1024);
}

}  // namespace

std::string AppLibraryConnector::connector_description() const {
  return "Read the apps in your library and save changes to them as new versions. For editors and IDEs "
         "built with Doskel.";
}

Result<std::string> AppLibraryConnector::test_values(const connectors::ConnectorValues&) const {
  return std::string("The app library is part of Doskel; nothing to connect to.");
}

Result<std::string> AppLibraryConnector::test_named_connection(const connectors::ConnectorValues& values,
                                                               const std::string&) const {
  return test_values(values);
}

Result<nlohmann::ordered_json> AppLibraryConnector::run_tool_call(const std::string& tool,
                                                                  const connectors::ConnectorValues&,
                                                                  const nlohmann::json&) const {
  return fail("`" + tool + "` needs the app library.");
}

Result<nlohmann::ordered_json> AppLibraryConnector::run_tool_call_in(
    const connectors::ToolCallPlace& place, const std::string& tool,
    const connectors::ConnectorValues& values, const nlohmann::json& args) const {
  if (!place.library) return fail("The library is not open.");
  // Without the account's answer nothing may be added: a missing check
  // must never read as permission.
  const CanCreateApps can_create =
      place.can_create_apps
          ? place.can_create_apps
          : CanCreateApps([]() -> Result<void> { return fail("This operation is not available."); });
  return run_app_library_tool(*place.library, tool, values, args, can_create);
}

std::string AppLibraryConnector::connector_guide() const {
  return "the library of generated apps (each one a single HTML page) and their version history. Use "
         "apps_list "
         "to find an app, apps_get to read its HTML, apps_save to store an edited page as a new version (the "
         "old one stays in apps_versions and can be brought back with apps_restore), apps_create for a new "
         "app. For a source editor or IDE, build the interface so the widget calls "
         "doskel.connector(\"apps\", "
         "\"get\", {id}) and (\"apps\", \"save\", {id, html, request}) itself. Apps are untrusted code: show "
         "their source with textContent, never innerHTML, and never run it inside the editor's own page. To "
         "try an edit, save it and then call apps_open (doskel.connector(\"apps\", \"open\", {id}) in a "
         "widget); a page already on screen is never replaced by a save. apps_open takes an optional window, "
         "for you and for widgets alike: 0 (the default) is the app itself, 1, 2, 3 \xE2\x80\xA6 are the "
         "extra "
         "windows. An editor in window 0 shows the app it edits live by calling doskel.connector(\"apps\", "
         "\"open\", {id, window: 1}) after loading it and after every save: window 1 is reloaded in place "
         "and "
         "the editor stays.";
}

std::vector<connectors::ConnectorField> AppLibraryConnector::settings_fields() const {
  return {{.key = "access",
           .label = "Access",
           .kind = connectors::FieldKind::Select,
           .default_value = "Read and write",
           .help =
               "Read and write lets apps (an editor, an IDE) save changes to your apps as new versions. Read "
               "only lets them look but not save.",
           .options = {"Read and write", "Read only"}}};
}

std::vector<connectors::ConnectorTool> AppLibraryConnector::tool_specs() const {
  return app_library_tool_specs();
}

std::optional<std::string> AppLibraryConnector::describe_call(const std::string& tool,
                                                              const nlohmann::json& args) const {
  const std::string app = app_label(args);
  if (tool == "apps_get") return "Read the HTML of " + app + ".";
  if (tool == "apps_list") return "Look through the app library.";
  if (tool == "apps_versions" || tool == "apps_diff") return "Read the history of " + app + ".";
  if (tool == "apps_open") {
    if (const auto window = whole_number(args, "window"); window && *window > 0)
      return "Show " + app + " in window " + std::to_string(*window) + ".";
    return "Show " + app + " on screen. It replaces the current app unless multitasking is on.";
  }
  if (tool == "apps_save") {
    std::string text = "Save new HTML (" + html_kb(args) + " KB) as a new version of " + app + ".";
    const std::string note =
        change_note(args.is_object() && args.contains("request") ? args["request"] : json());
    if (!note.empty()) text += "\n\n" + note;
    return text;
  }
  if (tool == "apps_create") {
    std::string title;
    if (args.is_object() && args.contains("title") && args["title"].is_string())
      title = std::string(utf8_prefix(args["title"].get_ref<const std::string&>(), 120));
    return "Add the app \"" + title + "\" (" + html_kb(args) + " KB) to the library.";
  }
  if (tool == "apps_restore")
    return "Bring back version " + std::to_string(whole_number(args, "version").value_or(0)) + " of " + app +
           " as its newest version.";
  return "Use the app library.";
}

bool AppLibraryConnector::allowed_without_asking(const connectors::ConnectorValues&, const std::string&,
                                                 connectors::ToolAccess access, const nlohmann::json&) const {
  return access != connectors::ToolAccess::Send;
}

}  // namespace doskel::core
