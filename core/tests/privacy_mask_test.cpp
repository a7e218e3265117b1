/*
 * Checks what each privacy mode lets through from a SQL connector's result: pseudonymize rewrites
 * values by column, private keeps large groups or gives a summary, and off just drops the origins.
 * The fixture passes a slot, the vault's seal and unseal functions, the settings, the tool call
 * and a schema to privacy_mask_result. The slot is the shared state: it holds the placeholder
 * store and the schema cache from one call to the next within a test. The plain tests cover what
 * feeds the masking, namely the settings, the word search in SQL and the classing of columns.
 */
#include "core/privacy/mask.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/connectors/sql/sql_privacy_fields.hpp"
#include "core/privacy/mask_columns.hpp"
#include "core/privacy/sql_words.hpp"
#include "store/sealing/sealed_text.hpp"
#include "temp_dir.hpp"

namespace doskel::core::privacy {
namespace {

using ojson = nlohmann::ordered_json;
using connectors::privacy_settings_from_values;
using nlohmann::json;

// A connector's schema tool result, as the SQL connectors write it.
const char* const kSchemaResult = R"({"tables": [
  {"name": "Customers", "columns": [
    {"name": "id", "type": "INTEGER"}, {"name": "name", "type": "TEXT"}, {"name": "email", "type": "TEXT"},
    {"name": "postcode", "type": "TEXT"}, {"name": "birth_date", "type": "TEXT"},
    {"name": "notes", "type": "TEXT"}, {"name": "city", "type": "TEXT"}, {"name": "salary", "type": "REAL"}]},
  {"name": "products", "columns": [{"name": "name", "type": "TEXT"}, {"name": "price", "type": "REAL"}]},
  "not a table"
]})";

// Builds the settings from the connector's text fields instead of filling the struct, so the tests
// take the same parsing path as a saved connector.
PrivacySettings settings(const std::string& mode, const std::string& protect = "",
                         const std::string& allow = "") {
  return privacy_settings_from_values(
      {{"privacy", mode}, {"privacy_protect", protect}, {"privacy_allow", allow}});
}

// Each test has a slot of its own instead of the shared one, so no lock is taken and a schema
// cached by one test can't reach the next.
class PrivacyMask : public ::testing::Test {
 protected:
  // The schema argument is what the connector's schema tool would have answered. Passing "{}"
  // gives no tables, which leaves the cache or the result itself to supply them.
  Result<ojson> mask(const PrivacySettings& s, const std::string& tool, const json& params,
                     const char* result, const char* schema = kSchemaResult) {
    const ojson schema_json = ojson::parse(schema);
    return privacy_mask_result(slot, seal(), unseal(), "sqlite", tool, params, s, &schema_json,
                               ojson::parse(result));
  }
  // The key is looked up when the function is called, so key.reset() locks the vault from then on.
  // The lambda holds this and must not outlive the fixture.
  VaultSealFn seal() const {
    return [this](std::string_view ad, std::string_view text) -> Result<std::string> {
      if (!key) return fail("The vault is locked.");
      return store::seal_secret(*key, ad, text);
    };
  }
  VaultSealFn unseal() const {
    return [this](std::string_view ad, std::string_view text) -> Result<std::string> {
      if (!key) return fail("The vault is locked.");
      return store::unseal_secret(*key, ad, text);
    };
  }

  doskel::testing::TempDir dir;
  // Starts without an open store. It is opened by masking, which is why a locked vault shows up as
  // an error of mask().
  PrivacySlot slot{dir / "privacy.sqlite", std::nullopt, {}};
  std::optional<store::SealKey> key = [] {
    store::SealKey k;
    k.fill(3);
    return k;
  }();
};

TEST(PrivacySettingsFromValues, ModesAndListsAreReadAsWritten) {
  // The mode is trimmed but compared with its case, so "Private" matches nothing and gives Off, as
  // does a missing field.
  EXPECT_EQ(settings("Private").mode, PrivacyMode::Off);
  EXPECT_EQ(settings("  private ").mode, PrivacyMode::Private);
  EXPECT_EQ(privacy_settings_from_values({}).mode, PrivacyMode::Off);
  // Commas and semicolons separate the items. Each is trimmed and put in lower case, and empty
  // ones are dropped, so " ;products.Name;" gives a single item.
  const PrivacySettings lists = settings("pseudonymize", "salary, Customers.Notes\n", " ;products.Name;");
  EXPECT_EQ(lists.protect, (std::vector<std::string>{"salary", "customers.notes"}));
  EXPECT_EQ(lists.allow, (std::vector<std::string>{"products.name"}));
}

