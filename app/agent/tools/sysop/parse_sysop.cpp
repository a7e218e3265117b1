#include "app/agent/tools/sysop/parse_sysop.hpp"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <regex>
#include <system_error>

#include "app/agent/tools/sysop/fill.hpp"
#include "base/env/home_dir.hpp"
#include "base/text/ascii.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/web/web_address.hpp"
#include "store/files/file_rules.hpp"

namespace doskel::app::sysop {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kRelativeOnly = "Paths must be relative to the folder, without `..`.";
constexpr std::string_view kBadName = "`name` must be a file name, optionally with folders, without `..`.";
constexpr std::string_view kMissingId = "Missing integer argument `id`.";

// The value as given, null when absent: each operation judges its own
// values and answers its own texts.
nlohmann::json arg(const ArgReader& args, std::string_view key) {
  return args.read<std::optional<nlohmann::json>>(key)->value_or(nlohmann::json());
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

// 5.0 and 1e3 are read as floating numbers, so they never count as whole.
std::optional<std::uint64_t> whole_non_negative(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::vector<std::string> read_tags(const ArgReader& args) {
  std::vector<std::string> values;
  const auto& tags = arg(args, "tags");
  if (tags.is_string()) values.push_back(tags.get<std::string>());
  if (tags.is_array())
    for (const auto& item : tags)
      if (item.is_string()) values.push_back(item.get<std::string>());
  return read_string_list_argument(values);
}

std::string os_error_text(const std::error_code& error) {
  return fill("{} (os error {})", {error.message(), std::to_string(error.value())});
}

// Inside when every part of the root starts the path.
bool lies_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::string normalise_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  const auto first = text.find_first_not_of('/');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of('/');
  return text.substr(first, last - first + 1);
}

std::vector<std::string> split_on(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = text.find(separator, start);
    parts.emplace_back(
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

Result<VfileSave> read_vfile_save(const CallInput& in) {
  const ArgReader& args = in.args;
  VfileSave op;
  const auto from_path = optional_string_argument(args, "from_path");
  if (from_path) {
    op.data = {StoredFileData::Kind::FromPath, expand_home_path(*from_path)};
  } else {
    const auto& content = arg(args, "content");
    if (!content.is_string()) return fail("Give `content` or `from_path`.");
    op.data = {StoredFileData::Kind::Content, content.get<std::string>()};
  }
  std::string name;
  if (auto given = optional_string_argument(args, "name")) {
    name = *given;
  } else if (from_path) {
    const fs::path last = fs::path(op.data.text).filename();
    if (last.empty() || !is_valid_utf8(last.native())) return fail("Missing `name`.");
    name = last.native();
  } else {
    return fail("Missing string argument `name`.");
  }
  if (const auto& folder = arg(args, "folder"); folder.is_string()) {
    std::string prefix = trimmed(folder.get<std::string>());
    const auto first = prefix.find_first_not_of("/\\");
    prefix =
        first == std::string::npos ? "" : prefix.substr(first, prefix.find_last_not_of("/\\") - first + 1);
    if (!prefix.empty()) name = fill("{}/{}", {prefix, name});
  }
  name = normalise_slashes(std::move(name));
  if (name.empty()) return fail(std::string(kBadName));
  for (const auto& part : split_on(name, '/'))
    if (part == "." || part == ".." || utf8_is_blank(part)) return fail(std::string(kBadName));
  op.name = std::move(name);
  op.tags = read_tags(args);
  op.mime = optional_string_argument(args, "mime");
  op.description = optional_string_argument(args, "description");
  op.source = optional_string_argument(args, "source");
  op.base64 = wants_base64(args);
  return op;
}

Result<CreatePresentation> read_presentation(const CallInput& in) {
  const ArgReader& args = in.args;
  CreatePresentation op;
  TRY(given, required_string_argument(args, "name"));
  std::string name = normalise_slashes(given);
  if (name.empty()) return fail(std::string(kBadName));
  for (const auto& part : split_on(name, '/'))
    if (part == "..") return fail(std::string(kBadName));
  const std::string lower = ascii_lower(name);
  if (!(lower.size() > 4 && lower.ends_with(".pptx"))) name += ".pptx";
  op.name = std::move(name);
  op.tags = read_tags(args);
  TRY(script, required_string_argument(args, "script"));
  op.script = std::move(script);
  op.description = optional_string_argument(args, "description");
  return op;
}

namespace {

// A whole JSON number in [low, high], or the fallback when absent.
std::optional<std::uint32_t> bounded_count(const nlohmann::json& value, std::uint32_t fallback,
                                           std::uint64_t low, std::uint64_t high) {
  if (value.is_null()) return fallback;
  const auto n = whole_non_negative(value);
  if (!n || *n < low || *n > high) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Dollars written plainly, optionally after "$": "100", "12.50", "$3".
bool is_dollar_amount(std::string_view text) {
  static const std::regex pattern(R"(\$?(\d+(\.\d*)?|\.\d+))");
  return std::regex_match(text.begin(), text.end(), pattern);
}

}  // namespace

Result<InvitesCreate> read_invites_create(const CallInput& in) {
  const ArgReader& args = in.args;
  InvitesCreate op;
  auto optional_trimmed = [&](std::string_view key) -> std::optional<std::string> {
    const auto& value = arg(args, key);
    if (!value.is_string()) return std::nullopt;
    std::string text = trimmed(value.get<std::string>());
    if (text.empty()) return std::nullopt;
    return text;
  };
  op.name = optional_trimmed("name");
  op.user = optional_trimmed("user");
  if (!op.name && !op.user) return fail("Give the batch a `name`, or the `user` (an address) it is for.");
  const auto count = bounded_count(arg(args, "count"), 10, 1, 1000);
  if (!count) return fail("`count` is 1 to 1000 codes.");
  op.count = *count;
  const auto days = bounded_count(arg(args, "days"), 30, 1, 3650);
  if (!days) return fail("`days` is 1 to 3650.");
  op.days = *days;
  constexpr std::string_view kBadCredit = "`credit_usd` is dollars, 0 or more, like 100 or 12.50.";
  const auto& credit = arg(args, "credit_usd");
  if (credit.is_null()) {
    op.credit_usd = "100";
  } else if (credit.is_number() && credit.get<double>() >= 0) {
    op.credit_usd = credit.dump();
  } else if (credit.is_string() && is_dollar_amount(trimmed(credit.get<std::string>()))) {
    // A text amount must still read as a sum of money, since it is shown
    // to the person as the credit each account receives.
    op.credit_usd = trimmed(credit.get<std::string>());
  } else {
    return fail(std::string(kBadCredit));
  }
  return op;
}

std::string expand_home_path(std::string_view text) {
  const std::string path = trimmed(text);
  if (path.empty() || path == "~") return home_dir_or_dot().string();
  if (path.starts_with("~/") || path.starts_with("~\\"))
    return (fs::path(home_dir_or_dot().string()) / path.substr(2)).string();
  if (path.starts_with("/")) return path;
  return (fs::path(home_dir_or_dot().string()) / path).string();
}

Result<std::string> required_string_argument(const nlohmann::json& args, std::string_view key) {
  return required_string_argument(ArgReader("", &args), key);
}

std::optional<std::string> optional_string_argument(const nlohmann::json& args, std::string_view key) {
  return optional_string_argument(ArgReader("", &args), key);
}

Result<std::string> required_string_argument(const ArgReader& args, std::string_view key) {
  const auto& value = arg(args, key);
  if (!value.is_string()) return fail(fill("Missing string argument `{}`.", {key}));
  return value.get<std::string>();
}

std::optional<std::string> optional_string_argument(const ArgReader& args, std::string_view key) {
  const auto& value = arg(args, key);
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  return value.get<std::string>();
}

std::vector<std::string> read_string_list_argument(std::span<const std::string> values) {
  std::vector<std::string> out;
  for (const auto& value : values) {
    for (const auto& piece : split_on(value, ',')) {
      std::string item = unicode_lower_lossy(trim_unicode_space(piece));
      if (item.empty() || std::find(out.begin(), out.end(), item) != out.end()) continue;
      out.push_back(std::move(item));
    }
  }
  return out;
}

Result<store::Folder> find_shared_folder(std::span<const store::Folder> folders, std::string_view name) {
  if (folders.empty()) return fail("No shared folders are configured.");
  const std::string wanted = ascii_lower(trimmed(name));
  std::string names;
  for (const auto& folder : folders) {
    if (ascii_lower(folder.name) == wanted) return folder;
    names += (names.empty() ? "" : ", ") + folder.name;
  }
  return fail(fill("Unknown folder `{}`. Available: {}.", {trimmed(name), names}));
}

Result<FolderTarget> resolve_shared_folder(std::span<const store::Folder> folders, std::string_view folder,
                                           std::string_view relative) {
  TRY(found, find_shared_folder(folders, folder));
  const std::string root = expand_home_path(found.path);
  std::string rel = trimmed(relative);
  if (rel.size() >= 2 && rel[1] == ':') return fail(std::string(kRelativeOnly));
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (rel.starts_with('/')) return fail(std::string(kRelativeOnly));
  fs::path joined(root);
  if (!rel.empty()) {
    for (const auto& part : split_on(rel, '/')) {
      if (part.empty() || part == ".") continue;
      if (part == "..") return fail(std::string(kRelativeOnly));
      joined /= part;
    }
  }
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  struct stat root_details {};
  if (!error && ::stat(canonical_root.c_str(), &root_details) != 0)
    error.assign(errno, std::generic_category());
  if (error) return fail(fill("The folder `{}` is not available: {}", {found.name, os_error_text(error)}));
  // A file not made yet is judged by the nearest folder that exists, so a
  // link inside the folder cannot carry a new file outside it.
  std::optional<fs::path> existing;
  for (fs::path probe = joined; !probe.empty(); probe = probe.parent_path()) {
    const fs::path canonical = fs::canonical(probe, error);
    if (!error) {
      existing = canonical;
      break;
    }
    if (probe == probe.parent_path()) break;
  }
  if (!existing) return fail("Invalid path.");
  if (!lies_inside(*existing, canonical_root)) return fail("That path leads outside the shared folder.");
  return FolderTarget{found.name,
                      root,
                      joined.string(),
                      canonical_root.string(),
                      std::uint64_t(root_details.st_dev),
                      std::uint64_t(root_details.st_ino)};
}

std::string folder_display_path(const FolderTarget& target) {
  const std::string below = fs::path(target.path).lexically_relative(target.root).generic_string();
  if (below.empty() || below == ".") return target.folder;
  return fill("{}/{}", {target.folder, below});
}

Result<ParsedUrl> parse_http_url(std::string_view text) {
  struct Deleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  std::unique_ptr<CURLU, Deleter> url(curl_url());
  const std::string input(text);
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK)
    return fail(fill("Bad url: {}", {curl_url_strerror(code)}));
  auto part = [&](CURLUPart which) {
    char* got = nullptr;
    std::string out;
    if (curl_url_get(url.get(), which, &got, 0) == CURLUE_OK && got) out = got;
    curl_free(got);
    return out;
  };
  // Host names are written in lower case, as the URL Standard does, so one
  // host never appears under two spellings in keys and allowed hosts.
  const std::string host = ascii_lower(part(CURLUPART_HOST));
  if (!host.empty()) curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0);
  ParsedUrl parsed{part(CURLUPART_URL), ascii_lower(part(CURLUPART_SCHEME)), host};
  if (parsed.scheme != "http" && parsed.scheme != "https")
    return fail("Only http and https URLs are allowed.");
  return parsed;
}

std::optional<ConnectorToolHit> find_connector_for_tool(const core::connectors::ConnectorRegistry& registry,
                                                        std::string_view name) {
  for (const auto& connector : registry.all_connectors())
    for (auto& tool : connector->tool_specs())
      if (tool.name == name) return ConnectorToolHit{connector, std::move(tool)};
  return std::nullopt;
}

bool flag_argument(const ArgReader& args, std::string_view key) {
  const auto& value = arg(args, key);
  return value.is_boolean() && value.get<bool>();
}

bool wants_base64(const ArgReader& args) {
  const auto& encoding = arg(args, "encoding");
  return encoding.is_string() && encoding.get<std::string>() == "base64";
}

std::uint32_t read_limit(const ArgReader& args, std::uint32_t fallback, std::uint32_t ceiling) {
  const auto& value = arg(args, "limit");
  const auto n = whole_non_negative(value);
  if (!n) return fallback;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*n, 1, ceiling));
}

std::vector<std::string> read_extensions(const ArgReader& args) {
  std::vector<std::string> out;
  const auto& value = arg(args, "extensions");
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    if (!item.is_string()) continue;
    std::string text = item.get<std::string>();
    text.erase(0,
               text.find_first_not_of('.') == std::string::npos ? text.size() : text.find_first_not_of('.'));
    out.push_back(unicode_lower_lossy(text));
  }
  return out;
}

