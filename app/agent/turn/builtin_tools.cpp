#include "app/agent/turn/builtin_tools.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/agent/turn/design_tools.hpp"
#include "app/agent/turn/turn_settings.hpp"
#include "app/agent/turn/windows/open_library_app.hpp"
#include "app/agent/turn/windows/place_window.hpp"
#include "app/agent/turn/windows/read_window.hpp"
#include "app/state/events/task_events.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/files/export/screen_snapshot.hpp"
#include "app/agent/turn/turn_settings.hpp"
#include "app/agent/turn/windows/open_library_app.hpp"
#include "app/agent/turn/windows/place_window.hpp"
#include "app/agent/turn/windows/read_window.hpp"
#include "app/state/events/task_events.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/files/export/screen_snapshot.hpp"
#include "app/platform/runtime/os_error.hpp"
#include "app/state/can_create_apps.hpp"
#include "app/agent/screen/window_zero.hpp"
#include "app/platform/settings/temp_dir.hpp"
#include "app/state/app_state.hpp"
#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"
#include "core/connectors/app_library/app_library_tools.hpp"
#include "core/widget/widget_pages.hpp"
#include "store/text/app_title.hpp"
#include "store/text/file_name_from_title.hpp"

namespace doskel::app {

namespace fs = std::filesystem;

namespace {

using tool_answers::error;
using tool_answers::ok;

std::string not_available(std::string_view tool) {
  return "`" + std::string(tool) + "` is not available on this computer.";
}

const std::string* string_member(const nlohmann::json& input, const char* key) {
  if (!input.is_object()) return nullptr;
  auto it = input.find(key);
  return it != input.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

Result<ScreenSnapshot> take_snapshot(TurnState& turn, std::string_view tool) {
  if (turn.services.screen_snapshot) return turn.services.screen_snapshot(turn, tool);
  return request_screen_snapshot(turn.app(), turn.task_id, tool);
}

// A file of our own under a fresh name in the private temporary folder; the
// exclusive create refuses any name someone else made first.
Result<fs::path> make_private_temp_file(std::string_view prefix, std::string_view extension) {
  auto dir = ensure_private_temp_dir();
  if (!dir) return std::unexpected(dir.error());
  fs::path path = *dir / (std::string(prefix) + core::random_page_id() + std::string(extension));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Could not prepare the PDF: " + os_error_text(errno));
  ::close(fd);
  return path;
}

Result<std::vector<std::uint8_t>> read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(os_error_text(errno ? errno : ENOENT));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(os_error_text(errno ? errno : EIO));
  return bytes;
}

// split_ui, apps_open and read_window work on the task's screen.
std::optional<ToolAnswer> run_window_tool(TurnState& turn, const std::string& name,
                                          const nlohmann::json& input) {
  if (name != "split_ui" && name != "apps_open" && name != "read_window") return std::nullopt;
  if (name == "split_ui") return place_window(turn.app(), turn.task_id, input, turn.held.screen);
  if (name == "apps_open")
    return open_library_app_tool(
        turn.app(), turn.task_id, input, turn.held.screen, turn.screen_app,
        turn.connectors() ? *turn.connectors() : core::connectors::empty_connector_registry());
  return read_window(turn, input, turn.held.screen);
}

std::optional<ToolAnswer> run_design_tool(TurnState& turn, const std::string& name,
                                          const nlohmann::json& input) {
  if (name == "create_theme") return create_theme(turn, input);
  if (name == "get_design_system") return get_design_system(turn, input);
  if (name == "create_design_system") return create_design_system(turn, input);
  return std::nullopt;
}

}  // namespace

Result<std::string> check_export_name(const nlohmann::json& input, std::string_view default_title,
                                      std::string_view extension) {
  std::string name;
  const std::string* given = string_member(input, "name");
  if (given && !utf8_is_blank(*given)) {
    name = std::string(trim_unicode_space(*given));
    for (char& c : name)
      if (c == '\\') c = '/';
    name.erase(0, name.find_first_not_of('/'));
  } else {
    name = store::file_name_from_title(default_title, "Doskel app");
  }
  bool refused = name.empty();
  for (std::size_t start = 0; !refused;) {
    std::size_t slash = name.find('/', start);
    std::string_view part =
        std::string_view(name).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    refused = part.empty() || part == "..";
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (refused) return fail("`name` must be a file name, optionally with folders, without `..`.");
  std::string suffix = "." + std::string(extension);
  std::string lower = ascii_lower(name);
  if (!lower.ends_with(suffix)) name += suffix;
  return name;
}

ToolAnswer render_ui(TurnState& turn, const nlohmann::json& input) {
  const std::string* html = string_member(input, "html");
  if (!html || utf8_is_blank(*html)) return error("Missing `html`.");
  if (html->size() > core::kAppHtmlLimit) return error(core::page_too_large_text(html->size(), "render_ui"));
  if (!turn.screen_app) {
    if (auto allowed = check_can_create_apps(turn.app()); !allowed)
      return error(allowed.error().message + " Tell the user so in one sentence.");
  }
  const std::string* given_title = string_member(input, "title");
  std::string title = store::app_display_title(given_title ? *given_title : std::string(), *html, "");
  if (turn.screen_app && !turn.target_window()) title = turn.screen_app->title;

  if (turn.target_window()) {
    const std::uint32_t window = *turn.target_window();
    if (!turn.services.place_in_window) return error("There is no window " + std::to_string(window) + ".");
    auto described = turn.services.place_in_window(turn, window, title, *html);
    if (!described) return error(described.error().message);
    return ok("The interface is now in window " + std::to_string(window) +
              ", the window the user chose, in place of what it showed; window 0 is unchanged. " +
              *described);
  }

  auto shown = show_in_window_zero(turn.app(), turn.task_id, *html, {.title = title, .app = turn.screen_app});
  if (!shown) return error(shown.error().message);
  turn.page = TurnPage{title, *html, *shown};
  // The page is saved to the library when the turn ends; citations wait for it.
  if (!turn.shell()) turn.app_save_pending = true;
  return ok("The interface is now on screen.");
}

ToolAnswer export_pdf(TurnState& turn, const nlohmann::json& input) {
  (void)emit_activity(turn.task_id, "Printing the app to PDF\xE2\x80\xA6");
  auto snapshot = take_snapshot(turn, "export_pdf");
  if (!snapshot) return error(snapshot.error().message);
  auto name = check_export_name(input, snapshot->title, "pdf");
  if (!name) return error(name.error().message);
  const std::string* orientation = string_member(input, "orientation");
  const bool landscape = !(orientation && *orientation == "portrait");
  if (!turn.services.render_pdf || !turn.services.store_generated_file)
    return error(not_available("export_pdf"));

  auto path = make_private_temp_file("doskel-pdf-", ".pdf");
  if (!path) return error(path.error().message);
  auto printed = turn.services.render_pdf(snapshot->html, snapshot->title, path->string(), landscape);
  if (!printed) {
    std::error_code ignored;
    fs::remove(*path, ignored);
    return error(printed.error().message);
  }
  auto bytes = read_file_bytes(*path);
  std::error_code ignored;
  fs::remove(*path, ignored);
  if (!bytes) return error("The PDF could not be read back: " + bytes.error().message);

  auto stored = turn.services.store_generated_file(turn, input, *name, *bytes);
  if (!stored) return error(stored.error().message);
  return ok(stored->dump());
}

ToolAnswer export_png(TurnState& turn, const nlohmann::json& input) {
  (void)emit_activity(turn.task_id, "Taking a picture of the app\xE2\x80\xA6");
  auto snapshot = take_snapshot(turn, "export_png");
  if (!snapshot) return error(snapshot.error().message);
  auto name = check_export_name(input, snapshot->title, "png");
  if (!name) return error(name.error().message);
  return error(not_available("export_png"));
}

ToolAnswer run_builtin_tool(TurnState& turn, const std::string& name, const nlohmann::json& input) {
  if (input.is_object() && input.contains("__invalid_json")) return error(std::string(kInvalidJsonAnswer));
  if (name == "render_ui") return render_ui(turn, input);
  if (name == "export_pdf") return export_pdf(turn, input);
  if (name == "export_png") return export_png(turn, input);
  if (auto answer = run_window_tool(turn, name, input)) return *answer;
  if (auto answer = run_design_tool(turn, name, input)) return *answer;
  if (turn.services.run_other_tool) return turn.services.run_other_tool(turn, name, input);
  return error(not_available(name));
}

}  // namespace doskel::app
