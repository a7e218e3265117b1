#include "account_double/site_side.hpp"

#include <algorithm>

#include "base/sha256.hpp"

namespace doskel::testing {

namespace {

using store::ojson;

StoreSideAnswer site_reply(int status, std::string body, std::string type = "application/json") {
  return StoreSideAnswer{status, std::move(body), std::move(type)};
}

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What the real server allows: 3 to 30 small letters, digits and "-".
bool is_allowed_handle(const std::string& handle) {
  return handle.size() >= 3 && handle.size() <= 30 &&
         handle.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
}

std::string site_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::optional<StoreSideAnswer> SiteSide::answer(const std::string& method, const std::string& path,
                                                const std::string& query, const std::string& body,
                                                const std::optional<store::AuthUser>& account) {
  if (!path.starts_with("/v1/site/")) return std::nullopt;
  if (!account) return site_reply(401, "not signed in", "text/plain");
  std::lock_guard guard(lock_);
  Site& site = sites_[account->id];

  if (method == "GET" && path == "/v1/site/me") {
    ojson pages = ojson::array();
    for (const SitePageSeen& seen : site.pages) pages.push_back(store::to_json(seen.page));
    return site_reply(200,
                      ojson{{"site", kSite},
                            {"handle", site.handle ? ojson(*site.handle) : ojson()},
                            {"handle_suggestion", site.handle ? ojson() : ojson(site_lower(account->name))},
                            {"pages", std::move(pages)}}
                          .dump());
  }
  if (method == "POST" && path == "/v1/site/files/missing") {
    const ojson asked = ojson::parse(body, nullptr, false);
    if (!asked.is_object() || !asked.contains("files") || !asked["files"].is_array())
      return site_reply(400, "The request names no files.", "text/plain");
    ojson missing = ojson::array();
    for (const ojson& file : asked["files"])
      if (file.is_string() && !site.files.contains(file.get<std::string>())) missing.push_back(file);
    return site_reply(200, ojson{{"missing", std::move(missing)}}.dump());
  }
  if (method == "PUT" && path.starts_with("/v1/site/files/")) {
    const std::string digest = path.substr(std::string_view("/v1/site/files/").size());
    if (!is_hex_digest(digest) || sha256_hex(body) != digest)
      return site_reply(400, "The file is not the one its name promises.", "text/plain");
    site.files[digest] = body;
    return site_reply(204, "");
  }
  if (method == "PUT" && path == "/v1/site/handle") {
    const ojson asked = ojson::parse(body, nullptr, false);
    if (!asked.is_object() || !asked.contains("handle") || !asked["handle"].is_string())
      return site_reply(400, "The request names no handle.", "text/plain");
    const std::string handle = asked["handle"].get<std::string>();
    if (!is_allowed_handle(handle))
      return site_reply(422, "A handle is 3 to 30 small letters, digits or dashes.", "text/plain");
    for (const auto& [owner, other] : sites_)
      if (owner != account->id && other.handle == handle)
        return site_reply(422, "That handle is taken.", "text/plain");
    site.handle = handle;
    return site_reply(200, ojson{{"handle", handle}}.dump());
  }
  constexpr std::string_view kApps = "/v1/site/apps/";
  if (path.starts_with(kApps) && path.size() > kApps.size()) {
    const std::string slug = path.substr(kApps.size());
    if (method == "PUT") return put_page(site, slug, body);
    if (method == "DELETE") {
      const auto found = std::find_if(site.pages.begin(), site.pages.end(),
                                      [&](const SitePageSeen& seen) { return seen.page.slug == slug; });
      if (found == site.pages.end()) return site_reply(404, "There is no such page.", "text/plain");
      site.pages.erase(found);
      if (query == "data=delete") site.data_deleted.push_back(slug);
      return site_reply(204, "");
    }
  }
  return site_reply(404, "no such endpoint", "text/plain");
}

StoreSideAnswer SiteSide::put_page(Site& site, const std::string& slug, const std::string& body) {
  if (!site.handle) return site_reply(422, "Choose a handle for your site first.", "text/plain");
  const ojson sent = ojson::parse(body, nullptr, false);
  if (!sent.is_object() || !sent.contains("title") || !sent["title"].is_string() || !sent.contains("html") ||
      !sent["html"].is_string() || !sent.contains("files") || !sent["files"].is_array() ||
      !sent.contains("shared") || !sent["shared"].is_object())
    return site_reply(400, "The request is not a page.", "text/plain");
  for (const ojson& file : sent["files"])
    if (!file.is_string() || !site.files.contains(file.get<std::string>()))
      return site_reply(422, "A file the page names was not uploaded.", "text/plain");
  store::SitePage page;
  page.slug = slug;
  page.title = sent["title"].get<std::string>();
  page.published_at = ++clock_;
  page.url = std::string(kSite) + *site.handle + "/" + slug;
  if (const ojson& gun = sent["shared"].value("gun", ojson()); gun.is_object())
    page.gun = store::SiteSpace{gun.value("owner", ""), gun.value("uid", "")};
  const auto found = std::find_if(site.pages.begin(), site.pages.end(),
                                  [&](const SitePageSeen& seen) { return seen.page.slug == slug; });
  if (found == site.pages.end())
    site.pages.push_back({page, sent});
  else
    *found = {page, sent};
  return site_reply(200, store::to_json(page).dump());
}

std::optional<std::string> SiteSide::handle_of(const std::string& account) {
  std::lock_guard guard(lock_);
  return sites_[account].handle;
}

void SiteSide::set_handle(const std::string& account, std::optional<std::string> handle) {
  std::lock_guard guard(lock_);
  sites_[account].handle = std::move(handle);
}

std::vector<SitePageSeen> SiteSide::pages_of(const std::string& account) {
  std::lock_guard guard(lock_);
  return sites_[account].pages;
}

void SiteSide::add_page(const std::string& account, store::SitePage page) {
  std::lock_guard guard(lock_);
  sites_[account].pages.push_back({std::move(page), ojson()});
}

std::map<std::string, std::string> SiteSide::files_of(const std::string& account) {
  std::lock_guard guard(lock_);
  return sites_[account].files;
}

std::vector<std::string> SiteSide::data_deleted(const std::string& account) {
  std::lock_guard guard(lock_);
  return sites_[account].data_deleted;
}

}  // namespace doskel::testing