TEST(SqlMentionsWord, WholeWordsOnlyAndAsciiCaseIgnored) {
  EXPECT_TRUE(sql_mentions_word("SELECT * FROM Customers", "customers"));
  // An underscore belongs to the word, so the name of a longer table does not count as a mention.
  // A bracket, as in count(*), ends a word.
  EXPECT_FALSE(sql_mentions_word("SELECT * FROM customers_archive", "customers"));
  EXPECT_TRUE(sql_mentions_word("select count(*) as n from t", "COUNT"));
  EXPECT_FALSE(sql_mentions_word("SELECT kundenanzahl FROM t", "anzahl"));
}

TEST_F(PrivacyMask, PseudonymizeGeneralizesWithholdsAndReplacesPersonalValues) {
  const char* result = R"({
    "columns": ["name", "email", "postcode", "birth_date", "notes", "city", "salary", "contact"],
    "rows": [
      {"name": "Ann Lee", "email": "ann@example.org", "postcode": "1200-123", "birth_date": "1985-03-12",
       "notes": "owes money", "city": "Lisbon", "salary": 2100, "contact": "ann@example.org"},
      {"name": "Bo Kim", "email": null, "postcode": 4715, "birth_date": "12/03/1985",
       "notes": null, "city": "Porto", "salary": 1900, "contact": "bo@example.org"},
      {"name": "Cy", "email": "cy@example.org", "postcode": true, "birth_date": 85, "notes": "x",
       "city": "Faro", "salary": null, "contact": "cy@example.org"}],
    "origins": ["customers.name", "customers.email", "customers.postcode", "customers.birth_date",
                "customers.notes", "customers.city", "customers.salary", "customers.email"],
    "rows_affected": 0})";
  // The origins follow the order of the columns and lead contact back to customers.email, whatever
  // the alias says.
  const auto masked = mask(settings("pseudonymize", "salary"), "sqlite_query",
                           {{"sql", "SELECT name, email AS contact FROM customers"}}, result);
  ASSERT_TRUE(masked) << masked.error().message;
  // The origins serve the masking and are not passed on with the rows.
  EXPECT_FALSE(masked->contains("origins"));
  const ojson& rows = (*masked)["rows"];
  // The first group catches the kind, so a failed check prints either the wrong kind or the value
  // that was not masked.
  const std::regex placeholder(R"(\[(\w+)-[0-9a-f]{8}\])");
  auto kind_of = [&](const ojson& value) {
    std::smatch m;
    const std::string text = value.is_string() ? value.get<std::string>() : "";
    return std::regex_match(text, m, placeholder) ? m[1].str() : "not a placeholder: " + value.dump();
  };
  EXPECT_EQ(kind_of(rows[0]["name"]), "name");
  EXPECT_EQ(kind_of(rows[0]["email"]), "email");
  // Null stays null: there is nothing to hide, and a placeholder would suggest a value.
  EXPECT_EQ(rows[1]["email"], nullptr);
  EXPECT_EQ(rows[0]["postcode"], "120*");
  // A number is generalized through its digits: 4715 gives 471 and a star.
  EXPECT_EQ(rows[1]["postcode"], "471*");
  // A value that can't be shortened, here true, falls back to a placeholder instead of passing as
  // it is.
  EXPECT_EQ(kind_of(rows[2]["postcode"]), "postal");
  // The year is taken from a date written year first. "12/03/1985" and the bare 85 below are not
  // read that way and become placeholders.
  EXPECT_EQ(rows[0]["birth_date"], "1985");
  EXPECT_EQ(kind_of(rows[1]["birth_date"]), "birth");
  EXPECT_EQ(kind_of(rows[2]["birth_date"]), "birth");
  // Free text gets one fixed mark without an id, so it can't be turned back into the text.
  EXPECT_EQ(rows[0]["notes"], "[withheld]");
  EXPECT_EQ(rows[1]["notes"], nullptr);
  EXPECT_EQ(rows[0]["city"], "Lisbon");
  // Protected by the person's list though its name says nothing.
  EXPECT_EQ(kind_of(rows[0]["salary"]), "value");
  // An alias over customers.email is an e-mail column, and the same value
  // gets the same placeholder.
  EXPECT_EQ(rows[0]["contact"], rows[0]["email"]);
  // The notes tell the treatment of a column, not of each row: birth_date says year only although
  // two of its three values became placeholders. Columns left alone, such as city, are not named.
  EXPECT_EQ((*masked)["privacy"],
            ojson::parse(R"({"birth_date": "generalized: year only", "contact": "placeholder",
                             "email": "placeholder", "name": "placeholder",
                             "notes": "withheld", "postcode": "generalized: first 3 characters",
                             "salary": "placeholder"})"));
}

