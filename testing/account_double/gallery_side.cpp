/*
 * Answers the public gallery's requests from what the accounts' libraries hold at that moment: the
 * listing is rebuilt on each read, and only ratings, agreed terms, blocks and reports are kept in
 * the object, guarded by lock_. A request passes the double's own counters first, then moderation,
 * then ratings; what remains is a GET of the listing or of one app. Ratings are joined to the apps
 * by the key "<owner>/<id>". An empty optional tells the caller that the request is not one for
 * the gallery.
 */
#include "account_double/gallery_side.hpp"

#include <algorithm>
#include <cctype>
#include <thread>
#include <vector>

#include "store/sqlite/sqlite_store.hpp"
#include "store/store/records/windows.hpp"

namespace doskel::testing {

namespace {

using store::ojson;

StoreSideAnswer gallery_reply(int status, std::string body, std::string type = "application/json") {
  return StoreSideAnswer{status, std::move(body), std::move(type)};
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char may hold for bytes above 127. It works byte by byte, so the bytes of a UTF-8 letter
// are not folded as one letter.
std::string gallery_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// One query value, "+" and "%XX" decoded.
std::string gallery_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // For "a%20b" this appends a space and moves i to the "0", and the loop's own step then
      // lands on "b". A "%" without two hex digits after it, as in "50%", is copied as it stands.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at "&" and decodes the values but not the names. A piece without "=" is dropped and a
// repeated name keeps its last value: "q=to+do&limit=20&x" gives q "to do" and limit "20".
std::map<std::string, std::string> gallery_query(const std::string& query) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos) values[pair.substr(0, equals)] = gallery_decode(pair.substr(equals + 1));
    start = end + 1;
  }
  return values;
}

// Keeps the library beside the record, so the paths for one app can read its body and picture
// without looking up the owner again.
struct Published {
  store::PublicApp record;
  std::shared_ptr<store::SqliteStore> library;
};

// Every public app of every account, newest first, then by owner and id.
template <class Ratings>
std::vector<Published> gallery_apps(const std::optional<store::AuthUser>& account,
                                    const std::map<std::string, store::AuthUser>& accounts,
                                    StoreSide& libraries, const Ratings& ratings) {
  std::map<std::string, store::AuthUser> owners;
  // The accounts are keyed by token and several tokens may stand for one account. Keying by id
  // lists its apps once; emplace keeps the user of the first token in map order.
  for (const auto& [token, user] : accounts) owners.emplace(user.id, user);
  std::vector<Published> found;
  for (const auto& [id, user] : owners) {
    auto library = libraries.library_of(id);
    auto apps = library->list_apps();
    // A library that cannot be listed is left out, and the other accounts' apps are still
    // answered.
    if (!apps) continue;
    auto revs = library->app_thumb_revs();
    std::map<std::int64_t, std::string> rev_of;
    if (revs)
      for (const auto& [app, rev] : *revs) rev_of[app] = rev;
    for (const store::AppSummary& app : *apps) {
      // A failed read of the flag counts as private, so an app is shown only when its library says
      // it is public.
      if (!library->app_public(app.id).value_or(false)) continue;
      store::PublicApp record;
      record.owner = user.id;
      record.owner_name = user.name;
      record.mine = account && account->id == user.id;
      record.id = app.id;
      record.title = app.title;
      // The prompt has a flag of its own. Without it the field keeps its default, so neither the
      // answer nor the search over the records can give a hidden prompt away.
      if (library->app_prompts_public(app.id).value_or(false)) record.prompt = app.prompt;
      record.updated = app.last_used_at;
      record.created_at = app.created_at;
      if (auto rev = rev_of.find(app.id); rev != rev_of.end()) record.thumb_rev = rev->second;
      if (auto rated = ratings.find(user.id + "/" + std::to_string(app.id)); rated != ratings.end()) {
        double sum = 0;
        for (const auto& [by, rating] : rated->second) sum += static_cast<double>(rating.stars);
        record.ratings = static_cast<std::int64_t>(rated->second.size());
        // An entry can exist without ratings, because answer_ratings creates one for any key it is
        // asked about and a DELETE may empty it; the check avoids dividing by zero. Stars of 5 and
        // 4 give 9 / 2 = 4.5.
        if (record.ratings > 0) record.rating = sum / static_cast<double>(record.ratings);
      }
      record.category = app.category;
      record.design_system = app.design_system;
      if (auto description = library->app_description(app.id); description && *description)
        record.description = **description;
      found.push_back({std::move(record), library});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Published& a, const Published& b) {
    // Owner and id break ties, so two apps never compare equal and the order is the same on each
    // rebuild. Cursors need that, since they are plain positions in this list.
    if (a.record.updated != b.record.updated) return a.record.updated > b.record.updated;
    if (a.record.owner != b.record.owner) return a.record.owner < b.record.owner;
    return a.record.id < b.record.id;
  });
  return found;
}

