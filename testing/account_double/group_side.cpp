/*
 * Keeps groups in memory and answers the "/v1/groups" paths for a signed-in account. Requests go
 * from the fixed words (the list, invitations, join, requests) to the paths of one group, which
 * only its members get past. Invitations and requests to join are both letters with an id from
 * next_, and answering one removes it and may add a member. Shared apps are kept as owner and id
 * only; titles, bodies and pictures are read from the owner's library when asked for. One lock is
 * held from before the groups are first read until the answer is built.
 */
#include "account_double/group_side.hpp"

#include <algorithm>
#include <chrono>

#include "store/sqlite/sqlite_store.hpp"
#include "store/store/records/windows.hpp"

namespace doskel::testing {

namespace {

using store::ojson;

StoreSideAnswer group_reply(int status, std::string body, std::string type = "application/json") {
  return StoreSideAnswer{status, std::move(body), std::move(type)};
}

std::int64_t group_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Starts behind the leading slash: "/v1/groups/g3/apps" gives "v1", "groups", "g3", "apps". A
// trailing slash adds an empty last part, which counts towards the sizes that answer() tests.
std::vector<std::string> group_path_parts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The pointer leads into the accounts map, so it must not outlive it; null means that no account
// matches. If several tokens stand for one account, the first in map order is used.
const store::AuthUser* group_user_by(const std::map<std::string, store::AuthUser>& accounts,
                                     const std::string& id, bool by_email = false) {
  for (const auto& [token, user] : accounts)
    if ((by_email ? user.email : user.id) == id) return &user;
  return nullptr;
}

// Gives -1 for anything but plain digits, such as "", "me" or "-5", so std::stoll never sees text
// it would throw on for having no number.
std::int64_t group_number(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(text);
}

}  // namespace

std::optional<StoreSideAnswer> GroupSide::answer(const std::string& method, const std::string& path,
                                                 const std::string& body,
                                                 const std::optional<store::AuthUser>& account,
                                                 const std::map<std::string, store::AuthUser>& accounts,
                                                 StoreSide& libraries) {
  // The only place that gives none. A path under "/v1/groups" is always answered here, in the last
  // resort with 405.
  if (path != "/v1/groups" && !path.starts_with("/v1/groups/")) return std::nullopt;
  if (!account) return group_reply(401, "not signed in", "text/plain");
  const std::vector<std::string> parts = group_path_parts(path);  // "v1", "groups", ...
  // An empty body counts as an empty object, so the value() calls below find their defaults.
  const ojson sent = body.empty() ? ojson::object() : ojson::parse(body, nullptr, false);
  const auto name_of = [&](const std::string& id) {
    const store::AuthUser* user = group_user_by(accounts, id);
    return user ? user->name : id;
  };
  const auto email_of = [&](const std::string& id) {
    const store::AuthUser* user = group_user_by(accounts, id);
    return user ? user->email : std::string();
  };
  // The lambdas that follow read groups, hand out ids from next_ and add letters, so they may only
  // run while this lock is held.
  std::lock_guard guard(lock_);
  const auto is_member = [&](const Group& group) {
    return std::any_of(group.members.begin(), group.members.end(),
                       [&](const auto& member) { return member.first == account->id; });
  };
  // Gives one outcome for each entry and adds a letter to the group where one is due. Anything but
  // an array counts as an empty list, and an entry that is not a string becomes "" and thus
  // "invalid".
  const auto invite_all = [&](Group& group, const ojson& emails) {
    ojson outcomes = ojson::array();
    for (const ojson& entry : emails.is_array() ? emails : ojson::array()) {
      const std::string email = entry.is_string() ? entry.get<std::string>() : "";
      std::string outcome = "invited";
      const store::AuthUser* user = group_user_by(accounts, email, true);
      // The first test that fits decides. "already" comes before "not_emailed", so an unknown
      // address invited a second time is not given another letter; the same holds for an address
      // that stands twice in one list, as the first one's letter is already there.
      if (email.find('@') == std::string::npos)
        outcome = "invalid";
      else if (email == account->email)
        outcome = "yourself";
      else if (user && std::any_of(group.members.begin(), group.members.end(),
                                   [&](const auto& m) { return m.first == user->id; }))
        outcome = "member";
      else if (std::any_of(group.invites.begin(), group.invites.end(),
                           [&](const Letter& l) { return l.account == email; }))
        outcome = "already";
      else if (!user)
        outcome = "not_emailed";
      // An address without an account gets a letter too. Invitations are matched by email, so it
      // will show up once an account with that email exists.
      if (outcome == "invited" || outcome == "not_emailed")
        group.invites.push_back(Letter{next_++, email, account->id, sent.value("message", ""), group_now()});
      outcomes.push_back({{"email", email}, {"outcome", outcome}});
    }
    return outcomes;
  };

  if (parts.size() == 2) {
    if (method == "GET") {
      ojson list = ojson::array();
      for (const Group& group : groups_)
        if (is_member(group))
          list.push_back({{"id", group.id},
                          {"name", group.name},
                          {"role", group.owner == account->id ? "owner" : "member"},
                          {"owner_name", name_of(group.owner)},
                          {"owner_email", email_of(group.owner)},
                          {"members", group.members.size()},
                          {"requests", group.owner == account->id ? group.requests.size() : 0}});
      return group_reply(200, list.dump());
    }
    if (method == "POST") {
      if (!sent.is_object() || !sent.contains("name") || !sent["name"].is_string())
        return group_reply(400, "A group needs a name.", "text/plain");
      Group group{
          "g" + std::to_string(next_++), sent["name"].get<std::string>(), account->id, {}, {}, {}, {}};
      // The owner is a member like the others. Without this entry the owner would get 404 on the
      // group's own paths, which ask is_member before they look at ownership.
      group.members.emplace_back(account->id, group_now());
      const ojson outcomes = invite_all(group, sent.value("emails", ojson::array()));
      // Stores a copy, so the members and invitations have to be in place before this line.
      // Letters draw on the same counter as groups: if the group became "g7", its first letter is
      // 8.
      groups_.push_back(group);
      return group_reply(
          200, ojson({{"group", {{"id", group.id}, {"name", group.name}}}, {"invites", outcomes}}).dump());
    }
  }

  // These fixed words stand where a group's id would. They cannot clash with one, because ids
  // start with "g" followed by a number.
  if (parts.size() == 3 && parts[2] == "invitations" && method == "GET") {
    ojson invitations = ojson::array(), requests = ojson::array();
    for (const Group& group : groups_) {
      // An invitation names its addressee by email, a request its sender by account id. So
      // invitations are found by the caller's email, and requests are shown to the group's owner.
      for (const Letter& l : group.invites)
        if (l.account == account->email)
          invitations.push_back({{"id", l.id},
                                 {"group_name", group.name},
                                 {"from_name", name_of(l.from)},
                                 {"from_email", email_of(l.from)},
                                 {"sent_at", l.sent_at},
                                 {"message", l.text}});
      if (group.owner == account->id)
        for (const Letter& l : group.requests)
          requests.push_back({{"id", l.id},
                              {"group_name", group.name},
                              {"from_name", name_of(l.account)},
                              {"from_email", email_of(l.account)},
                              {"sent_at", l.sent_at},
                              {"note", l.text}});
    }
    return group_reply(200, ojson({{"invitations", invitations}, {"requests", requests}}).dump());
  }
  if (parts.size() == 3 && parts[2] == "join" && method == "POST") {
    for (Group& group : groups_)
      if (group.name == sent.value("name", "") && email_of(group.owner) == sent.value("owner_email", "")) {
        // Both account fields hold the id of the one asking. The group is not joined yet; that
        // takes the owner's approval through the letter's id.
        group.requests.push_back(
            Letter{next_++, account->id, account->id, sent.value("note", ""), group_now()});
        return group_reply(204, "");
      }
    return group_reply(422, "There is no such group.", "text/plain");
  }
  if (parts.size() == 4 && (parts[2] == "invitations" || parts[2] == "requests") && method == "POST") {
    const std::int64_t id = group_number(parts[3]);
    const std::string answer = sent.value("answer", "");
    for (Group& group : groups_) {
      auto& letters = parts[2] == "invitations" ? group.invites : group.requests;
      const auto found =
          std::find_if(letters.begin(), letters.end(), [&](const Letter& l) { return l.id == id; });
      if (found == letters.end()) continue;
      const bool mine =
          parts[2] == "invitations" ? found->account == account->email : group.owner == account->id;
      // Letter ids come from one counter, so no other group can hold this id and the search can
      // stop. Someone else's letter gets the same 404 as an unknown one.
      if (!mine) break;
      // Copied before the erase, which invalidates found. An invitation brings in the caller, a
      // request the one who wrote it.
      const std::string joining = parts[2] == "invitations" ? account->id : found->account;
      letters.erase(found);
      // Any other answer, such as a refusal, only removes the letter. "accept" is answered with
      // the group's id, the rest with an empty 204.
      if (answer == "accept" || answer == "approve") group.members.emplace_back(joining, group_now());
      return answer == "accept" ? group_reply(200, ojson({{"id", group.id}}).dump()) : group_reply(204, "");
    }
    return group_reply(404, "not found", "text/plain");
  }

  // The size test guards parts[2]: a method other than GET and POST on plain "/v1/groups" comes
  // this far with two parts and gets 404.
  const auto group = std::find_if(groups_.begin(), groups_.end(),
                                  [&](const Group& g) { return parts.size() > 2 && g.id == parts[2]; });
  // Outsiders get the same 404 as for a group that does not exist. Everything below can rely on
  // the caller being a member.
  if (group == groups_.end() || !is_member(*group)) return group_reply(404, "not found", "text/plain");
  const bool owner = group->owner == account->id;

  if (parts.size() == 3) {
    if (method == "GET") {
      ojson members = ojson::array(), invites = ojson::array();
      for (const auto& [id, joined] : group->members)
        members.push_back({{"id", id},
                           {"name", name_of(id)},
                           {"email", email_of(id)},
                           {"role", id == group->owner ? "owner" : "member"},
                           {"joined_at", joined}});
      for (const Letter& l : group->invites)
        invites.push_back({{"id", l.id}, {"email", l.account}, {"external", false}, {"sent_at", l.sent_at}});
      return group_reply(200, ojson({{"id", group->id},
                                     {"name", group->name},
                                     {"role", owner ? "owner" : "member"},
                                     {"owner_name", name_of(group->owner)},
                                     {"owner_email", email_of(group->owner)},
                                     {"members", members},
                                     {"invites", invites}})
                                  .dump());
    }
    if (method == "PATCH" && owner) {
      group->name = sent.value("name", group->name);
      return group_reply(200, ojson({{"name", group->name}}).dump());
    }
    if (method == "DELETE" && owner) {
      // Takes the group's letters and shares with it, while the apps stay in their owners'
      // libraries. The iterator is invalid from here on, so the answer must not use it.
      groups_.erase(group);
      return group_reply(204, "");
    }
    return group_reply(403, "Only the owner can do that.", "text/plain");
  }
  // parts[3] exists here: paths of two or three parts have all returned above.
  if (parts[3] == "invites") {
    if (parts.size() == 4 && method == "POST" && owner)
      return group_reply(200, invite_all(*group, sent.value("emails", ojson::array())).dump());
    if (parts.size() == 5 && method == "DELETE" && owner) {
      // Removing an invitation that is no longer there is answered with 204 as well.
      std::erase_if(group->invites, [&](const Letter& l) { return l.id == group_number(parts[4]); });
      return group_reply(204, "");
    }
  }
  if (parts[3] == "members" && parts.size() == 5 && method == "DELETE") {
    // "me" stands for the caller. Members may remove themselves; removing someone else is for the
    // owner.
    const std::string who = parts[4] == "me" ? account->id : parts[4];
    if (who != account->id && !owner) return group_reply(403, "Only the owner can do that.", "text/plain");
    std::erase_if(group->members, [&](const auto& m) { return m.first == who; });
    return group_reply(204, "");
  }
  if (parts[3] == "apps") {
    if (parts.size() == 4 && method == "GET") {
      ojson list = ojson::array();
      for (const Shared& shared : group->apps) {
        auto app = libraries.library_of(shared.owner)->get(shared.app);
        // The title is the one the library has now, so a renamed app shows its new name. If it
        // cannot be read, the share stays listed with an empty title.
        list.push_back({{"owner_id", shared.owner},
                        {"app_id", shared.app},
                        {"title", app && *app ? (*app)->title : ""},
                        {"owner_name", name_of(shared.owner)},
                        {"mine", shared.owner == account->id},
                        {"shared_at", shared.shared_at},
                        {"description", ""}});
      }
      return group_reply(200, list.dump());
    }
    if (parts.size() == 4 && method == "POST") {
      // A body that is not an object contains no "app", so it gets this 400 too.
      if (!sent.contains("app") || !sent["app"].is_number_integer())
        return group_reply(400, "The request names no app.", "text/plain");
      const std::int64_t app = sent["app"].get<std::int64_t>();
      // Looked up in the caller's own library, so nobody can share another account's app. Only the
      // reference is stored, and later changes to the app reach the group.
      auto found = libraries.library_of(account->id)->get(app);
      if (!found || !*found) return group_reply(422, "That app is not in your library.", "text/plain");
      group->apps.push_back(Shared{account->id, app, group_now()});
      return group_reply(204, "");
    }
    if (parts.size() >= 6) {
      const std::string owner_id = parts[4];
      const std::int64_t app_id = group_number(parts[5]);
      // The share is looked for before the owner's library is opened. That keeps the owner's other
      // apps out of reach of the group.
      const auto shared = std::find_if(group->apps.begin(), group->apps.end(), [&](const Shared& s) {
        return s.owner == owner_id && s.app == app_id;
      });
      if (shared == group->apps.end()) return group_reply(404, "not found", "text/plain");
      auto library = libraries.library_of(owner_id);
      if (parts.size() == 7 && parts[6] == "thumb" && method == "GET") {
        auto thumb = library->app_thumb(app_id);
        if (!thumb || !*thumb) return group_reply(404, "no picture", "text/plain");
        return group_reply(200, **thumb, "text/plain");
      }
      if (parts.size() == 6 && method == "GET") {
        auto app = library->get(app_id);
        // The share can outlast the app: once it is gone from the owner's library, the group gets
        // 404 here.
        if (!app || !*app) return group_reply(404, "not found", "text/plain");
        return group_reply(200, store::to_json(**app).dump());
      }
      // Either the group's owner or the one who shared the app may withdraw it. Only the share
      // goes, not the app in the library.
      if (parts.size() == 6 && method == "DELETE" && (owner || owner_id == account->id)) {
        group->apps.erase(shared);
        return group_reply(204, "");
      }
    }
  }
  return group_reply(405, "method not allowed", "text/plain");
}

}  // namespace doskel::testing