TEST_F(PrivacyMask, TheAllowListAComputedColumnAndALockedVault) {
  const char* result = R"({"columns": ["email", "x"],
    "rows": [{"email": "ann@example.org", "x": "ann"}]})";
  // An allowed "email" without a table name is enough to let that column through. The column x is
  // in no table of the schema, just a piece cut out of name by the SQL, and still gets a
  // placeholder.
  const auto masked = mask(settings("pseudonymize", "", "email"), "sqlite_query",
                           {{"sql", "SELECT email, substr(name, 1, 3) AS x FROM customers"}}, result);
  ASSERT_TRUE(masked) << masked.error().message;
  EXPECT_EQ((*masked)["rows"][0]["email"], "ann@example.org");
  EXPECT_EQ((*masked)["privacy"], ojson::parse(R"({"x": "placeholder"})"));

  key.reset();
  // Closing the store makes the next call open it again, and that needs the key.
  slot.store.reset();
  // When the store can't be opened the call fails as a whole, so no row goes out unmasked.
  const auto refused =
      mask(settings("pseudonymize"), "sqlite_query", {{"sql", "SELECT email FROM customers"}},
           R"({"columns": ["email"], "rows": [{"email": "a@b.example"}]})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message,
      "Privacy is on, but its placeholders can't be opened (The vault is locked.). Unlock the vault with "
      "/security, or turn privacy off in /connectors.");
}

TEST_F(PrivacyMask, PrivateModeKeepsLargeGroupsOrSummarizes) {
  // The sizes stand on both sides of the limit of 5: Porto with exactly 5 stays, Faro with 2 goes.
  const char* groups = R"({"columns": ["city", "n"],
    "rows": [{"city": "Lisbon", "n": 7}, {"city": "Porto", "n": 5}, {"city": "Faro", "n": 2}], "truncated": false})";
  const json group_sql = {{"sql", "SELECT city, COUNT(*) AS n FROM customers GROUP BY city"}};
  const auto kept = mask(settings("private"), "sqlite_query", group_sql, groups);
  ASSERT_TRUE(kept);
  // The row_count covers the kept groups, and the one left out is counted apart. An ordered_json
  // also compares the order of its keys, so truncated, carried over from the result, has to come
  // first.
  EXPECT_EQ(*kept, ojson::parse(R"({"truncated": false, "columns": ["city", "n"], "row_count": 2,
    "rows": [{"city": "Lisbon", "n": 7}, {"city": "Porto", "n": 5}],
    "groups_withheld": 1, "privacy": "1 group(s) with n < 5 left out."})"));

  // Both groups are large enough with n = 9. They are withheld because email is a personal column,
  // so size alone does not let a group through.
  const char* with_email = R"({"columns": ["email", "n"],
    "rows": [{"email": "a@b.example", "n": 9}, {"email": null, "n": 9}]})";
  const auto summary =
      mask(settings("private"), "sqlite_query",
           {{"sql", "SELECT email, COUNT(*) AS n FROM customers GROUP BY email"}}, with_email);
  ASSERT_TRUE(summary);
  // Nulls are counted apart from the distinct values: email has one of each. The two equal counts
  // of n make one distinct value.
  EXPECT_EQ(*summary, ojson::parse(R"({"row_count": 2, "rows_withheld": 2, "columns": [
    {"name": "email", "type": "text", "nulls": 1, "distinct": 1, "personal": true},
    {"name": "n", "type": "number", "nulls": 0, "distinct": 1, "personal": false}],
    "privacy": "Private mode: rows are not shown to you. Build the app so it runs this query itself and shows the data to the user, or ask for an aggregate with COUNT(*) AS n and no personal columns (groups with n < 5 are left out)."})"));

  // A result without rows has nothing to summarize, so it passes, less its origins.
  const auto executed =
      mask(settings("private"), "sqlite_execute", {{"sql", "UPDATE customers SET city = 'x'"}},
           R"({"rows_affected": 3, "last_insert_rowid": 0, "origins": null})");
  ASSERT_TRUE(executed);
  EXPECT_EQ(*executed, ojson::parse(R"({"rows_affected": 3, "last_insert_rowid": 0})"));
}

