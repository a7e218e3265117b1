// The records the account server answers with, and the one rule every
// answer body is read by: one JSON value, white space around it, nothing
// after it, no key given twice in one object, at most 128 levels of nesting.
// The records the front end also receives are written in their declared key
// order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/fields.hpp"
#include "store/store/records/record_json.hpp"
#include "store/store/records/windows.hpp"

namespace doskel::store {

// Objects and arrays of an answer nest at most this deep.
inline constexpr std::size_t kAnswerDepthLimit = 128;

// The answer text as one JSON value. Errors: the reader's message, "trailing
// characters", "duplicate field `<key>`" or "recursion limit exceeded", with
// " at line <l> column <c>" where the place is known.
Result<ojson> parse_answer(std::string_view text);

// The answer text read as T (a record, a list of records, or ojson for a
// plain value); any failure is "Failed to read JSON: <reason>".
template <class T>
Result<T> read_answer(std::string_view text) {
  // Broken text and a well-formed value of the wrong shape fail at different stages, but get the
  // same prefix, so callers see one kind of message.
  auto value = parse_answer(text);
  if (!value) return std::unexpected(Error("Failed to read JSON: " + value.error().message));
  // Starting from T's member initializers matters for keys an answer may leave out, such as a
  // user's role.
  T out{};
  if (auto e = read_value(*value, out); !e.empty())
    return std::unexpected(Error("Failed to read JSON: " + e));
  return out;
}

// The numbers serve twice: as indexes into the role texts in account.cpp and as the role numbers a
// poll answer may carry. Reordering them changes both, and Guest must stay last because larger
// numbers are cut down to it.
enum class AccountRole : std::uint8_t {
  Administrator = 0,
  PowerUser = 1,
  VerifiedUser = 2,
  User = 3,
  Guest = 4,
};

// The role text the account server sends; any text it does not know is a guest.
AccountRole read_account_role(std::string_view text);
// The reverse of read_account_role for the five known roles; a value outside the enum gives
// "guest".
std::string_view account_role_text(AccountRole role);
// A role string, or an object whose only key is the role string.
std::string read_scalar(const ojson& v, AccountRole& out);
// Writes the text form, not the number, so read_scalar can take it back to the same role.
ojson to_json(AccountRole role);

struct AuthUser {
  std::string id;
  std::string email;
  std::string name;
  // An account whose server names no role is the server's administrator.
  AccountRole role = AccountRole::Administrator;
  bool operator==(const AuthUser&) const = default;
};

template <>
struct Shape<AuthUser> {
  static constexpr const char* name = "AuthUser";
  static constexpr Form form = Form::object;
  // min_len is not the number of required keys: it is 4 here although role may be left out.
  // max_len equals the number of entries in `fields`, as it does in the other tables of this
  // header, so a new field changes it too.
  static constexpr std::size_t min_len = 4, max_len = 4;
  static constexpr auto fields = std::tuple{
      field("id", &AuthUser::id),
      field("email", &AuthUser::email),
      field("name", &AuthUser::name),
      field("role", &AuthUser::role, Presence::defaulted),
  };
};

// Only latest is required. The other three are plain strings, so a missing key and an empty text
// look the same to the code that uses them.
struct Release {
  std::string latest;
  std::string minimum;
  std::string url;
  std::string notes;
  bool operator==(const Release&) const = default;
};

template <>
struct Shape<Release> {
  static constexpr const char* name = "Release";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 1, max_len = 4;
  static constexpr auto fields = std::tuple{
      field("latest", &Release::latest),
      field("minimum", &Release::minimum, Presence::defaulted),
      field("url", &Release::url, Presence::defaulted),
      field("notes", &Release::notes, Presence::defaulted),
  };
};

// An empty object is a valid value and leaves all three platforms unset.
struct Releases {
  std::optional<Release> desktop;
  std::optional<Release> ios;
  std::optional<Release> android;
  bool operator==(const Releases&) const = default;
};

template <>
struct Shape<Releases> {
  static constexpr const char* name = "Releases";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 0, max_len = 3;
  static constexpr auto fields = std::tuple{
      field("desktop", &Releases::desktop, Presence::optional),
      field("ios", &Releases::ios, Presence::optional),
      field("android", &Releases::android, Presence::optional),
  };
};

// The initializers of the defaulted members are what a server gets whose answer leaves those keys
// out: ratings and chat count as on, mail and public pages as off. Changing one changes how such
// servers are seen.
struct Health {
  std::string name;
  std::string version;
  // The 0 is just a starting value: the field is not marked as defaulted, so an answer has to name
  // its protocol.
  std::uint32_t protocol = 0;
  std::vector<std::string> auth;
  bool ratings = true;
  bool chat = true;
  bool mail = false;
  std::uint64_t max_upload = 3145728;
  // A missing release is an empty optional, while missing releases give a Releases whose three
  // members are empty, so the two need different tests for "none".
  std::optional<Release> release;
  Releases releases;
  bool public_pages = false;
  std::optional<std::string> gun_relay;
  std::optional<std::string> gun_arbiter;
  bool operator==(const Health&) const = default;
};

template <>
struct Shape<Health> {
  static constexpr const char* name = "Health";
  // The one shape in this header that names an array form beside the object. min_len 3 matches the
  // leading fields without a Presence mark: name, version and protocol. Adding new fields at the
  // end keeps the positions of the existing ones.
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 3, max_len = 13;
  static constexpr auto fields = std::tuple{
      field("name", &Health::name),
      field("version", &Health::version),
      field("protocol", &Health::protocol),
      field("auth", &Health::auth, Presence::defaulted),
      field("ratings", &Health::ratings, Presence::defaulted),
      field("chat", &Health::chat, Presence::defaulted),
      field("mail", &Health::mail, Presence::defaulted),
      field("max_upload", &Health::max_upload, Presence::defaulted),
      field("release", &Health::release, Presence::optional),
      field("releases", &Health::releases, Presence::defaulted),
      field("public_pages", &Health::public_pages, Presence::defaulted),
      field("gun_relay", &Health::gun_relay, Presence::optional),
      field("gun_arbiter", &Health::gun_arbiter, Presence::optional),
  };
};

// The code may be missing and is then empty, while the other three are required, which gives
// min_len 3 and max_len 4.
struct SignInStart {
  std::string login_id;
  std::string poll_key;
  std::string url;
  std::string code;
  bool operator==(const SignInStart&) const = default;
};

template <>
struct Shape<SignInStart> {
  static constexpr const char* name = "SignInStart";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 3, max_len = 4;
  static constexpr auto fields = std::tuple{
      field("login_id", &SignInStart::login_id),
      field("poll_key", &SignInStart::poll_key),
      field("url", &SignInStart::url),
      field("code", &SignInStart::code, Presence::defaulted),
  };
};

// The same pair that a poll with status Ok carries, but read through the field table, so the role
// takes the forms that read_scalar knows and not a number.
struct Session {
  std::string token;
  AuthUser user;
  bool operator==(const Session&) const = default;
};

template <>
struct Shape<Session> {
  static constexpr const char* name = "Session";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 2, max_len = 2;
  static constexpr auto fields = std::tuple{
      field("token", &Session::token),
      field("user", &Session::user),
  };
};

// A browser sign-in as the poll sees it: still pending, done with a
// session, or ended with the server's message.
struct SignInPoll {
  enum class Status { Pending, Ok, Error };
  // Check this before reading the members below, as those that do not belong to the status keep
  // their initial values. A pending poll thus holds a default AuthUser, whose role is
  // Administrator although nobody has signed in.
  Status status = Status::Pending;
  std::string token;    // Ok
  AuthUser user;        // Ok
  std::string message;  // Error
  bool operator==(const SignInPoll&) const = default;
};

// Declared ahead of the Shape below, which takes its address.
Result<SignInPoll> read_sign_in_poll(const ojson& value);

template <>
struct Shape<SignInPoll> {
  static constexpr const char* name = "SignInPoll";
  // The table is empty because `read` does the whole work: which keys are needed depends on the
  // status, which a fixed list of fields cannot say.
  static constexpr auto fields = std::tuple{};
  static constexpr auto read = &read_sign_in_poll;
};

struct ModelLoginRecord {
  std::string name;
  std::string provider;
  std::string base_url;
  std::string api_key;
  std::string model;
  // 0 is also what a record without this key holds, so it cannot be told from a 0 that was sent.
  std::uint64_t context_window = 0;
  bool operator==(const ModelLoginRecord&) const = default;
};

template <>
struct Shape<ModelLoginRecord> {
  // This name differs from the C++ type, which ends in Record; renaming the struct needs no change
  // here.
  static constexpr const char* name = "ModelLogin";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 2, max_len = 6;
  static constexpr auto fields = std::tuple{
      field("name", &ModelLoginRecord::name),
      field("provider", &ModelLoginRecord::provider),
      field("base_url", &ModelLoginRecord::base_url, Presence::defaulted),
      field("api_key", &ModelLoginRecord::api_key, Presence::defaulted),
      field("model", &ModelLoginRecord::model, Presence::defaulted),
      field("context_window", &ModelLoginRecord::context_window, Presence::defaulted),
  };
};

// Unlike in ModelLoginRecord, the key and the model are required here, so a record that lacks
// either is refused instead of being filled with empty text.
struct ClarifierLoginRecord {
  std::string endpoint;
  std::string api_key;
  std::string model;
  bool operator==(const ClarifierLoginRecord&) const = default;
};

template <>
struct Shape<ClarifierLoginRecord> {
  static constexpr const char* name = "ClarifierLogin";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 3, max_len = 3;
  static constexpr auto fields = std::tuple{
      field("endpoint", &ClarifierLoginRecord::endpoint),
      field("api_key", &ClarifierLoginRecord::api_key),
      field("model", &ClarifierLoginRecord::model),
  };
};

struct PublicApp {
  std::string owner;  // the account that published it
  std::string owner_name;
  bool mine = false;
  std::int64_t id = 0;
  std::string title;
  std::string prompt;
  std::int64_t updated = 0;
  std::int64_t created_at = 0;
  // rating and ratings may both be missing and are then 0, so look at ratings to tell an unrated
  // app from one with a low rating.
  double rating = 0;
  std::int64_t ratings = 0;
  // The five optional members keep "not given" apart from an empty text, which the plain strings
  // above cannot do.
  std::optional<std::string> thumb_rev;
  std::optional<std::string> thumb;
  std::optional<std::string> category;
  std::optional<std::string> design_system;
  std::optional<std::string> description;
  bool operator==(const PublicApp&) const = default;
};

template <>
struct Shape<PublicApp> {
  static constexpr const char* name = "PublicApp";
  static constexpr Form form = Form::object;
  // 15 counts every entry, though six of them have no Presence mark: owner, owner_name, id, title,
  // prompt and updated. Four more are defaulted and five optional.
  static constexpr std::size_t min_len = 15, max_len = 15;
  static constexpr auto fields = std::tuple{
      field("owner", &PublicApp::owner),
      field("owner_name", &PublicApp::owner_name),
      field("mine", &PublicApp::mine, Presence::defaulted),
      field("id", &PublicApp::id),
      field("title", &PublicApp::title),
      field("prompt", &PublicApp::prompt),
      field("updated", &PublicApp::updated),
      field("created_at", &PublicApp::created_at, Presence::defaulted),
      field("rating", &PublicApp::rating, Presence::defaulted),
      field("ratings", &PublicApp::ratings, Presence::defaulted),
      field("thumb_rev", &PublicApp::thumb_rev, Presence::optional),
      field("thumb", &PublicApp::thumb, Presence::optional),
      field("category", &PublicApp::category, Presence::optional),
      field("design_system", &PublicApp::design_system, Presence::optional),
      field("description", &PublicApp::description, Presence::optional),
  };
};

// A page without apps or designs must still send both as empty lists, since neither is marked as
// defaulted; next is the one key that may be absent.
struct PublicPage {
  std::vector<PublicApp> apps;
  std::optional<std::string> next;
  std::uint64_t total = 0;
  std::uint64_t all = 0;
  std::uint64_t mine = 0;
  std::vector<std::string> designs;
  bool operator==(const PublicPage&) const = default;
};

template <>
struct Shape<PublicPage> {
  static constexpr const char* name = "PublicPage";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 6, max_len = 6;
  static constexpr auto fields = std::tuple{
      field("apps", &PublicPage::apps),   field("next", &PublicPage::next, Presence::optional),
      field("total", &PublicPage::total), field("all", &PublicPage::all),
      field("mine", &PublicPage::mine),   field("designs", &PublicPage::designs),
  };
};

struct AppRating {
  // May be missing and is then empty, although user_name is required, so it cannot be relied on to
  // identify the rater.
  std::string user_id;
  std::string user_name;
  std::int64_t stars = 0;
  std::string comment;
  std::int64_t updated = 0;
  bool mine = false;
  bool operator==(const AppRating&) const = default;
};

template <>
struct Shape<AppRating> {
  static constexpr const char* name = "AppRating";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 6, max_len = 6;
  static constexpr auto fields = std::tuple{
      field("user_id", &AppRating::user_id, Presence::defaulted),
      field("user_name", &AppRating::user_name),
      field("stars", &AppRating::stars),
      field("comment", &AppRating::comment, Presence::defaulted),
      field("updated", &AppRating::updated),
      field("mine", &AppRating::mine, Presence::defaulted),
  };
};

// agreed is read as sent and not worked out from current and accepted. When its key is missing it
// is false, so silence counts as not agreed.
struct TermsState {
  std::string current;
  std::optional<std::string> accepted;
  bool agreed = false;
  bool operator==(const TermsState&) const = default;
};

template <>
struct Shape<TermsState> {
  static constexpr const char* name = "TermsState";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 3, max_len = 3;
  static constexpr auto fields = std::tuple{
      field("current", &TermsState::current),
      field("accepted", &TermsState::accepted, Presence::optional),
      field("agreed", &TermsState::agreed, Presence::defaulted),
  };
};

// Also read out of InboxApp's flat object, so a field added here must not be called "html" or
// "windows", which InboxApp reads for itself.
struct InboxItem {
  std::int64_t id = 0;
  std::string from_name;
  std::string from_email;
  std::string title;
  std::string prompt;
  std::string note;
  std::int64_t sent_at = 0;
  std::optional<std::string> thumb;
  // A plain text here, whereas the member of the same name in SitePage is an object with an owner
  // and a uid.
  std::optional<std::string> gun;
  bool operator==(const InboxItem&) const = default;
};

template <>
struct Shape<InboxItem> {
  static constexpr const char* name = "InboxItem";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 9, max_len = 9;
  static constexpr auto fields = std::tuple{
      field("id", &InboxItem::id),
      field("from_name", &InboxItem::from_name),
      field("from_email", &InboxItem::from_email),
      field("title", &InboxItem::title),
      field("prompt", &InboxItem::prompt),
      field("note", &InboxItem::note, Presence::defaulted),
      field("sent_at", &InboxItem::sent_at),
      field("thumb", &InboxItem::thumb, Presence::optional),
      field("gun", &InboxItem::gun, Presence::optional),
  };
};

// No further windows, four columns, window 0 alone.
Windows default_windows();

// An inbox item with its app: one flat object holding the item's keys
// beside "html" and "windows".
struct InboxApp {
  InboxItem item;
  std::string html;
  // Kept when the object has no "windows" key, so such an app gets four columns instead of
  // whatever a bare Windows holds.
  Windows windows = default_windows();
  bool operator==(const InboxApp&) const = default;
};

Result<InboxApp> read_inbox_app(const ojson& value);

template <>
struct Shape<InboxApp> {
  static constexpr const char* name = "InboxApp";
  // Empty, as the item's keys lie beside the app's own in one object: read_inbox_app takes html
  // and windows itself and leaves the rest to InboxItem's table.
  static constexpr auto fields = std::tuple{};
  static constexpr auto read = &read_inbox_app;
};

// Both parts are required, so a SitePage either has a full space or none; half a space makes the
// page unreadable.
struct SiteSpace {
  std::string owner;
  std::string uid;
  bool operator==(const SiteSpace&) const = default;
};

template <>
struct Shape<SiteSpace> {
  static constexpr const char* name = "SiteSpace";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 2, max_len = 2;
  static constexpr auto fields = std::tuple{
      field("owner", &SiteSpace::owner),
      field("uid", &SiteSpace::uid),
  };
};

struct SitePage {
  std::string slug;
  std::string title;
  std::int64_t published_at = 0;
  std::optional<std::string> url;
  std::optional<SiteSpace> gun;
  bool operator==(const SitePage&) const = default;
};

template <>
struct Shape<SitePage> {
  static constexpr const char* name = "SitePage";
  static constexpr Form form = Form::object;
  // 5 although url and gun may be absent; as with AuthUser, this is not the number of required
  // keys.
  static constexpr std::size_t min_len = 5, max_len = 5;
  static constexpr auto fields = std::tuple{
      field("slug", &SitePage::slug),
      field("title", &SitePage::title),
      field("published_at", &SitePage::published_at),
      field("url", &SitePage::url, Presence::optional),
      field("gun", &SitePage::gun, Presence::optional),
  };
};

struct SiteInfo {
  std::string site;
  std::optional<std::string> handle;
  std::optional<std::string> handle_suggestion;
  // Required even when nothing is published: an empty list is accepted, a missing key is not.
  // handle and handle_suggestion may both be absent.
  std::vector<SitePage> pages;
  bool operator==(const SiteInfo&) const = default;
};

template <>
struct Shape<SiteInfo> {
  static constexpr const char* name = "SiteInfo";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 4, max_len = 4;
  static constexpr auto fields = std::tuple{
      field("site", &SiteInfo::site),
      field("handle", &SiteInfo::handle, Presence::optional),
      field("handle_suggestion", &SiteInfo::handle_suggestion, Presence::optional),
      field("pages", &SiteInfo::pages),
  };
};

// Both texts are required, so an error answer without a kind or a message is itself a failed read
// and not an RpcAnswer that holds an error.
struct WireError {
  std::string kind;  // "no_rows" stands for the store's NoRows
  std::string message;
  bool operator==(const WireError&) const = default;
};

template <>
struct Shape<WireError> {
  static constexpr const char* name = "WireError";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 2, max_len = 2;
  static constexpr auto fields = std::tuple{
      field("kind", &WireError::kind),
      field("message", &WireError::message),
  };
};

// The answer of a remote library call: its result, or the server's error.
struct RpcAnswer {
  std::optional<WireError> error;  // none: the call succeeded
  // Null after a failed call, but a successful call may return null as well, so test error and not
  // this member.
  ojson ok;                        // the result when it succeeded
  bool operator==(const RpcAnswer&) const = default;
};

Result<RpcAnswer> read_rpc_answer(const ojson& value);
// The same, moving the result out of `value` rather than copying it.
Result<RpcAnswer> take_rpc_answer(ojson&& value);

template <>
struct Shape<RpcAnswer> {
  static constexpr const char* name = "RpcAnswer";
  static constexpr auto fields = std::tuple{};
  // Answers read through this Shape take the copying reader. Code that owns the parsed value and
  // expects a large result can call take_rpc_answer directly.
  static constexpr auto read = &read_rpc_answer;
};

// Writers are declared for these eight records and for AccountRole. The types with a reader of
// their own, SignInPoll, InboxApp and RpcAnswer, have empty field tables and no writer here.
ojson to_json(const AuthUser& v);
ojson to_json(const Release& v);
ojson to_json(const Releases& v);
ojson to_json(const PublicApp& v);
ojson to_json(const AppRating& v);
ojson to_json(const InboxItem& v);
ojson to_json(const SiteSpace& v);
ojson to_json(const SitePage& v);

}  // namespace doskel::store