// "/v1/public/apps/<owner>/<id>[/<rest>]".
struct GalleryPath {
  std::string owner;
  std::int64_t id = 0;
  std::string rest;
};
// Takes "/v1/public/apps/u1/42/info" apart into owner "u1", id 42 and rest "info". The listing's
// own path lacks the closing slash of the prefix and gives none, as do an empty owner and an id
// that is not all digits.
std::optional<GalleryPath> gallery_path_of(const std::string& path) {
  constexpr std::string_view prefix = "/v1/public/apps/";
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string tail = path.substr(prefix.size());
  const std::size_t slash = tail.find('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  GalleryPath parsed{gallery_decode(tail.substr(0, slash)), 0, ""};
  std::string number = tail.substr(slash + 1);
  if (const std::size_t more = number.find('/'); more != std::string::npos) {
    parsed.rest = number.substr(more + 1);
    number.resize(more);
  }
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  parsed.id = std::stoll(number);
  return parsed;
}

}  // namespace

// Takes lock_ itself, so the caller must not hold it: std::mutex cannot be locked twice by one
// thread. The caller lets only GET, PUT and DELETE through, so whatever gets past the DELETE
// branch is a PUT. Reading needs no account, changing does.
std::optional<StoreSideAnswer> GallerySide::answer_ratings(const std::string& method, const std::string& key,
                                                           const std::string& body,
                                                           const std::optional<store::AuthUser>& account) {
  std::lock_guard guard(lock_);
  auto& rated = ratings_[key];
  if (method == "GET") {
    ojson list = ojson::array();
    for (const auto& [by, rating] : rated) {
      store::AppRating shown = rating;
      // Worked out for whoever is asking, on a copy; the stored rating keeps false.
      shown.mine = account && account->id == by;
      list.push_back(store::to_json(shown));
    }
    return gallery_reply(200, list.dump());
  }
  if (!account) return gallery_reply(401, "not signed in", "text/plain");
  if (method == "DELETE") {
    if (rated.erase(account->id) == 0)
      return gallery_reply(404, "You have not rated this app.", "text/plain");
    return gallery_reply(204, "");
  }
  const ojson sent = ojson::parse(body, nullptr, false);
  // Malformed JSON parses to a discarded value, which is no object, so it ends here as well. The
  // tests run left to right, so the number is read only once it is known to be an integer; 4.5 and
  // "4" both get 422.
  if (!sent.is_object() || !sent.contains("stars") || !sent["stars"].is_number_integer() ||
      sent["stars"].get<int>() < 1 || sent["stars"].get<int>() > 5)
    return gallery_reply(422, "Give one to five stars.", "text/plain");
  // Keyed by account, so rating the same app again replaces the earlier rating and the count stays
  // the same.
  rated[account->id] = store::AppRating{
      account->id, account->name, sent["stars"].get<std::int64_t>(), sent.value("comment", ""),
      1700000000,  false};
  return gallery_reply(204, "");
}

