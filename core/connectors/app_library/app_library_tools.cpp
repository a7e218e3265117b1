#include "core/connectors/app_library/app_library_tools.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/text/utf8.hpp"
#include "base/try.hpp"

namespace doskel::core {

namespace {

using connectors::ConnectorTool;
using connectors::ToolAccess;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr std::uint64_t kDefaultListLimit = 100;
constexpr std::uint64_t kMaxListLimit = 1000;
constexpr std::size_t kNoteChars = 300;
constexpr std::size_t kTitleChars = 200;

json id_property() { return {{"type", "integer"}, {"description", "The app's id, from apps_list."}}; }
json version_property() {
  return {{"type", "integer"}, {"description", "A version number from apps_versions."}};
}
json text_property(const char* description) { return {{"type", "string"}, {"description", description}}; }

json object_schema(json properties, std::vector<std::string> required = {}) {
  json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

std::string limit_description() {
  return "Most apps to return. Default " + std::to_string(kDefaultListLimit) + ", max " +
         std::to_string(kMaxListLimit) + ".";
}

// An integer as written (no decimal point or exponent) in the signed 64-bit range.
std::optional<std::int64_t> integer_member(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return std::nullopt;
}

Result<std::int64_t> required_integer(const json& args, const char* key) {
  if (auto value = integer_member(args, key)) return *value;
  return fail("Missing integer argument `" + std::string(key) + "`.");
}

// A string that is not blank, trimmed.
std::optional<std::string> optional_text(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode_space(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(utf8_prefix(text, count));
}

// Stored as given, untrimmed.
Result<std::string> checked_html(const json& args) {
  auto it = args.is_object() ? args.find("html") : args.end();
  if (!args.is_object() || it == args.end() || !it->is_string())
    return fail("Missing string argument `html`.");
  const std::string& html = it->get_ref<const std::string&>();
  if (utf8_is_blank(html)) return fail("`html` is empty.");
  if (html.size() > kAppHtmlLimit)
    return fail("`html` is too big (limit " + std::to_string(kAppHtmlLimit / 1'000'000) + " MB).");
  return html;
}

std::string no_app(std::int64_t id) { return "There is no app #" + std::to_string(id) + " in the library."; }
std::string no_version(std::int64_t id, std::int64_t version) {
  return "App #" + std::to_string(id) + " has no version " + std::to_string(version) + ".";
}

Result<ojson> list_apps(store::Store& store, const json& args) {
  std::uint64_t limit = kDefaultListLimit;
  if (auto given = integer_member(args, "limit"); given && *given >= 0)
    limit = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(*given), 1, kMaxListLimit);
  TRY(apps, store.app_infos(optional_text(args, "query").value_or(""), limit));
  ojson list = ojson::array();
  for (const auto& app : apps) list.push_back(store::to_json(app));
  return ojson{{"count", list.size()}, {"apps", std::move(list)}};
}

Result<ojson> get_app(store::Store& store, const json& args) {
  TRY(id, required_integer(args, "id"));
  const std::optional<std::int64_t> version = integer_member(args, "version");
  TRY(source, store.app_source(id, version));
  if (!source) return fail(version ? no_version(id, *version) : no_app(id));
  return ojson{{"id", id},
               {"version", source->version},
               {"title", source->title},
               {"prompt", source->prompt},
               {"html", source->html}};
}

Result<ojson> app_versions(store::Store& store, const json& args) {
  TRY(id, required_integer(args, "id"));
  TRY(list, store.versions(id));
  if (!list) return fail(no_app(id));
  return store::to_json(*list);
}

Result<ojson> app_diff(store::Store& store, const json& args) {
  TRY(id, required_integer(args, "id"));
  TRY(version, required_integer(args, "version"));
  if (!store.version_row(id, version)) return fail(no_version(id, version));
  TRY(diff, store.version_diff(id, version));
  if (!diff) return fail(no_app(id));
  return store::to_json(*diff);
}

Result<ojson> open_app(store::Store& store, const json& args) {
  TRY(id, required_integer(args, "id"));
  TRY(source, store.app_source(id, std::nullopt));
  if (!source) return fail(no_app(id));
  return ojson{{"id", id}, {"title", source->title}};
}

Result<ojson> save_app(store::Store& store, const json& args) {
  TRY(id, required_integer(args, "id"));
  TRY(html, checked_html(args));
  const std::string note =
      first_chars(optional_text(args, "request").value_or("Edited in an app"), kNoteChars);
  std::optional<std::string> title;
  if (auto given = optional_text(args, "title")) title = first_chars(*given, kTitleChars);
  TRY(changed, store.edit_app(id, note, html, title));
  if (!changed) return fail(no_app(id));
  TRY(source, store.app_source(id, std::nullopt));
  if (!source) return fail(no_app(id));
  return ojson{{"id", id}, {"version", source->version}, {"changed", *changed}};
}

Result<ojson> create_app(store::Store& store, const json& args, const CanCreateApps& can_create) {
  auto title = optional_text(args, "title");
  if (!title) return fail("Missing string argument `title`.");
  const std::string cut_title = first_chars(*title, kTitleChars);
  TRY(html, checked_html(args));
  // An existing app is found even for an account that may not add apps.
  TRY(existing, store.find_by_html(html));
  if (existing) return ojson{{"id", *existing}, {"created", false}};
  if (can_create) TRY_VOID(can_create());
  const std::string request = optional_text(args, "request").value_or(cut_title);
  TRY(id, store.insert_app(request, cut_title, html, "editor", "", ""));
  return ojson{{"id", id}, {"created", true}};
}

Result<ojson> restore_app(store::Store& store, const json& args) {
  TRY(id, required_integer(args, "id"));
  TRY(version, required_integer(args, "version"));
  if (!store.version_row(id, version)) return fail(no_version(id, version));
  TRY(restored, store.restore_version(id, version));
  if (!restored) return fail(no_app(id));
  TRY(source, store.app_source(id, std::nullopt));
  if (!source) return fail(no_app(id));
  return ojson{{"id", id}, {"restored", version}, {"version", source->version}};
}

}  // namespace

std::vector<ConnectorTool> app_library_tool_specs() {
  const json id = id_property();
  const json version = version_property();
  std::vector<ConnectorTool> tools;
  tools.push_back(
      {object_schema({{"query", text_property("Only apps whose title or request contains this text.")},
                      {"limit", {{"type", "integer"}, {"description", limit_description()}}}}),
       "apps_list", "Read the app library",
       "List the apps in the library, most recently changed first: id, title, the request chain that "
       "produced "
       "it, size in bytes, number of versions and dates (unix seconds). Optionally filter by words in the "
       "title or request.",
       ToolAccess::Read});
  tools.push_back(
      {object_schema({{"id", id}, {"version", version}}, {"id"}), "apps_get", "Read an app",
       "Get one app: title, request chain and the complete HTML (with its inline CSS and JS). Pass "
       "`version` for an older state instead of the current one.",
       ToolAccess::Read});
  tools.push_back({object_schema({{"id", id}}, {"id"}), "apps_versions", "Read an app's history",
                   "List the saved versions of an app, newest first: version number, kind (created, refined, "
                   "edited, restored), the request behind it, size and lines added and removed.",
                   ToolAccess::Read});
  tools.push_back({object_schema({{"id", id}, {"version", version}}, {"id", "version"}), "apps_diff",
                   "Read an app's history",
                   "What one version changed compared with the version before it, as lines tagged ' ' "
                   "(unchanged), '-' (removed), '+' (added) or '~' (a gap).",
                   ToolAccess::Read});
  tools.push_back(
      {object_schema(
           {{"id", id},
            {"window",
             {{"type", "integer"},
              {"minimum", 0},
              {"description", "0 = the app itself (default); 1, 2, 3 \xE2\x80\xA6 = extra windows."}}}},
           {"id"}),
       "apps_open", "Open an app",
       "Show an app from the library on screen, as if the user had opened it from the library, so an edited "
       "app can be tried out. Opens the newest saved version, and only the app itself, not its own extra "
       "windows. `window` picks where: 0 (default) is window 0, the app itself on the left; 1, 2, 3 "
       "\xE2\x80\xA6 "
       "are the extra windows after it in the grid, which open (or are replaced) in place, like split_ui "
       "(windows are numbered one after another, so 3 can only be opened after 2). Called by the assistant, "
       "the other windows are left alone. Called from an app through doskel.connector, a window of 1 or more "
       "shows the app there and the caller stays on screen (an editor uses this to show its edits live); "
       "without a window, with multitasking on the app opens in a new task beside the caller, otherwise it "
       "replaces the caller, so keep anything to be preserved in doskel.storage.",
       ToolAccess::Read});
  tools.push_back(
      {object_schema({{"id", id},
                      {"html", text_property("The complete HTML document.")},
                      {"request", text_property("A short note on what was changed.")},
                      {"title", text_property("A new title. Leave out to keep it.")}},
                     {"id", "html"}),
       "apps_save", "Change an app",
       "Replace an app's HTML with an edited, complete page and keep the previous state as an older "
       "version. `request` says what changed (it is added to the app's request chain and shown in "
       "its history). Pass `title` only to rename the app. Returns the new version number and "
       "`changed`; when the HTML and title are identical to the current ones nothing is saved and "
       "`changed` is false.",
       ToolAccess::Change});
  tools.push_back(
      {object_schema({{"title", text_property("A short title.")},
                      {"html", text_property("The complete HTML document.")},
                      {"request", text_property("What the app is for. The library finds it by this text. "
                                                "Default: the title.")}},
                     {"title", "html"}),
       "apps_create", "Add an app",
       "Add a new app to the library from a complete HTML document. If an app with exactly this HTML exists, "
       "its id is returned and nothing is added.",
       ToolAccess::Change});
  tools.push_back(
      {object_schema({{"id", id}, {"version", version}}, {"id", "version"}), "apps_restore", "Change an app",
       "Make an older version the current app again. Nothing is lost: the restored state is saved "
       "as a new, newest version.",
       ToolAccess::Change});
  return tools;
}

std::string change_note(const json& request) {
  if (!request.is_string()) return {};
  std::string_view trimmed = trim_unicode_space(request.get_ref<const std::string&>());
  if (trimmed.empty()) return {};
  return "Note: " + first_chars(trimmed, kNoteChars);
}

Result<ojson> run_app_library_tool(store::Store& store, std::string_view tool,
                                   const connectors::ConnectorValues& values, const json& args,
                                   const CanCreateApps& can_create) {
  if (tool == "apps_save" || tool == "apps_create" || tool == "apps_restore") {
    if (auto it = values.find("access"); it != values.end() && it->second == "Read only")
      return fail(
          "The App library connector is read only. Ask the user to set Access to \"Read and write\" in "
          "/connectors.");
  }
  if (tool == "apps_list") return list_apps(store, args);
  if (tool == "apps_get") return get_app(store, args);
  if (tool == "apps_versions") return app_versions(store, args);
  if (tool == "apps_diff") return app_diff(store, args);
  if (tool == "apps_open") return open_app(store, args);
  if (tool == "apps_save") return save_app(store, args);
  if (tool == "apps_create") return create_app(store, args, can_create);
  if (tool == "apps_restore") return restore_app(store, args);
  return fail("Unknown app library tool `" + std::string(tool) + "`.");
}

std::string page_too_large_text(std::size_t bytes, std::string_view tool) {
  // One decimal, rounded up, so a page just over the limit never reads as 8.0 MB.
  const std::size_t tenths = (bytes + 99'999) / 100'000;
  return "The page is " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
         " MB; an app may be at most " + std::to_string(kAppHtmlLimit / 1'000'000) +
         " MB, so it was not shown. Make it smaller (leave out embedded data, large pictures and repeated "
         "markup; build repeated parts with a script) and call `" +
         std::string(tool) + "` again.";
}

}  // namespace doskel::core
