/*
 * Checks how personal data is recognised, both inside free text and as the content of a table
 * column. For text, the detectors are tested in steps: the checks on single numbers, then one
 * search, then the search for all matches, which is compared with a plain loop over the single
 * search. For columns, the name is split into words and judged together with the table name and
 * the person's own lists, and separate tests judge the values by majority. Offsets are byte
 * positions in UTF-8 text, while word boundaries and digits follow Unicode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/privacy/column_kind.hpp"
#include "core/privacy/detector_scan.hpp"
#include "core/privacy/detectors.hpp"
#include "core/privacy/name_words.hpp"
#include "core/privacy/placeholder_pattern.hpp"

namespace doskel::core::privacy {
namespace {

// Throws when no detector has the kind, which ends the test with a clear error. Several kinds used
// for columns, such as Name, have no detector in the list.
const Detector& detector(PrivacyKind kind) {
  for (const auto& d : privacy_detectors())
    if (d.kind == kind) return d;
  throw std::logic_error("no detector");
}

// The span is a half-open range of bytes, so its length is end minus begin. No match stays
// distinct from an empty one by being nullopt.
std::optional<std::string> first_match(PrivacyKind kind, std::string_view text) {
  auto span = detector_find(detector(kind), text);
  if (!span) return std::nullopt;
  return std::string(text.substr(span->begin, span->end - span->begin));
}

// The order is part of the contract: a DetectorMatch refers to its detector by index in this list,
// so moving an entry changes what stored indexes mean and the order in which matches are listed.
TEST(PrivacyDetectors, AreInTheFixedOrder) {
  std::vector<PrivacyKind> kinds;
  for (const auto& d : privacy_detectors()) kinds.push_back(d.kind);
  EXPECT_EQ(kinds, (std::vector{PrivacyKind::Email, PrivacyKind::Iban, PrivacyKind::Card, PrivacyKind::Phone,
                                PrivacyKind::Id}));
}

TEST(PrivacyDetectors, ChecksAcceptRealNumbersAndRejectLookAlikes) {
  struct Case {
    bool (*check)(std::string_view);
    std::string text;
    bool ok;
  };
  // Luhn doubles every second digit from the right: 4111 1111 1111 1111 gives 8 + 7 × 2 + 8 × 1 =
  // 30, a multiple of ten, and a final 2 makes it 31. For the nif 123456789 the first eight digits
  // weighted 9 down to 2 add up to 156, which leaves 2 modulo 11, so the check digit is 11 - 2 = 9
  // and a final 0 fails. Phone numbers are judged by digit count: 12 pass, 7 and 16 do not. Spaces
  // are ignored, but a lowercase country code fails the IBAN check.
  const Case cases[] = {
      {iban_checksum_ok, "PT50 0002 0123 1234 5678 9015 4", true},
      {iban_checksum_ok, "PT50 0002 0123 1234 5678 9015 5", false},
      {iban_checksum_ok, "pt50 0002 0123 1234 5678 9015 4", false},
      {iban_checksum_ok, "PT50 0002", false},
      {luhn_ok, "4111 1111 1111 1111", true},
      {luhn_ok, "4111 1111 1111 1112", false},
      {luhn_ok, "0000 0000 0000", false},  // twelve digits, sum 0: still too short
      {luhn_ok, "4111-1111-1111-1111-111", false},
      {phone_digit_count_ok, "+351 21 123 4567", true},
      {phone_digit_count_ok, "+35 12 345", false},
      {phone_digit_count_ok, "+1234 5678 9012 3456", false},
      {nif_ok, "123456789", true},
      {nif_ok, "423456789", false},
      {nif_ok, "123456780", false},
      {nif_ok, "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.ok) << c.text;
}

TEST(PrivacyDetectors, FindMatchesInUnicodeMode) {
  struct Case {
    PrivacyKind kind;
    std::string text;
    std::optional<std::string> match;
  };
  // The search finds the Arabic-Indic digits that nif_ok refuses above, so a match here does not
  // mean that the number passes that check. In `x4111111111111111` the letter and the digit are
  // both word characters, so no boundary lies between them and nothing matches.
  const Case cases[] = {
      {PrivacyKind::Email, "write to ana.silva+x@mail.example.pt today", "ana.silva+x@mail.example.pt"},
      {PrivacyKind::Iban, "IBAN PT50 0002 0123 1234 5678 9015 4.", "PT50 0002 0123 1234 5678 9015 4"},
      {PrivacyKind::Card, "card 4111 1111 1111 1111 ok", "4111 1111 1111 1111"},
      {PrivacyKind::Card, "x4111111111111111", std::nullopt},
      {PrivacyKind::Phone, "call +351 21 123 4567 now", "+351 21 123 4567"},
      {PrivacyKind::Id, "nif 123456789", "123456789"},
      // é is a word character, so no boundary precedes the digits.
      {PrivacyKind::Id, "\u00e9123456789", std::nullopt},
      {PrivacyKind::Id, "123456789\u00e9", std::nullopt},
      // Any script's decimal digits are digits.
      {PrivacyKind::Id, "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669",
       "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669"},
      // Ten digits are no id; the search goes on to the next number.
      {PrivacyKind::Id, "1234567890 123456789", "123456789"},
      // The card gives up its last repetitions to end on a word boundary.
      {PrivacyKind::Card, "4111 1111 1111 1111 1a", "4111 1111 1111 1111"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_match(c.kind, c.text), c.match) << c.text;
}

// detector_find_all may take any shortcut as long as it gives the result of the simple loop below,
// down to the order of the matches.
TEST(PrivacyDetectors, FindingAllAgreesWithSearchingTheWholeText) {
  // Pieces that make and break every detector's matches, put together at
  // random: addresses, phone numbers, IBANs, cards, ids, any script's digits,
  // word characters against the boundaries, decimals.
  const std::vector<std::string> pieces = {"ana.lima@example.com",
                                           "a@b",
                                           "@",
                                           "x.y@mail.example.pt",
                                           "+351 912 345 678",
                                           "+",
                                           "(21)",
                                           "+1 (555) 010-9999",
                                           "PT50 0002 0123 1234 5678 9015 4",
                                           "PT50",
                                           "GB82 WEST 1234 5698 7654 32",
                                           "AB12",
                                           "4111 1111 1111 1111",
                                           "4111-1111-1111-1111",
                                           "123456789",
                                           "1234567890",
                                           "9",
                                           "0",
                                           " ",
                                           " ",
                                           "-",
                                           ".",
                                           ",",
                                           "_",
                                           "x",
                                           "Q",
                                           "\u00e9",
                                           "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669",
                                           "\u0663",
                                           "\u4e2d",
                                           "12.50",
                                           "\n",
                                           "\xc3"};
  // A fixed seed repeats the same 300 texts, so a failure can be reproduced.
  std::mt19937 random(71);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t count = 1 + random() % 40;
    // The last piece is a lone lead byte, so many texts are not valid UTF-8, and both searches
    // must still agree on where matches begin and end. Pieces are joined without separators, so a
    // neighbour can extend a number or remove its word boundary.
    for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    std::vector<DetectorMatch> expected;
    const auto& detectors = privacy_detectors();
    for (std::size_t d = 0; d < detectors.size(); ++d) {
      std::size_t from = 0;
      // Each search gets the whole text and an offset rather than the remaining piece, so the
      // character before the offset can still count for a word boundary.
      while (auto span = detector_find(detectors[d], text, from)) {
        expected.push_back({d, *span});
        // Continues after the match, so matches of one detector do not overlap, though those of
        // different detectors may. The maximum moves at least one byte on, without which an empty
        // span would repeat forever.
        from = std::max(span->end, span->begin + 1);
      }
    }
    // The comparison includes order: matches are grouped by detector in list order, and by
    // position within each group.
    ASSERT_EQ(detector_find_all(text), expected) << text;
  }
}

// A placeholder is a kind and a lowercase hex number in brackets, here of 8 or 16 digits.
// Uppercase hex and a kind of a single letter are refused, so that ordinary bracketed text is not
// taken for one.
TEST(PrivacyPlaceholderPattern, MatchesPlaceholdersOnly) {
  EXPECT_TRUE(re2::RE2::FullMatch("[email-0123abcd]", placeholder_pattern()));
  EXPECT_TRUE(re2::RE2::FullMatch("[name-0123456789abcdef]", placeholder_pattern()));
  EXPECT_FALSE(re2::RE2::FullMatch("[email-0123ABCD]", placeholder_pattern()));
  EXPECT_FALSE(re2::RE2::FullMatch("[e-0123abcd]", placeholder_pattern()));
  EXPECT_FALSE(re2::RE2::FullMatch("[withheld]", placeholder_pattern()));
}

// A cut falls where a capital follows a lowercase letter or a digit: `address2Line` splits before
// the L, but the 2 stays with its word. A run of capitals is not cut, so `URLPath` remains one
// word. The words come out in lowercase, with ú reduced to u and ß to a single s, while å keeps
// its ring. A name of separators alone gives no words.
TEST(PrivacyNameWords, CutsAtSeparatorsAndCaseChanges) {
  using W = std::vector<std::string>;
  EXPECT_EQ(name_words("Customer_eMail-Address"), (W{"customer", "e", "mail", "address"}));
  EXPECT_EQ(name_words("customerName"), (W{"customer", "name"}));
  EXPECT_EQ(name_words("address2Line"), (W{"address2", "line"}));
  EXPECT_EQ(name_words("URLPath"), (W{"urlpath"}));
  EXPECT_EQ(name_words("N\u00famero_Contribuinte"), (W{"numero", "contribuinte"}));
  EXPECT_EQ(name_words("Stra\u00dfe \u00c5se"), (W{"strase", "\u00e5se"}));
  EXPECT_EQ(name_words("__"), W{});
}

TEST(PrivacyColumnKind, FromTheName) {
  struct Case {
    std::optional<std::string> table;
    std::string column;
    std::optional<PrivacyKind> kind;
  };
  // The word `name` by itself depends on the table: it means a person in customers but not in
  // products. `first_name` counts in any of these tables, and `product_name` is not personal.
  // `contactemail` is recognised although it has no separator to split at.
  const Case cases[] = {
      {std::nullopt, "contactemail", PrivacyKind::Email},
      {std::nullopt, "remote_addr", PrivacyKind::Ip},
      {"products", "name", std::nullopt},
      {"customers", "name", PrivacyKind::Name},
      {"products", "product_name", std::nullopt},
      {"products", "first_name", PrivacyKind::Name},
      {std::nullopt, "customer_name", PrivacyKind::Name},
      {"clientes", "nome", PrivacyKind::Name},
      {std::nullopt, "N\u00famero_Contribuinte", PrivacyKind::Id},
      {std::nullopt, "bank_account", PrivacyKind::Iban},
      {std::nullopt, "mobilePhone", PrivacyKind::Phone},
      {std::nullopt, "date_of_birth", PrivacyKind::Birth},
      {std::nullopt, "zip", PrivacyKind::Postal},
      {std::nullopt, "street", PrivacyKind::Address},
      {std::nullopt, "notes", PrivacyKind::Text},
      {std::nullopt, "price", std::nullopt},
  };
  for (const auto& c : cases) {
    // The view points into the string held by the case, which outlives the call. An absent table
    // stays nullopt instead of becoming an empty name.
    const auto table = c.table ? std::optional<std::string_view>(*c.table) : std::nullopt;
    EXPECT_EQ(column_name_kind({}, table, c.column), c.kind) << c.column;
  }
}

// An entry is either a column for any table or a table and column joined by a dot. The schema does
// not count and neither does case, so `public.orders` with `Secret_Email` falls under
// `orders.secret_email`. The table must match whole: orders2 is not covered, and its column is
// judged by name again. A protected column without a kind of its own becomes Value, as `price`
// does.
TEST(PrivacyColumnKind, PersonsListsWin) {
  PrivacySettings settings;
  settings.allow = {"email", "orders.secret_email"};
  settings.protect = {"customers.code", "price"};
  EXPECT_EQ(column_name_kind(settings, std::nullopt, "email"), std::nullopt);
  EXPECT_EQ(column_name_kind(settings, "public.orders", "Secret_Email"), std::nullopt);
  EXPECT_EQ(column_name_kind(settings, "orders2", "secret_email"), PrivacyKind::Email);
  EXPECT_EQ(column_name_kind(settings, "public.customers", "code"), PrivacyKind::Value);
  EXPECT_EQ(column_name_kind(settings, std::nullopt, "code"), std::nullopt);
  EXPECT_EQ(column_name_kind(settings, "x", "price"), PrivacyKind::Value);
}

TEST(PrivacyColumnKind, FromTheValuesByMajority) {
  // Adds three rows that must not count as samples: a number, a blank text and a row without the
  // column. The addresses are padded with spaces, so they match in full only once trimmed.
  auto rows = [](int emails, int others) {
    nlohmann::json r = nlohmann::json::array();
    for (int i = 0; i < emails; ++i) r.push_back({{"c", " person" + std::to_string(i) + "@example.com "}});
    for (int i = 0; i < others; ++i) r.push_back({{"c", "plain text"}});
    r.push_back({{"c", 5}});
    r.push_back({{"c", "   "}});
    r.push_back({{"d", "a@b.co"}});
    return r;
  };
  // Six of ten samples are a majority and five of ten are not. If the three extra rows counted,
  // six of thirteen would fall below half and the first check would fail.
  EXPECT_EQ(column_kind_from_values(rows(6, 4), "c"), PrivacyKind::Email);
  EXPECT_EQ(column_kind_from_values(rows(5, 5), "c"), std::nullopt);
  EXPECT_EQ(column_kind_from_values(rows(0, 3), "c"), std::nullopt);
  // Only the first 50 samples count.
  nlohmann::json capped = rows(0, 25);
  // The 25 plain texts come first, so the first 50 samples hold only 25 addresses, exactly half.
  // Taken over the whole column, 125 of 150 would have been a clear majority.
  for (const auto& row : rows(125, 0)) capped.push_back(row);
  EXPECT_EQ(column_kind_from_values(capped, "c"), std::nullopt);
  // A match must cover the whole sample, and its check must pass.
  nlohmann::json mixed = {{{"c", "PT50 0002 0123 1234 5678 9015 4"}},
                          {{"c", "iban PT50 0002 0123 1234 5678 9015 4"}},
                          {{"c", "4111 1111 1111 1111"}}};
  // The second sample has a word before its IBAN, so it does not count, leaving one IBAN and one
  // card among three samples. Matches of different kinds are not added together, so neither kind
  // reaches a majority.
  EXPECT_EQ(column_kind_from_values(mixed, "c"), std::nullopt);
}

}  // namespace
}  // namespace doskel::core::privacy