TEST_F(PrivacyMask, TheSchemaToolMarksColumnsAndItsSchemaLivesTenMinutesUntilAStructureChange) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // Time moves when the test moves it, with no waiting. The lambda refers to a local variable, so
  // this clock must not be asked after the test's body ends.
  slot.schemas.clock = [&now] { return now; };
  const PrivacySettings pseudo = settings("pseudonymize");
  // The result is itself the schema here, so none is passed in. This call both marks the personal
  // columns and fills the cache.
  const auto marked = mask(pseudo, "sqlite_schema", json::object(), kSchemaResult, "{}");
  ASSERT_TRUE(marked);
  // Columns 0, 2 and 3 are id, email and postcode.
  const ojson& customers = (*marked)["tables"][0]["columns"];
  EXPECT_EQ(customers[2]["privacy"], "placeholder");
  EXPECT_EQ(customers[3]["privacy"], "generalized: first 3 characters");
  EXPECT_FALSE(customers[0].contains("privacy"));
  EXPECT_TRUE((*marked)["privacy"].is_string());

  const std::string key = schema_cache_key("sqlite", json::object(), pseudo);
  const auto cached = schema_cache_get(slot, key);
  ASSERT_NE(cached, nullptr);
  // A later query, given no schema result, uses the cached one.
  const char* query = R"({"columns": ["notes"], "rows": [{"notes": "secret"}]})";
  const auto read = mask(pseudo, "sqlite_query", {{"sql", "SELECT notes FROM customers"}}, query, "{}");
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["rows"][0]["notes"], "[withheld]");

  now += std::chrono::seconds(600);
  // An entry is still good at exactly 600 seconds and gone at 601.
  EXPECT_EQ(schema_cache_get(slot, key), cached);
  now += std::chrono::seconds(1);
  EXPECT_EQ(schema_cache_get(slot, key), nullptr);

  // The entry has just run out, so it is put back with the current time. Otherwise the missing
  // entry below could be due to its age and would prove nothing about ALTER TABLE.
  slot.schemas.entries[key] = {now, cached};
  ASSERT_TRUE(mask(pseudo, "sqlite_execute", {{"sql", "ALTER TABLE customers ADD phone TEXT"}},
                   R"({"rows_affected": 0})"));
  EXPECT_EQ(schema_cache_get(slot, key), nullptr);

  // The key tells connections and lists apart.
  EXPECT_NE(schema_cache_key("sqlite", {{"connection", " Sales "}}, pseudo),
            schema_cache_key("sqlite", json::object(), pseudo));
  // The connection's name is trimmed and its case ignored, so both spellings share one cached
  // schema.
  EXPECT_EQ(schema_cache_key("sqlite", {{"connection", " Sales "}}, pseudo),
            schema_cache_key("sqlite", {{"connection", "sales"}}, pseudo));
  // The lists take part in building the schema, so one built with other lists must not be reused.
  EXPECT_NE(schema_cache_key("sqlite", json::object(), settings("pseudonymize", "salary")), key);
}

TEST_F(PrivacyMask, OffPassesResultsOnWithoutOrigins) {
  // Off changes no value, yet the origins are removed here as well.
  const auto passed =
      mask(settings("off"), "sqlite_query", {{"sql", "SELECT email FROM customers"}},
           R"({"columns": ["email"], "rows": [{"email": "a@b.example"}], "origins": ["customers.email"]})");
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, ojson::parse(R"({"columns": ["email"], "rows": [{"email": "a@b.example"}]})"));
}

TEST(ClassifyColumns, ANameTheSqlDoesNotTieToATableIsLookedUpInAllTables) {
  const PrivacySettings pseudo = settings("pseudonymize");
  const PrivacySchema schema = build_privacy_schema(ojson::parse(kSchemaResult), pseudo);
  const json rows = json::parse(R"([{"notes": "x", "price": 3}])");
  // No origins are given, and v_all is not a table of the schema. So notes is found in customers
  // and classed as text, while price is found in products and is not personal.
  const auto kinds = classify_columns({"notes", "price"}, {}, rows, "SELECT * FROM v_all", schema, pseudo);
  EXPECT_EQ(kinds, (std::vector<std::optional<PrivacyKind>>{PrivacyKind::Text, std::nullopt}));
}

}  // namespace
}  // namespace doskel::core::privacy
