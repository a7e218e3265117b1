/*
 * Checks how JSON texts are read into the account records and how some of them are written back.
 * Each test hands literal text to read_answer and looks at the record, or at the error message
 * that the helper below turns into a plain string. Defaults, error wording, role names and tagged
 * variants are covered, with to_json output compared character by character, so field order
 * counts. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/store/records/account.hpp"

namespace doskel::store {
namespace {

// The reason of a failed read, or "" when it succeeded.
template <class T>
std::string failure(std::string_view text) {
  auto read = read_answer<T>(text);
  return read ? std::string() : read.error().message;
}

TEST(AccountRecords, HealthLeftOutFieldsTakeTheirDefaults) {
  // Only the three fields without defaults are given, so every expectation up to the next read is
  // about a default.
  auto health = read_answer<Health>(R"({"name":"brisel-server","version":"1.0","protocol":2})");
  ASSERT_TRUE(health) << health.error();
  EXPECT_TRUE(health->auth.empty());
  EXPECT_TRUE(health->ratings);
  EXPECT_TRUE(health->chat);
  EXPECT_FALSE(health->mail);
  EXPECT_FALSE(health->public_pages);
  // 3145728 is 3 * 1024 * 1024.
  EXPECT_EQ(health->max_upload, 3145728u);
  EXPECT_EQ(health->releases, Releases{});
  EXPECT_FALSE(health->release || health->gun_relay || health->gun_arbiter);

  // A record may also arrive as an array, its values taken in field order: the fourth is auth, and
  // the fields after it may be left off.
  auto listed = read_answer<Health>(R"(["brisel-server","1.0",2,["github"]])");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->auth, std::vector<std::string>{"github"});

  // An explicit null for release reads as none, and the unknown key x is skipped with all it
  // holds.
  auto releases = read_answer<Health>(
      R"({"name":"n","version":"v","protocol":2,"release":null,"releases":{"desktop":{"latest":"1.0"}},)"
      R"("gun_relay":"wss://r","x":{"deep":[1,{"a":null}]}})");
  ASSERT_TRUE(releases) << releases.error();
  // The entry gives only latest; its other three texts become empty rather than failing the read.
  EXPECT_EQ(releases->releases.desktop, (Release{"1.0", "", "", ""}));
  EXPECT_FALSE(releases->releases.ios || releases->releases.android || releases->release);
  EXPECT_EQ(releases->gun_relay, "wss://r");
}

TEST(AccountRecords, ReadingFailuresNameTheirCause) {
  struct Case {
    std::string got;
    std::string wanted;  // the start of the reason
  };
  // The object is left open on purpose: each case using it adds the protocol and the closing
  // brace.
  const std::string health = R"({"name":"n","version":"v",)";
  // Each row pairs the reason actually given with the start it must have. 4294967296 is 2^32, one
  // more than 32 unsigned bits hold, and 2.0 is refused although it is whole. A default covers a
  // missing field, not a null one: releases and role may be left out but fail as null. An
  // RpcAnswer must hold exactly one key, so two keys and none both fail by length. Naming a known
  // field twice is an error, also inside a variant or a tree.
  const Case cases[] = {
      {failure<Health>(health + R"("protocol":4294967296})"), "Failed to read JSON: invalid value: integer"},
      {failure<Health>(health + R"("protocol":2.0})"), "Failed to read JSON: invalid type: a floating-point"},
      {failure<Health>(health + R"("protocol":2,"releases":null})"),
       "Failed to read JSON: invalid type: null"},
      {failure<AuthUser>(R"({"id":"1","email":"e","name":"n","role":null})"),
       "Failed to read JSON: invalid type: null"},
      {failure<AuthUser>(R"({"id":"1","email":"e","name":"n","role":3})"),
       "Failed to read JSON: invalid type"},
      {failure<AuthUser>(R"({"id":"1","email":"e","name":"n","role":{}})"),
       "Failed to read JSON: invalid value: map, expected map with a single key"},
      {failure<SignInPoll>(R"({"status":"ok","token":"t"})"), "Failed to read JSON: missing field `user`"},
      {failure<SignInPoll>(R"({"status":"paused"})"),
       "Failed to read JSON: unknown variant `paused`, expected one of `pending`, `ok`, `error`"},
      {failure<SignInPoll>(R"({"message":"m"})"), "Failed to read JSON: missing field `status`"},
      {failure<PublicApp>(R"({"owner":"o","owner_name":"O","id":1,"title":"t","prompt":"p"})"),
       "Failed to read JSON: missing field `updated`"},
      {failure<PublicPage>(R"({"apps":[],"total":0,"all":0,"mine":0})"),
       "Failed to read JSON: missing field `designs`"},
      {failure<std::vector<AppRating>>(R"([{"user_name":"u","stars":4.5,"updated":1}])"),
       "Failed to read JSON: invalid type: a floating-point"},
      {failure<InboxApp>(R"({"id":1,"from_name":"f","title":"t","prompt":"p","sent_at":1,"html":"h"})"),
       "Failed to read JSON: missing field `from_email`"},
      {failure<CachedApp>(R"({"id":1,"title":"t","html":"h"})"),
       "Failed to read JSON: missing field `windows`"},
      {failure<CachedApp>(R"({"id":1,"title":"t","html":"h","windows":null})"),
       "Failed to read JSON: invalid type"},
      {failure<Windows>(R"({"extra":[],"columns":4,"tree":null})"),
       "Failed to read JSON: data did not match any variant of untagged enum Node"},
      {failure<Windows>(R"({"extra":[{"title":"t","html":"h"}],"columns":4})"),
       "Failed to read JSON: missing field `shell`"},
      {failure<RpcAnswer>(R"({"ok":1,"error":null})"), "Failed to read JSON: invalid length 2"},
      {failure<RpcAnswer>(R"({})"), "Failed to read JSON: invalid length 0"},
      {failure<RpcAnswer>(R"({"fine":1})"),
       "Failed to read JSON: unknown variant `fine`, expected `ok` or `error`"},
      {failure<RpcAnswer>(R"("ok")"), "Failed to read JSON: invalid type: a string"},
      {failure<ojson>("{\"a\":1}\n x"), "Failed to read JSON: trailing characters at line 2 column 2"},
      {failure<AuthUser>(R"({"id":"1","email":"e","name":"n","id":"2"})"),
       "Failed to read JSON: duplicate field `id`"},
      {failure<ojson>(std::string(129, '[') + std::string(129, ']')),
       "Failed to read JSON: recursion limit exceeded"},
      {failure<SignInPoll>(R"({"status":"error","message":"a","message":"b"})"),
       "Failed to read JSON: duplicate field `message`"},
      {failure<Windows>(
           R"({"extra":[],"columns":4,"tree":{"split":"right","split":"down","sizes":[],"children":[]}})"),
       "Failed to read JSON: data did not match any variant"},
      {failure<ojson>(""), "Failed to read JSON: "},
  };
  // Only the start is compared, so the rest of a message, such as a position, may change without
  // breaking a row. The last row, for empty text, therefore asks for no more than the common
  // prefix.
  for (const Case& c : cases) EXPECT_TRUE(c.got.starts_with(c.wanted)) << c.got << "\n  wanted: " << c.wanted;
  // The nesting limit lies exactly here: 128 open brackets are read, while the 129 in the table
  // are refused. White space after the value is no trailing text.
  EXPECT_EQ(failure<ojson>(std::string(128, '[') + std::string(128, ']') + " \n"), "");
}

TEST(AccountRecords, RolesReadLeniently) {
  // A role left out and a role not known differ: the first reads as Administrator, the second as
  // Guest. A role may also be an object whose single key is the name.
  const std::pair<const char*, AccountRole> cases[] = {
      {R"({"id":"1","email":"e","name":"n"})", AccountRole::Administrator},
      {R"({"id":"1","email":"e","name":"n","role":"guest"})", AccountRole::Guest},
      {R"({"id":"1","email":"e","name":"n","role":"chef"})", AccountRole::Guest},
      {R"({"id":"1","email":"e","name":"n","role":"power-user"})", AccountRole::PowerUser},
      {R"({"id":"1","email":"e","name":"n","role":{"verified-user":null}})", AccountRole::VerifiedUser},
  };
  for (const auto& [text, role] : cases) {
    auto user = read_answer<AuthUser>(text);
    ASSERT_TRUE(user) << text << ": " << user.error();
    EXPECT_EQ(user->role, role) << text;
  }
  // Index 2 is the "chef" row, so rows added before it must move this number. The unknown name is
  // not kept: the record writes back "guest".
  auto chef = read_answer<AuthUser>(cases[2].first);
  EXPECT_EQ(to_json(*chef).dump(), R"({"id":"1","email":"e","name":"n","role":"guest"})");

  // Only inside a poll answer is a number the role's place in the list.
  auto polled = read_answer<SignInPoll>(
      R"({"token":"t","user":{"id":"1","email":"e","name":"n","role":1},"status":"ok"})");
  // The status stands last in this text, so the reader must not need it before the fields of its
  // variant.
  ASSERT_TRUE(polled) << polled.error();
  EXPECT_EQ(polled->status, SignInPoll::Status::Ok);
  EXPECT_EQ(polled->user.role, AccountRole::PowerUser);
  auto far = read_answer<SignInPoll>(
      R"({"status":"ok","token":"t","user":{"id":"1","email":"e","name":"n","role":9}})");
  // Place 9 is past the end of the roles and falls back to Guest, as an unknown name does.
  ASSERT_TRUE(far) << far.error();
  EXPECT_EQ(far->user.role, AccountRole::Guest);
  // A role of true is neither name, object nor number, so it fails instead of falling back. The
  // phrase is searched for anywhere in the message because it does not start it.
  EXPECT_NE(failure<SignInPoll>(
                R"({"status":"ok","token":"t","user":{"id":"1","email":"e","name":"n","role":true}})")
                .find("expected string or map"),
            std::string::npos);
}

TEST(AccountRecords, VariantsAndDefaultsOfTheOtherRecords) {
  // A key the record does not name may stand twice, at any depth.
  auto extra = read_answer<AuthUser>(R"({"id":"1","email":"e","name":"n","x":1,"x":{"y":[1],"y":2}})");
  // This is the counterpart of the duplicate `id` failure above: x stands twice here, and so does
  // y within it.
  ASSERT_TRUE(extra) << extra.error();

  // A pending answer does not read token, so even the number 3 in its place does no harm.
  auto pending = read_answer<SignInPoll>(R"({"status":"pending","token":3,"x":[1]})");
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->status, SignInPoll::Status::Pending);
  // Here too the status follows the field that belongs to its variant.
  auto error = read_answer<SignInPoll>(R"({"message":"expired","status":"error"})");
  ASSERT_TRUE(error) << error.error();
  EXPECT_EQ(error->status, SignInPoll::Status::Error);
  EXPECT_EQ(error->message, "expired");

  auto app =
      read_answer<PublicApp>(R"({"owner":"o","owner_name":"O","id":1,"title":"t","prompt":"p","updated":5})");
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->created_at, 0);
  EXPECT_EQ(app->rating, 0);
  EXPECT_EQ(app->ratings, 0);
  EXPECT_FALSE(app->thumb_rev || app->thumb || app->category || app->design_system || app->description);
  // Empty optional fields are written as null, not left out, and a rating of zero keeps its
  // fraction as 0.0, while the count of ratings is a plain 0.
  EXPECT_EQ(to_json(*app).dump(),
            R"({"owner":"o","owner_name":"O","mine":false,"id":1,"title":"t","prompt":"p","updated":5,)"
            R"("created_at":0,"rating":0.0,"ratings":0,"thumb_rev":null,"thumb":null,"category":null,)"
            R"("design_system":null,"description":null})");

  // The empty designs list has to be there: the failure table shows the same page without it being
  // refused.
  auto page = read_answer<PublicPage>(R"({"apps":[],"next":null,"total":0,"all":0,"mine":0,"designs":[]})");
  ASSERT_TRUE(page) << page.error();
  EXPECT_FALSE(page->next);

  auto ratings = read_answer<std::vector<AppRating>>(R"([{"user_name":"u","stars":4,"updated":1}])");
  ASSERT_TRUE(ratings) << ratings.error();
  EXPECT_EQ(ratings->at(0).comment, "");
  // The fields the answer left out, user_id, comment and mine, are written with their defaults.
  EXPECT_EQ(to_json(ratings->at(0)).dump(),
            R"({"user_id":"","user_name":"u","stars":4,"comment":"","updated":1,"mine":false})");

  auto inbox = read_answer<InboxApp>(
      R"({"html":"<p>","id":1,"from_name":"f","from_email":"e","title":"t","prompt":"p","sent_at":1,"y":{}})");
  ASSERT_TRUE(inbox) << inbox.error();
  // An inbox app without windows gets the default arrangement, whereas a CachedApp without them is
  // refused above.
  EXPECT_EQ(inbox->windows, default_windows());
  EXPECT_EQ(inbox->windows.columns, 4u);
  EXPECT_EQ(inbox->item.note, "");
  // The item is written alone, so the html and the windows that came with it do not appear.
  EXPECT_EQ(to_json(inbox->item).dump(),
            R"({"id":1,"from_name":"f","from_email":"e","title":"t","prompt":"p","note":"","sent_at":1,)"
            R"("thumb":null,"gun":null})");

  auto windows = read_answer<Windows>(R"({"extra":[],"columns":2})");
  ASSERT_TRUE(windows) << windows.error();
  // A tree left out means the single window 0; a tree given as null fails, as the table above
  // shows.
  EXPECT_EQ(windows->tree, Node::leaf(0));

  auto site = read_answer<SiteInfo>(
      R"({"site":"s","pages":[{"slug":"a","title":"A","published_at":3,"gun":null},)"
      R"({"slug":"b","title":"B","published_at":4,"url":"u","gun":{"owner":"o","uid":"i"}}]})");
  ASSERT_TRUE(site) << site.error();
  // The first page leaves url out and gives gun as null; both read as none.
  EXPECT_FALSE(site->pages[0].url || site->pages[0].gun);
  EXPECT_EQ(to_json(site->pages[1]).dump(),
            R"({"slug":"b","title":"B","published_at":4,"url":"u","gun":{"owner":"o","uid":"i"}})");

  auto null_ok = read_answer<RpcAnswer>(R"({"ok":null})");
  ASSERT_TRUE(null_ok) << null_ok.error();
  EXPECT_FALSE(null_ok->error);
  // A null result is still a success. What tells it from a failure is the empty error, so callers
  // must look at error and not at whether ok holds something.
  EXPECT_TRUE(null_ok->ok.is_null());
  // The spaces around the object are part of the check: white space on either side is accepted.
  auto no_rows = read_answer<RpcAnswer>(R"( {"error":{"kind":"no_rows","message":"gone"}} )");
  ASSERT_TRUE(no_rows) << no_rows.error();
  EXPECT_EQ(no_rows->error, (WireError{"no_rows", "gone"}));
}

}  // namespace
}  // namespace doskel::store