Result<std::int64_t> read_id(const ArgReader& args) {
  const auto& value = arg(args, "id");
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(std::string(kMissingId));
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return fail(std::string(kMissingId));
}

std::string trimmed_argument(const ArgReader& args, std::string_view key) {
  const auto& value = arg(args, key);
  return value.is_string() ? trimmed(value.get<std::string>()) : std::string();
}

Result<FolderTarget> read_folder_target(const CallInput& in) {
  TRY(folder, required_string_argument(in.args, "folder"));
  const auto& path = arg(in.args, "path");
  return resolve_shared_folder(in.folders, folder,
                               path.is_string() ? path.get<std::string>() : std::string());
}

Result<FolderTarget> read_file_target(const CallInput& in) {
  TRY(target, read_folder_target(in));
  if (fs::path(target.path) == fs::path(target.root)) return fail("Give a file path inside the folder.");
  return target;
}

Result<HttpRequest> read_http_request(const CallInput& in) {
  const auto& url = arg(in.args, "url");
  if (!url.is_string() || utf8_is_blank(url.get<std::string>())) return fail("Missing `url`.");
  TRY(parsed, parse_http_url(trimmed(url.get<std::string>())));
  HttpRequest op{std::move(parsed), "GET", std::nullopt, std::nullopt, wants_base64(in.args)};
  if (const auto& method = arg(in.args, "method"); method.is_string())
    op.method = ascii_upper(method.get<std::string>());
  if (const auto& headers = arg(in.args, "headers"); headers.is_object()) op.headers = headers;
  if (const auto& body = arg(in.args, "body"); body.is_string()) op.body = body.get<std::string>();
  return op;
}

