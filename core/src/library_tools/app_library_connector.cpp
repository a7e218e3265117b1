/*
 * Supplies the descriptive side of the app library connector: a guide text, the settings form's
 * one field and the list of tools. The methods are const and build their results on each call, and
 * the tool list is delegated to app_library_tool_specs.
 */
#include "core/library_tools/app_library_connector.hpp"

#include "core/library_tools/app_library_tools.hpp"

namespace doskel::core {

std::string AppLibraryConnector::connector_guide() const {
  // Tool names and widget calls are plain text here, so renaming a tool or argument means editing
  // this string too. The three hex escapes are the UTF-8 bytes of an ellipsis; the space after
  // them ends the last escape, which would otherwise swallow a following hex digit.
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
  return {{"access", "Access", connectors::FieldKind::Select}};
}

std::vector<connectors::ConnectorTool> AppLibraryConnector::tool_specs() const {
  return app_library_tool_specs();
}

}  // namespace doskel::core
