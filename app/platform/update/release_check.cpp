#include "app/platform/update/release_check.hpp"

#include <cstdlib>
#include <set>
#include <vector>

#include "app/platform/about/program_identity.hpp"
#include "app/platform/fetch/http_client.hpp"
#include "app/platform/report/error_reporter.hpp"
#include "app/platform/update/version.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {
namespace {

using json = nlohmann::json;

const std::set<std::string> health_fields = {"name", "version", "protocol",   "auth",     "ratings",
                                             "chat", "mail",    "max_upload", "releases", "release"};
const std::set<std::string> releases_fields = {"desktop", "ios", "android"};
const std::set<std::string> release_fields = {"latest", "minimum", "url", "notes"};

// The known members of the document's records may each be given once; the
// parser itself keeps the last of two, so duplicates are caught on the way.
class DuplicateFinder {
 public:
  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        frames_.push_back({true, {}, {}});
        break;
      case json::parse_event_t::array_start:
        frames_.push_back({false, {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case json::parse_event_t::key: {
        if (frames_.empty()) break;
        Frame& top = frames_.back();
        top.current = parsed.get<std::string>();
        const std::set<std::string>* fields = record_fields();
        if (fields && fields->contains(top.current) && !top.keys.insert(top.current).second) duplicate = true;
        break;
      }
      case json::parse_event_t::value:
        break;
    }
    return true;
  }
  bool duplicate = false;

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string current;
  };
  // The record the innermost object is, by its path from the document's root.
  const std::set<std::string>* record_fields() const {
    std::vector<std::string> path;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      if (!frames_[i].object) return nullptr;
      path.push_back(frames_[i].current);
    }
    if (!frames_.back().object) return nullptr;
    if (path.empty()) return &health_fields;
    if (path.size() == 1 && path[0] == "releases") return &releases_fields;
    if (path.size() == 1 && path[0] == "release") return &release_fields;
    if (path.size() == 2 && path[0] == "releases" && releases_fields.contains(path[1]))
      return &release_fields;
    return nullptr;
  }
  std::vector<Frame> frames_;
};

bool optional_of(const json& object, const char* key, bool (json::*is)() const) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() || ((*it).*is)();
}

bool is_text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_string();
}

std::optional<Release> read_release(const json& value, bool& valid) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object() || !value.contains("latest") || !value["latest"].is_string() ||
      !is_text(value, "minimum") || !is_text(value, "url") || !is_text(value, "notes")) {
    valid = false;
    return std::nullopt;
  }
  Release release;
  release.latest = value["latest"].get<std::string>();
  release.minimum = value.value("minimum", "");
  release.url = value.value("url", "");
  release.notes = value.value("notes", "");
  return release;
}

}  // namespace

std::optional<Release> desktop_release_from_health(std::string_view body) {
  DuplicateFinder finder;
  json doc = json::parse(body, std::ref(finder), false);
  if (doc.is_discarded() || finder.duplicate || !doc.is_object()) return std::nullopt;
  if (!doc.contains("name") || !doc["name"].is_string() || !doc.contains("version") ||
      !doc["version"].is_string() || !doc.contains("protocol") || !doc["protocol"].is_number_unsigned())
    return std::nullopt;
  if (!optional_of(doc, "ratings", &json::is_boolean) || !optional_of(doc, "chat", &json::is_boolean) ||
      !optional_of(doc, "mail", &json::is_boolean) ||
      !optional_of(doc, "max_upload", &json::is_number_unsigned))
    return std::nullopt;
  if (const auto auth = doc.find("auth"); auth != doc.end() && !auth->is_null()) {
    if (!auth->is_array()) return std::nullopt;
    for (const auto& item : *auth)
      if (!item.is_string()) return std::nullopt;
  }
  bool valid = true;
  std::optional<Release> desktop;
  if (const auto releases = doc.find("releases"); releases != doc.end() && !releases->is_null()) {
    if (!releases->is_object()) return std::nullopt;
    for (const char* member : {"desktop", "ios", "android"}) {
      const auto it = releases->find(member);
      if (it == releases->end()) continue;
      auto release = read_release(*it, valid);
      if (std::string_view(member) == "desktop") desktop = std::move(release);
    }
  }
  std::optional<Release> single;
  if (const auto release = doc.find("release"); release != doc.end()) single = read_release(*release, valid);
  if (!valid) return std::nullopt;
  return desktop ? desktop : single;
}

nlohmann::ordered_json update_offer_from_health(std::string_view body, std::string_view current) {
  const auto release = desktop_release_from_health(body);
  if (!release) return nullptr;
  const auto running = parse_version(current);
  const auto latest = parse_version(release->latest);
  if (!running || !latest || !(*running < *latest)) return nullptr;
  const auto minimum = parse_version(release->minimum);
  const bool required = minimum && *running < *minimum;
  std::string_view latest_text = trim_unicode_space(release->latest);
  while (!latest_text.empty() && (latest_text.front() == 'v' || latest_text.front() == 'V'))
    latest_text.remove_prefix(1);
  const std::string url(trim_unicode_space(release->url));
  if (!url.starts_with("https://")) return nullptr;
  nlohmann::ordered_json offer = nlohmann::ordered_json::object();
  offer["current"] = std::string(current);
  offer["latest"] = std::string(latest_text);
  offer["url"] = url;
  offer["notes"] = std::string(trim_unicode_space(release->notes));
  offer["required"] = required;
  return offer;
}

nlohmann::ordered_json check_update(std::string_view server_base_url) {
  if (std::getenv("BRISEL_NO_UPDATE_CHECK")) return nullptr;
  http::Request request;
  request.url = server_address(server_base_url, "/v1/health");
  request.timeout_seconds = 10;
  const auto answer = http::send(request);
  if (!answer || answer->status >= 400) return nullptr;
  return update_offer_from_health(answer->body, program_version);
}

}  // namespace doskel::app