Result<OpenUrl> read_open_url(const CallInput& in) {
  TRY(text, required_string_argument(in.args, "url"));
  TRY(address, core::normalize_web_address(text));
  TRY(parsed, parse_http_url(address));
  return OpenUrl{std::move(parsed)};
}

Result<ConvertDatafileToDb> read_convert_datafile_to_db(const CallInput& in) {
  TRY(id, read_id(in.args));
  auto db = optional_string_argument(in.args, "name");
  // The name becomes a file name of the connector's folder; a path in it
  // would place the database anywhere.
  if (db) TRY_VOID(store::check_entry_name(*db));
  return ConvertDatafileToDb{id, std::move(db), flag_argument(in.args, "replace")};
}

Result<ConnectorCall> read_connector_call(const CallInput& in) {
  auto hit = find_connector_for_tool(in.connectors, in.name);
  if (!hit) return fail(fill("Unknown tool `{}`.", {in.name}));
  ConnectorCall op;
  const auto& given = arg(in.args, "args");
  if (given.is_boolean() || given.is_number() || given.is_string() || given.is_array())
    return fail("Tool arguments must be an object.");
  op.args = given.is_object() ? given : nlohmann::json::object();
  op.connector = hit->connector->connector_id();
  op.tool = hit->tool.name;
  op.title = hit->tool.title;
  op.access = hit->tool.access;
  return op;
}

}  // namespace doskel::app::sysop