// Gives none only for paths outside terms, blocks and reports. Once a path is recognised, a method
// it does not take gets 405 instead of falling through to the gallery. It takes lock_ itself, so
// it must be called without it.
std::optional<StoreSideAnswer> GallerySide::answer_moderation(
    const std::string& method, const std::string& path, const std::string& body,
    const std::optional<store::AuthUser>& account, const std::map<std::string, store::AuthUser>& accounts) {
  constexpr const char* kTermsVersion = "2026-01";
  const bool terms = path == "/v1/account/terms";
  const bool blocks = path == "/v1/blocks" || path.starts_with("/v1/blocks/");
  const bool report = path.starts_with("/v1/public/apps/") && path.ends_with("/report");
  if (!terms && !blocks && !report) return std::nullopt;
  if (!account) return gallery_reply(401, "not signed in", "text/plain");
  std::lock_guard guard(lock_);
  if (terms && method == "GET") {
    const auto agreed = agreed_.find(account->id);
    // Null for an account that never agreed; null does not equal the version, so "agreed" comes
    // out false.
    const ojson accepted = agreed == agreed_.end() ? ojson() : ojson(agreed->second);
    return gallery_reply(
        200, ojson{{"current", kTermsVersion}, {"agreed", accepted == kTermsVersion}, {"accepted", accepted}}
                 .dump());
  }
  if (terms && method == "PUT") {
    const ojson sent = ojson::parse(body, nullptr, false);
    if (!sent.is_object() || sent.value("version", "") != kTermsVersion)
      return gallery_reply(409, "", "text/plain");
    agreed_[account->id] = kTermsVersion;
    return gallery_reply(204, "");
  }
  if (blocks && method == "GET" && path == "/v1/blocks") {
    ojson list = ojson::array();
    for (const auto& [id, person] : blocks_[account->id])
      list.push_back({{"id", id}, {"name", person.name}, {"email", person.email}, {"at", 1700000000}});
    return gallery_reply(200, list.dump());
  }
  // 11 is the length of "/v1/blocks/", so the id is what follows. With nothing after the slash the
  // request ends in the 405 below.
  if (blocks && path.size() > 11) {
    const std::string id = path.substr(11);
    if (method == "DELETE")
      return blocks_[account->id].erase(id) > 0 ? gallery_reply(204, "")
                                                : gallery_reply(404, "", "text/plain");
    if (method == "PUT") {
      for (const auto& [token, user] : accounts)
        if (user.id == id) {
          // Stores a copy of the user, so the list of blocks shows the name and email as they were
          // when the block was made.
          blocks_[account->id][id] = user;
          return gallery_reply(204, "");
        }
      return gallery_reply(404, "", "text/plain");
    }
  }
  if (report && method == "POST") {
    const ojson sent = ojson::parse(body, nullptr, false);
    if (!sent.is_object() || sent.value("reason", "").empty())
      return gallery_reply(422, "Pick a reason.", "text/plain");
    reports_.push_back({{"by", account->id}, {"path", path}, {"report", sent}});
    return gallery_reply(204, "");
  }
  return gallery_reply(405, "", "text/plain");
}

