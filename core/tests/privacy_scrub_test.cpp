#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <unordered_map>

#include "core/privacy/known_value_automaton.hpp"
#include "core/privacy/reveal.hpp"
#include "core/privacy/scrub.hpp"
#include "support/test_vault.hpp"
#include "temp_dir.hpp"

namespace doskel::core::privacy {
namespace {

using testing_support::TestVault;

TEST(KnownValueAutomatonTest, FindsLeftmostLongestWithoutOverlapFoldingOnlyAscii) {
  struct Case {
    std::vector<std::string> patterns;
    std::string text;
    std::vector<AutomatonMatch> expected;
  };
  const std::vector<Case> cases = {
      {{"ana lima", "ana"}, "x ANA LIMA y", {{2, 10, 0}}},
      {{"lima", "ana lima"}, "ana lima", {{0, 8, 1}}},
      // A shorter match that begins inside a longer pending one still counts
      // once the longer one fails to complete.
      {{"abcdx", "ab", "c"}, "abcdy", {{0, 2, 1}, {2, 3, 2}}},
      {{"bcd", "abc"}, "abcd", {{0, 3, 1}}},
      {{"aa"}, "aaaaa", {{0, 2, 0}, {2, 4, 0}}},
      {{"Émile"}, "émile ÉMILE Émile", {{7, 13, 0}, {14, 20, 0}}},
      {{"ab", "abcd"}, "abcab", {{0, 2, 0}, {3, 5, 0}}},
  };
  for (const auto& c : cases) {
    KnownValueAutomaton automaton(c.patterns);
    EXPECT_EQ(automaton.find_all(c.text), c.expected) << c.text;
  }
}

// Every occurrence by trying each pattern at each position, then the same
// leftmost-longest choice: what the automaton must give, however it is laid
// out inside.
std::vector<AutomatonMatch> plain_search(const std::vector<std::string>& patterns, std::string_view text) {
  const auto fold = [](std::string value) {
    for (char& c : value)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return value;
  };
  std::map<std::size_t, std::unordered_map<std::string, std::size_t>> by_length;
  for (std::size_t i = 0; i < patterns.size(); ++i)
    if (!patterns[i].empty()) by_length[patterns[i].size()][fold(patterns[i])] = i;  // the last one wins
  const std::string folded = fold(std::string(text));
  std::vector<AutomatonMatch> chosen;
  for (std::size_t at = 0; at < folded.size();) {
    std::optional<AutomatonMatch> longest;
    for (const auto& [length, values] : by_length) {
      if (at + length > folded.size()) break;
      if (auto found = values.find(folded.substr(at, length)); found != values.end())
        longest = AutomatonMatch{at, at + length, found->second};
    }
    if (!longest) {
      ++at;
      continue;
    }
    chosen.push_back(*longest);
    at = longest->end;
  }
  return chosen;
}

TEST(KnownValueAutomatonTest, AgreesWithAPlainSearchOnRandomTexts) {
  std::mt19937 random(71);
  // Few letters, so values share prefixes and suffixes and nest in each
  // other; "é" puts bytes outside ASCII in. Many values go past the states
  // that get full rows, and long texts are searched in slices.
  const std::vector<std::string> letters = {"a", "b", "A", "B", " ", "\u00e9", "c"};
  const auto random_text = [&](std::size_t length) {
    std::string text;
    while (text.size() < length) text += letters[random() % letters.size()];
    return text;
  };
  struct Round {
    std::size_t patterns, longest, text;
    std::string first;  // every value begins with it
  };
  const auto check = [&](const KnownValueAutomaton& automaton, const std::vector<std::string>& patterns,
                         const Round& round) {
    for (int t = 0; t < 2; ++t) {
      std::string text = random_text(round.text);
      // Plant whole values, some across the slices' seams.
      for (std::size_t at = 0; at + 64 < text.size(); at += text.size() / 9 + random() % 50) {
        const std::string& value = patterns[random() % patterns.size()];
        text.replace(at, value.size(), value);
      }
      // The longest value ending on the first byte of each quarter, where a
      // search in slices cuts, after a byte no value holds.
      const std::string& longest = *std::max_element(
          patterns.begin(), patterns.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
      for (std::size_t seam = 1; seam < 4; ++seam)
        text.replace(seam * (text.size() / 4) - longest.size(), longest.size() + 1, "#" + longest);
      ASSERT_EQ(automaton.find_all(text), plain_search(patterns, text))
          << patterns.size() << " values, text " << text.size();
    }
  };
  // One automaton, rebuilt for each round in the memory of the last. A
  // value's first byte being one of a few lets a search pass over the rest
  // many bytes at a time.
  KnownValueAutomaton automaton({});
  EXPECT_EQ(automaton.find_all("abc"), std::vector<AutomatonMatch>{});
  for (const Round& round : {Round{5, 4, 300, ""}, Round{60, 8, 2'000, ""}, Round{3'000, 14, 100'000, ""},
                             Round{200, 40, 100'000, ""}, Round{2'000, 12, 100'000, "c"}}) {
    std::vector<std::string> patterns;
    const auto add_values = [&](std::size_t count) {
      for (std::size_t i = 0; i < count; ++i)
        patterns.push_back(round.first + random_text(1 + random() % round.longest));
    };
    add_values(round.patterns);
    patterns.push_back("");
    automaton.rebuild(patterns);
    check(automaton, patterns, round);
    // Values learned later: a few, one of them a value already there in
    // upper case (the later one is reported), then enough that all are
    // built again as one.
    for (const std::size_t learned : {std::size_t{3}, round.patterns / 2}) {
      add_values(learned);
      std::string again = patterns[random() % round.patterns];
      for (char& c : again)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
      patterns.push_back(again);
      automaton.add(patterns);
      check(automaton, patterns, round);
    }
  }
}

class ScrubTest : public ::testing::Test {
 protected:
  PrivacyStore& store() {
    auto slot = lock_privacy_store();
    auto opened = privacy_open_in_slot(slot.slot(), access);
    EXPECT_TRUE(opened) << opened.error().message;
    return **opened;
  }
  std::string known(PrivacyKind kind, const nlohmann::json& value) {
    return privacy_make_placeholder(store(), kind, value);
  }
  std::string scrub(std::string_view text) {
    auto scrubbed = privacy_scrub_text(access, text);
    EXPECT_TRUE(scrubbed) << scrubbed.error().message;
    return scrubbed.value_or("");
  }

  doskel::testing::TempDir dir;
  TestVault vault;
  PrivacyAccess access = vault.access(dir / "privacy.sqlite");
};

TEST_F(ScrubTest, KnownValuesAreReplacedOnlyAsWholeWordsAndLongEnough) {
  const std::string place = known(PrivacyKind::Address, "Lisboa Centro");
  const std::string anna = known(PrivacyKind::Name, "Anna");
  const std::string six = known(PrivacyKind::Value, "123456");
  known(PrivacyKind::Value, "12345");
  known(PrivacyKind::Name, "Ana");
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"near lisboa centro today", "near " + place + " today"},
      {"LISBOA CENTRO.", place + "."},
      {"Lisboa Centros", "Lisboa Centros"},
      {"XLisboa Centro", "XLisboa Centro"},
      {"Lisboa Centro_2", "Lisboa Centro_2"},
      {"Ana and Anna", "Ana and " + anna},
      {"code 12345 or 123456", "code 12345 or " + six},
      {"1234567", "1234567"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub(c.text), c.expected) << c.text;
}

TEST_F(ScrubTest, DetectorsSkipDecimalsAndKeepPlaceholdersAlreadyThere) {
  const std::string text_total = scrub("Total 123456789.50");
  EXPECT_EQ(text_total, "Total 123456789.50");
  const std::string nif = scrub("NIF 123456789.");
  EXPECT_TRUE(nif.starts_with("NIF [id-")) << nif;
  EXPECT_TRUE(nif.ends_with("].")) << nif;
  const std::string phone = scrub("call +351 912 345 678 now");
  EXPECT_TRUE(phone.starts_with("call [phone-")) << phone;
  EXPECT_EQ(scrub("[email-1a2b3c4d] 123456789"), "[email-1a2b3c4d] " + nif.substr(4, nif.size() - 5));
  // The placeholder's own digits never become a known value's hit.
  known(PrivacyKind::Value, "12345678");
  EXPECT_EQ(scrub("see [id-12345678]"), "see [id-12345678]");
}

TEST_F(ScrubTest, ADetectedAddressIsKnownTheNextTimeWhateverItsCase) {
  const std::string first = scrub("write to ana.lima@example.com");
  ASSERT_TRUE(first.starts_with("write to [email-")) << first;
  const std::string placeholder = first.substr(9);
  // The detector would give the upper-case form a placeholder of its own;
  // the known value wins.
  EXPECT_EQ(scrub("ANA.LIMA@EXAMPLE.COM wrote"), placeholder + " wrote");
  // The placeholder was saved at once: a store opened again knows it.
  privacy_store_set_path(lock_privacy_store().slot(), dir / "other.sqlite");
  EXPECT_EQ(privacy_reveal_text(access, "hi " + placeholder), "hi ana.lima@example.com");
}

TEST_F(ScrubTest, AStoreOpenedAfreshInThePlaceOfAnotherIsSearchedForItsOwnValues) {
  const std::string lisboa = known(PrivacyKind::Address, "Lisboa Centro");
  EXPECT_EQ(scrub("em Lisboa Centro"), "em " + lisboa);
  // The store is closed and its file goes, as when its key is lost; the new
  // one has as many values as the old one had.
  lock_privacy_store().slot().store.reset();
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    std::filesystem::remove(entry.path());
  const std::string porto = known(PrivacyKind::Address, "Porto Norte");
  EXPECT_EQ(scrub("em Lisboa Centro e Porto Norte"), "em Lisboa Centro e " + porto);
}

TEST_F(ScrubTest, EmptyTextStillOpensTheStore) {
  EXPECT_EQ(scrub(""), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "privacy.sqlite"));
}

TEST_F(ScrubTest, LockedVaultRefusesWithTheUnlockHint) {
  vault.key.reset();
  auto scrubbed = privacy_scrub_text(access, "ana@example.com");
  ASSERT_FALSE(scrubbed);
  EXPECT_EQ(
      scrubbed.error().message,
      "Privacy is on, but its placeholders can't be opened (The vault is locked.). Unlock the vault with "
      "/security, or turn privacy off in /connectors.");
}

TEST_F(ScrubTest, PlaceholdersThatCannotBeSavedStopTheText) {
  ASSERT_TRUE(store::execute_batch(store().db, "DROP TABLE tokens"));
  auto scrubbed = privacy_scrub_text(access, "mail ana@example.com");
  ASSERT_FALSE(scrubbed);
  EXPECT_EQ(scrubbed.error().message,
            "Privacy is on, but its placeholders can't be saved (no such table: tokens). Nothing was sent.");
}

TEST_F(ScrubTest, RevealShowsRealValuesButKeepsIdsUnknownPlaceholdersAndWithheld) {
  const std::string name = known(PrivacyKind::Name, "Ana Lima");
  const std::string number = known(PrivacyKind::Id, 123456789);
  nlohmann::json payload = {{"id", name},
                            {"text", "Hello " + name + " (" + number + ")"},
                            {"rows", {{{"who", name}, {"id", {{"deep", name}}}}}},
                            {"note", "[name-00000000] and [withheld]"}};
  privacy_reveal_payload(access, payload);
  EXPECT_EQ(payload["id"], name);
  EXPECT_EQ(payload["text"], "Hello Ana Lima (123456789)");
  EXPECT_EQ(payload["rows"][0]["who"], "Ana Lima");
  EXPECT_EQ(payload["rows"][0]["id"]["deep"], name);
  EXPECT_EQ(payload["note"], "[name-00000000] and [withheld]");
}

TEST_F(ScrubTest, RevealingWithTheVaultLockedOrPrivacyNeverUsedChangesNothing) {
  const std::string name = known(PrivacyKind::Name, "Ana Lima");
  ASSERT_TRUE(privacy_save_tokens(store()));
  privacy_store_set_path(lock_privacy_store().slot(), dir / "elsewhere.sqlite");
  vault.key.reset();
  EXPECT_EQ(privacy_reveal_text(access, "hi " + name), "hi " + name);

  const PrivacyAccess never = vault.access(dir / "never" / "privacy.sqlite");
  nlohmann::json payload = {{"text", "hi " + name}};
  privacy_reveal_payload(never, payload);
  EXPECT_EQ(privacy_reveal_text(never, name), name);
  EXPECT_EQ(payload["text"], "hi " + name);
  EXPECT_FALSE(std::filesystem::exists(dir / "never"));
}

}  // namespace
}  // namespace doskel::core::privacy
