#include "core/tools/tool_status.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace doskel::core {
namespace {

using Line = std::pair<std::string_view, std::string_view>;

constexpr std::array kLines = std::to_array<Line>({
    {"render_ui", "Building the interface…"},
    {"render_openui", "Building the interface…"},
    {"split_ui", "Arranging the windows…"},
    {"read_window", "Reading a window…"},
    {"export_pdf", "Printing the app to PDF…"},
    {"export_png", "Taking a picture of the app…"},
    {"create_theme", "Designing the theme…"},
    {"create_design_system", "Writing the design system…"},
    {"get_design_system", "Reading the design system…"},
    {"set_citations", "Recording the sources…"},
    {"read_reference_app", "Reading the app you named…"},
    {"request_tools", "Looking for a tool…"},
    {"find_tools", "Looking for a tool…"},
    {"apps_create", "Adding an app to the library…"},
    {"apps_diff", "Looking through an app's history…"},
    {"apps_versions", "Looking through an app's history…"},
    {"apps_get", "Reading an app…"},
    {"apps_list", "Looking through your apps…"},
    {"apps_open", "Opening a saved app…"},
    {"apps_restore", "Restoring an older version…"},
    {"apps_save", "Saving the app…"},
    {"email_list_folders", "Checking your email…"},
    {"email_list_messages", "Checking your email…"},
    {"email_mark", "Updating an email…"},
    {"email_read_message", "Reading an email…"},
    {"email_search", "Searching your email…"},
    {"email_send", "Sending an email…"},
    {"sqlite_execute", "Changing the database…"},
    {"postgres_execute", "Changing the database…"},
    {"sqlserver_execute", "Changing the database…"},
    {"sqlite_query", "Querying the database…"},
    {"postgres_query", "Querying the database…"},
    {"sqlserver_query", "Querying the database…"},
    {"sqlite_schema", "Reading the database structure…"},
    {"postgres_schema", "Reading the database structure…"},
    {"sqlserver_schema", "Reading the database structure…"},
});

}  // namespace

std::string_view tool_status_line(std::string_view name) {
  const auto it = std::ranges::find(kLines, name, &Line::first);
  return it == kLines.end() ? std::string_view("Working…") : it->second;
}

}  // namespace doskel::core