std::optional<StoreSideAnswer> GallerySide::answer(const std::string& method, const std::string& path,
                                                   const std::string& query, const std::string& body,
                                                   const std::optional<store::AuthUser>& account,
                                                   const std::map<std::string, store::AuthUser>& accounts,
                                                   StoreSide& libraries) {
  if (method == "GET" && path == "/_double/thumbs")
    return gallery_reply(200, ojson{{"most", thumbs_most_.load()}, {"served", thumbs_served_.load()}}.dump());
  if (method == "GET" && path == "/_double/reports") {
    std::lock_guard guard(lock_);
    return gallery_reply(200, reports_.dump());
  }
  // Has to come before the path is parsed for an app, since ".../report" would also parse there,
  // with "report" as its rest.
  if (auto moderated = answer_moderation(method, path, body, account, accounts)) return moderated;
  const auto wanted = gallery_path_of(path);
  if (wanted && wanted->rest == "ratings" && (method == "GET" || method == "PUT" || method == "DELETE"))
    return answer_ratings(method, wanted->owner + "/" + std::to_string(wanted->id), body, account);
  if (method != "GET") return std::nullopt;
  Ratings ratings;
  {
    std::lock_guard guard(lock_);
    // Copied so that the libraries can be read without holding lock_; a slow listing does not hold
    // up ratings or reports.
    ratings = ratings_;
  }

  if (path == "/v1/public/apps") {
    std::vector<Published> apps = gallery_apps(account, accounts, libraries, ratings);
    const auto asked = gallery_query(query);
    // The limit decides the shape of the answer: without it a bare array of all apps, with it an
    // object holding one page.
    if (!asked.contains("limit")) {
      ojson list = ojson::array();
      for (const Published& app : apps) list.push_back(store::to_json(app.record));
      return gallery_reply(200, list.dump());
    }
    store::PublicPage page;
    // "all" and "mine" are counted before the search narrows the list and "total" after it. With
    // 30 public apps, 4 of them the caller's, and 12 matches, they are 30, 4 and 12.
    page.all = apps.size();
    for (const Published& app : apps) page.mine += app.record.mine ? 1 : 0;
    if (auto q = asked.find("q"); q != asked.end()) {
      const std::string word = gallery_lower(q->second);
      std::erase_if(apps, [&](const Published& app) {
        return gallery_lower(app.record.title + " " + app.record.prompt + " " + app.record.owner_name)
                   .find(word) == std::string::npos;
      });
    }
    page.total = apps.size();
    const std::size_t limit = std::stoul(asked.at("limit"));
    // The cursor is the position of the page's first app in the filtered list. With 45 apps and a
    // limit of 20 the pages start at 0, 20 and 40; the last has five apps and a null "next",
    // because 60 is past the end.
    const std::size_t start = asked.contains("cursor") ? std::stoul(asked.at("cursor")) : 0;
    for (std::size_t i = start; i < apps.size() && i < start + limit; ++i)
      page.apps.push_back(apps[i].record);
    if (start + limit < apps.size()) page.next = std::to_string(start + limit);
    ojson answer{{"apps", ojson::array()}, {"next", page.next ? ojson(*page.next) : ojson()},
                 {"total", page.total},    {"all", page.all},
                 {"mine", page.mine},      {"designs", ojson::array()}};
    for (const store::PublicApp& app : page.apps) answer["apps"].push_back(store::to_json(app));
    return gallery_reply(200, answer.dump());
  }

  if (!wanted) return std::nullopt;
  // Looking the app up in the public listing gives a private app and an unknown one the same 404.
  const std::vector<Published> apps = gallery_apps(account, accounts, libraries, ratings);
  const auto found = std::find_if(apps.begin(), apps.end(), [&](const Published& app) {
    return app.record.owner == wanted->owner && app.record.id == wanted->id;
  });
  if (found == apps.end()) return gallery_reply(404, "That app is not public.", "text/plain");

  if (wanted->rest.empty()) {
    auto cached = found->library->get(wanted->id);
    if (!cached || !*cached) return gallery_reply(404, "That app is not public.", "text/plain");
    return gallery_reply(200, store::to_json(**cached).dump());
  }
  if (wanted->rest == "info") return gallery_reply(200, store::to_json(found->record).dump());
  if (wanted->rest == "thumb") {
    const int now = ++thumbs_now_;
    int most = thumbs_most_.load();
    // Raises the peak without a lock. A failed exchange reloads most, so the loop tries again only
    // while this thread's count is still the higher one.
    while (now > most && !thumbs_most_.compare_exchange_weak(most, now)) {
    }
    // Sleeps without holding lock_, so other picture requests can arrive meanwhile and show up in
    // the peak.
    if (thumb_pause_.count() > 0) std::this_thread::sleep_for(thumb_pause_);
    auto picture = found->library->app_thumb(wanted->id);
    --thumbs_now_;
    // Counts each picture request that got this far, also one that ends in 404 for want of a
    // picture.
    ++thumbs_served_;
    if (!picture || !*picture) return gallery_reply(404, "no picture", "text/plain");
    return gallery_reply(200, **picture, "text/plain");
  }
  return std::nullopt;
}

}  // namespace doskel::testing
