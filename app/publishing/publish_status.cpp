/*
 * Gathers what is needed before a task's app is published: the state of the site, a suggested page
 * name and the pictures the app appears to use. The site is probed first, because whether it keeps
 * files decides which pictures count and which limit applies. Pictures are then found by scanning
 * the HTML as plain text and by reading the record of what was shown, and both feed one list
 * without duplicates. The text helpers depend on their arguments alone, while sizes come from the
 * library, the folders or a HEIC conversion.
 */
#include "app/publishing/publish_status.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <utility>

#include "app/agent/tools/sysop/parse_sysop.hpp"
#include "app/library/library_gate.hpp"
#include "app/platform/runtime/blocking_job.hpp"
#include "app/publishing/picture_sources.hpp"
#include "app/publishing/site_publish.hpp"
#include "app/state/account/web_signin.hpp"
#include "base/text/ascii.hpp"
#include "core/pages/shown_record.hpp"
#include "core/publishing/shared/shared_collections.hpp"

namespace doskel::app::publishing {
namespace {

// The open parenthesis is part of the text, so the id's digits must begin right where a match
// ends.
constexpr std::string_view kIdCalls[] = {"files.read(", "files.url(", "files.info(", "files.open("};
constexpr std::string_view kReadingCalls[] = {"files.read(", "files.url(", "files.list(", "files.info("};
// Lower case, because they are looked for inside a lower-cased key name: heroImage counts through
// "image".
constexpr std::string_view kPictureWords[] = {"file", "photo", "image", "img", "pic", "asset"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '$' || c == '_'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The whole text must be a number that fits 64 signed bits. A longer run of digits, above
// 9223372036854775807, gives none instead of a wrapped id.
std::optional<std::int64_t> id_of(std::string_view digits) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The number at `start` belongs to a picture-named key: `name: 7`,
// `"heroImage" : 7`, `pic=3`.
bool named_for_a_picture(std::string_view code, std::size_t start) {
  // Walks backwards from the digits. For "heroImage" : 7 it skips the space, the colon, then the
  // space and closing quote, and collects heroImage up to the opening quote.
  std::size_t at = start;
  while (at > 0 && is_space(code[at - 1])) --at;
  const std::size_t signs_end = at;
  while (at > 0 && (code[at - 1] == ':' || code[at - 1] == '=')) --at;
  // Without a colon or equals sign the number is no value of a key, as in photo 7.
  if (at == signs_end) return false;
  while (at > 0 && (is_space(code[at - 1]) || code[at - 1] == '"' || code[at - 1] == '\'')) --at;
  const std::size_t name_end = at;
  while (at > 0 && is_name_char(code[at - 1])) --at;
  if (at == name_end) return false;
  const std::string name = ascii_lower(code.substr(at, name_end - at));
  return std::ranges::any_of(kPictureWords, [&](std::string_view word) { return name.contains(word); });
}

store::ojson entry_json(const PictureSource& source, std::optional<std::uint64_t> size, bool checked) {
  const char* kind = std::holds_alternative<store::VFile>(source)    ? "file"
                     : std::holds_alternative<FolderPicture>(source) ? "folder"
                                                                     : "web";
  return store::ojson{{"key", picture_key(source)},
                      {"kind", kind},
                      {"name", picture_name(source)},
                      {"size", size ? store::ojson(*size) : store::ojson()},
                      {"checked", checked}};
}

// An id that is not in the library and a file that cannot be published both give none, so a number
// that merely looks like an id drops out quietly.
std::optional<store::VFile> publishable_file(store::Store& library, std::int64_t id) {
  auto file = library.vfile_get(id);
  if (!file || !is_publishable_mime(*file)) return std::nullopt;
  return file;
}

// A folder file's size when it is a regular file, else none.
std::optional<std::uint64_t> folder_file_size(store::Store& library, const FolderPicture& picture);

}  // namespace

// Works byte by byte on ASCII. A run of other bytes becomes one dash, and none is added while the
// name is still empty: "  My App: 2!" becomes my-app-2, and "Café Log" becomes caf-log because
// both bytes of the é and the space share a dash.
std::string suggested_page_name(std::string_view title) {
  std::string name;
  for (const char c : title) {
    if (is_letter(c) || is_digit(c))
      name += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else if (!name.empty() && !name.ends_with('-'))
      name += '-';
  }
  const auto first = name.find_first_not_of('-');
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (name.ends_with('-')) name.pop_back();
  // The cut can land just after a dash, so trailing dashes are trimmed once more below.
  if (name.size() > 60) name.resize(60);
  while (name.ends_with('-')) name.pop_back();
  return name.empty() ? "my-app" : name;
}

// Two passes share one map keyed by position, so ids come out in the order they stand in the code,
// whichever pass found them. For photo: 7, files.read(3), pic=7 the result is 7, 3.
std::vector<std::int64_t> picture_ids_in_code(std::string_view code) {
  std::map<std::size_t, std::int64_t> found;  // by where the digits stand
  for (const std::string_view call : kIdCalls) {
    for (auto at = code.find(call); at != std::string_view::npos; at = code.find(call, at + 1)) {
      const std::size_t start = at + call.size();
      std::size_t end = start;
      while (end < code.size() && is_digit(code[end])) ++end;
      // The argument is not a literal number, as in files.read(id), so there is no id to take.
      if (end == start) continue;
      if (const auto id = id_of(code.substr(start, end - start))) found.emplace(start, *id);
    }
  }
  for (std::size_t at = 0; at < code.size();) {
    if (!is_digit(code[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < code.size() && is_digit(code[at])) ++at;
    const auto loose = [](char c) { return is_name_char(c) || c == '.'; };
    // Skips digits that belong to a name or a decimal, such as x2, 7px or 1.5. The position is
    // already past the digits, so the loop still moves on.
    if ((start > 0 && loose(code[start - 1])) || (at < code.size() && loose(code[at]))) continue;
    if (!named_for_a_picture(code, start)) continue;
    if (const auto id = id_of(code.substr(start, at - start))) found.emplace(start, *id);
  }
  std::vector<std::int64_t> ids;
  // The map runs by position, so a repeated id keeps its first place.
  for (const auto& [where, id] : found)
    if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
  return ids;
}

bool code_reads_files(std::string_view code) {
  return std::ranges::any_of(kReadingCalls, [&](std::string_view call) { return code.contains(call); });
}

bool code_quotes_name(std::string_view code, std::string_view name) {
  constexpr std::string_view before = "\"'/`", after = "\"'`";
  for (auto at = code.find(name); at != std::string_view::npos; at = code.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if (at > 0 && before.contains(code[at - 1]) && end < code.size() && after.contains(code[end]))
      return true;
  }
  return false;
}

namespace {

// The error-code overloads keep file system failures from throwing. A file that disappears between
// the two calls also ends as no size.
std::optional<std::uint64_t> folder_file_size(store::Store& library, const FolderPicture& picture) {
  auto target = sysop::resolve_shared_folder(library.folders(), picture.folder, picture.path);
  if (!target) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_regular_file(target->path, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(target->path, error);
  if (error) return std::nullopt;
  return size;
}

}  // namespace

Result<store::ojson> publish_status(AppState& state, Runtime& runtime, std::uint64_t task) {
  auto app = require_task_app(state, task);
  if (!app) return std::unexpected(app.error());
  if (!state.store) return fail("The library is not available.");
  store::Store& library = *state.store;
  auto cached = library.get(*app);
  if (!cached) return std::unexpected(cached.error());
  if (!*cached) return fail(kAppGone);
  // A reference into the cached app, which must therefore stay alive and unchanged to the end of
  // the function.
  const std::string& html = (*cached)->html;
  auto client = publish_web_client(state);
  if (!client) return std::unexpected(client.error());
  const bool gun = (*client)->gun_relay().has_value();
  // The probe runs on the blocking pool, and the job captures the client by value, so it does not
  // lean on this frame.
  auto probed = await_blocking<SiteProbe>(runtime, [client = *client] { return probe_site(*client); });
  if (!probed) return std::unexpected(probed.error());
  const bool kept = probed->keeps_files;

  const auto shared = core::publishing::parse_shared_collections(html);
  auto stored_record = library.meta_get(core::shown_record_key(*app));
  // A look-up that fails is treated like a missing record, so the status goes on with the HTML
  // alone.
  const std::optional<std::string> record = stored_record ? *stored_record : std::nullopt;
  const auto shown =
      core::shown_for_publishing(record ? std::optional<std::string_view>(*record) : std::nullopt, html);

  std::vector<PictureSource> sources;
  std::uint64_t left_out = 0;
  // The picture key is the identity: a file found by id, by quoted name and in the shown record is
  // listed once, at the place of its first find.
  const auto add_source = [&](PictureSource source) {
    const std::string key = picture_key(source);
    if (std::ranges::none_of(sources, [&](const PictureSource& seen) { return picture_key(seen) == key; }))
      sources.push_back(std::move(source));
  };
  for (const std::int64_t id : picture_ids_in_code(html))
    if (auto file = publishable_file(library, id)) add_source(std::move(*file));
  const bool reads_files = code_reads_files(html);
  // Filled on the first successful listing and reused afterwards, so the library is asked for it
  // once.
  std::optional<std::vector<store::VFile>> listing;
  const auto list_pictures = [&]() -> Result<void> {
    if (listing) return {};
    auto listed = library.vfile_list("", "image/", "", kPictureListing);
    if (!listed) return std::unexpected(listed.error());
    listing = std::move(*listed);
    return {};
  };
  if (reads_files) {
    if (auto listed = list_pictures(); !listed) return std::unexpected(listed.error());
    for (const store::VFile& file : *listing) {
      // Very short names, names without a dot and names that start with one are passed over, since
      // finding such text in quotes says little about a picture.
      if (!is_publishable_mime(file) || file.name.size() <= 2 || !file.name.contains('.') ||
          file.name.starts_with('.'))
        continue;
      if (code_quotes_name(html, file.name)) add_source(file);
    }
  }
  for (const core::Shown& item : shown) {
    if (item.kind == core::Shown::Kind::File) {
      if (auto file = publishable_file(library, item.id)) add_source(std::move(*file));
    } else if (!kept) {
      // Without kept files, folder and web pictures cannot go along. They are counted per shown
      // item, so a repeated one counts again.
      ++left_out;
    } else if (item.kind == core::Shown::Kind::Folder) {
      add_source(FolderPicture{item.folder, item.path});
    } else {
      add_source(WebPicture{item.url});
    }
  }

  store::ojson pictures = store::ojson::array();
  bool choose = false;
  PictureLoader loader(state, runtime);
  for (const PictureSource& source : sources) {
    std::optional<std::uint64_t> size;
    if (const auto* file = std::get_if<store::VFile>(&source)) {
      // The clamp comes before the unsigned cast: a stored size of -1 would otherwise read as
      // 18446744073709551615.
      size = std::uint64_t(std::max<std::int64_t>(0, file->size));
      // A HEIC photo is published as a JPG, so its size is that of the converted bytes. If loading
      // fails, the stored size stands and the status still succeeds.
      if (is_heic_vfile(*file))
        if (auto loaded = loader.load_picture(source)) size = loaded->data->size();
    } else if (const auto* folder = std::get_if<FolderPicture>(&source)) {
      size = folder_file_size(library, *folder);
    }
    // A web picture has no size here, which becomes null; nothing is fetched to learn it.
    pictures.push_back(entry_json(source, size, true));
  }
  // The code reads files but no particular picture was found, so the publishable ones in the
  // listing are offered unchecked and choose tells the caller to ask. Their sizes are the stored
  // ones, HEIC included, with no conversion. The listing was already made above, so it is not
  // requested again.
  if (sources.empty() && reads_files) {
    if (auto listed = list_pictures(); !listed) return std::unexpected(listed.error());
    for (const store::VFile& file : *listing)
      if (is_publishable_mime(file))
        pictures.push_back(entry_json(file, std::uint64_t(std::max<std::int64_t>(0, file.size)), false));
    choose = true;
  }

  const store::SiteInfo& info = probed->info;
  store::ojson pages = store::ojson::array();
  for (const store::SitePage& page : info.pages)
    pages.push_back(store::ojson{{"slug", page.slug},
                                 {"title", page.title},
                                 {"published_at", page.published_at},
                                 {"url", page.url ? store::ojson(*page.url) : store::ojson()},
                                 {"gun", page.gun ? store::to_json(*page.gun) : store::ojson()}});
  const auto optional_text = [](const std::optional<std::string>& text) {
    return text ? store::ojson(*text) : store::ojson();
  };
  // Missing optional values are sent as null, so the keys are present in every answer. The limit
  // follows the same kept flag that decided which pictures were left out.
  return store::ojson{{"handle", optional_text(info.handle)},
                      {"suggested", suggested_page_name((*cached)->title)},
                      {"handle_suggestion", optional_text(info.handle_suggestion)},
                      {"title", (*cached)->title},
                      {"pages", std::move(pages)},
                      {"site", info.site},
                      {"pictures", std::move(pictures)},
                      {"choose", choose},
                      {"left_out", left_out},
                      {"kept", kept},
                      {"limit", kept ? kKeptPicturesLimit : kInlinePicturesLimit},
                      {"shared", shared ? store::ojson(*shared) : store::ojson()},
                      {"gun", gun}};
}

}  // namespace doskel::app::publishing
