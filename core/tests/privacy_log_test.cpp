/*
 * Checks the privacy log from two sides: the plain text helpers that cut, count, summarize and
 * indent a sent text, and the stored log that is written, listed, opened, searched and cleared.
 * The fixture makes a temporary directory, a test vault and an access built from both. Its tests
 * put placeholders made by the store into log texts and read them back, masked or with real
 * values. The open store sits in one shared slot behind lock_privacy_store, so a test that needs a
 * closed store points that slot at another file.
 */
#include <gtest/gtest.h>

#include "core/privacy/privacy_log.hpp"
#include "core/privacy/privacy_log_view.hpp"
#include "core/privacy/reveal.hpp"
#include "support/test_vault.hpp"
#include "temp_dir.hpp"

namespace doskel::core::privacy {
namespace {

using testing_support::TestVault;

TEST(PrivacyLogTextTest, CutsLongTextsOnACharacterBoundary) {
  // The limit counts bytes, and a text of exactly that length is kept whole.
  const std::string whole(kLogTextLimit, 'a');
  EXPECT_EQ(privacy_log_cut(whole), whole);
  // The newline and the ellipsis come on top of the limit, so a cut text ends up slightly longer
  // than kLogTextLimit.
  EXPECT_EQ(privacy_log_cut(whole + "b"), whole + "\n\u2026");
  // "é" takes bytes 199,999 and 200,000: it goes whole.
  const std::string split = std::string(kLogTextLimit - 1, 'a') + "\u00e9";
  // The text is one byte over. Cutting at the limit would keep half of the two-byte letter and
  // leave invalid UTF-8, so the cut falls one byte earlier.
  EXPECT_EQ(privacy_log_cut(split), std::string(kLogTextLimit - 1, 'a') + "\n\u2026");
}

TEST(PrivacyLogTextTest, CountsEveryOccurrenceAndWithheldRowsOfAWholeObject) {
  struct Case {
    std::string text, counts;
  };
  // The part before the dash becomes the key, with 8 or 16 hex digits. The withheld totals are
  // read from a JSON object and added when they are positive whole numbers, so 0, -2 and 2.5 add
  // nothing. In the last case the placeholder starts right at the limit: counting has to see the
  // full text, because a cut one would have lost it.
  const std::vector<Case> cases = {
      {"nothing here", "{}"},
      {"[email-1a2b3c4d] and [email-1a2b3c4d]", R"({"email":2})"},
      {"[withheld] [name-0123456789abcdef] [withheld]", R"({"name":1,"withheld":2})"},
      {R"({"rows_withheld": 0, "groups_withheld": 3})", R"({"groups_withheld":3})"},
      {R"({"rows_withheld": -2, "groups_withheld": 2.5})", "{}"},
      {R"({"rows":"[email-1a2b3c4d]","rows_withheld":40})", R"({"email":1,"rows_withheld":40})"},
      {std::string(kLogTextLimit, 'x') + "[phone-1a2b3c4d]", R"({"phone":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(privacy_log_counts(c.text), c.counts) << c.text.substr(0, 60);
}

TEST(PrivacyLogTextTest, SummaryAndIndentation) {
  // Blank lines are skipped before the first line is taken and trimmed.
  EXPECT_EQ(privacy_log_prompt_summary("\n\n  first line  \nsecond"), "first line");
  EXPECT_EQ(privacy_log_prompt_summary(std::string(160, 'x')), std::string(160, 'x'));
  EXPECT_EQ(privacy_log_prompt_summary(std::string(161, 'x')), std::string(160, 'x') + "\u2026");
  EXPECT_EQ(privacy_log_prompt_summary(" \n "), "");
  EXPECT_EQ(indent_json_text(R"({"a":[],"b":{"c":1}})"), "{\n  \"a\": [],\n  \"b\": {\n    \"c\": 1\n  }\n}");
  // Brackets stay closed when nothing at all stands between them. The space here is enough to open
  // them over two lines.
  EXPECT_EQ(indent_json_text("{ }"), "{\n  \n}");
  // Commas and escaped quotes inside a string are not structure, so no line break is put there.
  EXPECT_EQ(indent_json_text(R"(["a,\"b",{}])"), "[\n  \"a,\\\"b\",\n  {}\n]");
}

class PrivacyLogTest : public ::testing::Test {
 protected:
  // The first call opens the store. The lock ends on return, so the reference must not be used
  // after the slot's store is closed or replaced.
  PrivacyStore& store() {
    auto slot = lock_privacy_store();
    auto opened = privacy_open_in_slot(slot.slot(), access);
    EXPECT_TRUE(opened) << opened.error().message;
    return **opened;
  }
  nlohmann::ordered_json list() {
    auto answer = privacy_log_list(access, false);
    EXPECT_TRUE(answer) << answer.error().message;
    return answer.value_or(nlohmann::ordered_json());
  }

  // The order of these members matters: access is built from the two above it and goes on asking
  // the vault for its key, so resetting vault.key later locks it.
  doskel::testing::TempDir dir;
  TestVault vault;
  PrivacyAccess access = vault.access(dir / "privacy.sqlite");
};

TEST_F(PrivacyLogTest, ListsNewestFirstWithTheTasksPromptAndTotals) {
  EXPECT_EQ(list().dump(), R"({"entries":[],"total":{},"keep_days":30,"on":false})");
  const std::string ana = privacy_make_placeholder(store(), PrivacyKind::Name, "Ana Lima");
  // This request gives its summary as the prompt of both entries of task 7. The blank line, the
  // indent and "more" are left out of it.
  privacy_log_write(access, 7, "request", "", "openai/gpt", "\n  Build a list for " + ana + "\nmore");
  privacy_log_write(access, 7, "tool", "db_query", "openai/gpt", R"({"rows_withheld":4})");
  privacy_log_write(access, 0, "clarifier", "route", "clarifier/c1", "\"" + ana + "\"");
  // Task 9 has no request entry, so its row gets no prompt key at all rather than an empty one.
  privacy_log_write(access, 9, "chat", "", "openai/gpt", "no request for this task");
  const auto answer = list();
  const auto& entries = answer["entries"];
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["kind"], "chat");
  EXPECT_FALSE(entries[0].contains("prompt"));
  EXPECT_EQ(entries[1]["model"], "clarifier/c1");
  EXPECT_EQ(entries[1]["task"], 0);
  EXPECT_FALSE(entries[1].contains("prompt"));
  EXPECT_EQ(entries[2]["prompt"], "Build a list for " + ana);
  EXPECT_EQ(entries[2]["counts"].dump(), R"({"rows_withheld":4})");
  EXPECT_EQ(entries[3]["prompt"], "Build a list for " + ana);
  EXPECT_EQ(entries[3]["source"], "");
  // The totals add up the entries: one name in the request and one in the clarifier text make 2.
  EXPECT_EQ(answer["total"].dump(), R"({"name":2,"rows_withheld":4})");
}

TEST_F(PrivacyLogTest, EntryPartsMarkPlaceholdersAndRevealOnlyWhatTheStoreKnows) {
  const std::string ana = privacy_make_placeholder(store(), PrivacyKind::Name, "Ana Lima");
  privacy_log_write(access, 1, "app", "doskel.ask", "openai/gpt", ana + " wrote [withheld] [name-00000000]");
  privacy_log_write(access, 1, "tool", "t", "openai/gpt", R"({"who":")" + ana + R"("})");
  // The list is newest first, so index 1 is the entry written first, and id + 1 below is the JSON
  // one.
  const auto id = list()["entries"][1]["id"].get<std::int64_t>();
  for (bool reveal : {false, true}) {
    auto entry = privacy_log_entry(access, id, reveal);
    ASSERT_TRUE(entry) << entry.error().message;
    // Plain stretches carry text alone. The unknown placeholder keeps its own text and stays
    // "real": false even when revealing, as the store has no value for it.
    const nlohmann::ordered_json expected = {
        {{"text", reveal ? "Ana Lima" : ana}, {"kind", "name"}, {"placeholder", ana}, {"real", reveal}},
        {{"text", " wrote "}},
        {{"text", "[withheld]"}, {"kind", "withheld"}},
        {{"text", " "}},
        {{"text", "[name-00000000]"}, {"kind", "name"}, {"placeholder", "[name-00000000]"}, {"real", false}},
    };
    EXPECT_EQ((*entry)["parts"], expected) << reveal;
  }
  auto json_entry = privacy_log_entry(access, id + 1, false);
  ASSERT_TRUE(json_entry);
  // The JSON is indented before it is split, so the first part runs up to the opening quote of the
  // masked value.
  EXPECT_EQ((*json_entry)["parts"][0]["text"], "{\n  \"who\": \"");
  auto gone = privacy_log_entry(access, id + 5, false);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "That log entry is no longer kept.");
}

TEST_F(PrivacyLogTest, SearchFindsRealValuesBehindPlaceholdersAndClearKeepsThem) {
  const std::string ana = privacy_make_placeholder(store(), PrivacyKind::Name, "Ana Lima");
  privacy_log_write(access, 1, "request", "", "openai/gpt", "only " + ana);
  privacy_log_write(access, 1, "tool", "t", "openai/gpt", "nothing personal");
  privacy_log_write(access, 1, "tool", "t", "openai/gpt", "banana");
  const auto ids = list()["entries"];
  auto found = privacy_log_search(access, "  ANA ");
  ASSERT_TRUE(found) << found.error().message;
  // The search is trimmed and ignores case. "banana" matches as written, while "only [name-...]"
  // matches through the value Ana Lima. The ids come newest first.
  EXPECT_EQ(*found,
            (std::vector<std::int64_t>{ids[0]["id"].get<std::int64_t>(), ids[2]["id"].get<std::int64_t>()}));
  // A blank search finds nothing, not everything.
  EXPECT_EQ(*privacy_log_search(access, " \t "), std::vector<std::int64_t>{});

  ASSERT_TRUE(privacy_log_clear(access));
  EXPECT_TRUE(list()["entries"].empty());
  EXPECT_EQ(privacy_reveal_text(access, ana), "Ana Lima");
}

TEST_F(PrivacyLogTest, AFailedWriteOnlyPrintsALineAndStillSavesPlaceholders) {
  const std::string ana = privacy_make_placeholder(store(), PrivacyKind::Name, "Ana Lima");
  // Only the log table goes. The tokens table is still there, so the placeholder can be saved
  // although the log row cannot.
  ASSERT_TRUE(store::execute_batch(store().db, "DROP TABLE log"));
  ::testing::internal::CaptureStderr();
  privacy_log_write(access, 1, "request", "", "openai/gpt", ana);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Brisel: could not write the privacy log: no such table: log\n");
  EXPECT_TRUE(store().pending.empty());

  vault.key.reset();
  // Another path closes the open store, so the next write has to open one and needs the key that
  // was just taken away.
  privacy_store_set_path(lock_privacy_store().slot(), dir / "closed.sqlite");
  ::testing::internal::CaptureStderr();
  privacy_log_write(access, 1, "request", "", "openai/gpt", ana);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Brisel: could not write the privacy log: Privacy is on, but its placeholders can't be opened (The "
      "vault is locked.). Unlock the vault with /security, or turn privacy off in /connectors.\n");
}

}  // namespace
}  // namespace doskel::core::privacy
