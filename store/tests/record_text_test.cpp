#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "store/store/line_diff.hpp"
#include "store/store/records/apps.hpp"
#include "store/store/records/connectors.hpp"
#include "store/store/records/prompts.hpp"
#include "store/store/records/record_text.hpp"
#include "store/store/records/versions.hpp"

namespace doskel::store {
namespace {

// What the JSON tree writes, as the windows receive it.
template <class T>
std::string reference_text(const T& value) {
  return write_value(value).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

class RandomRecords {
 public:
  explicit RandomRecords(unsigned seed) : gen_(seed) {}

  // Texts of pieces that need escaping, multi-byte characters, and broken
  // UTF-8 of every kind (cut short, stray, surrogate, overlong, too large).
  std::string text() {
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    " ",
                                                    "\"",
                                                    "\\",
                                                    "/",
                                                    "\n",
                                                    "\t",
                                                    "\b",
                                                    "\f",
                                                    "\r",
                                                    "\x01",
                                                    "\x1f",
                                                    "\x7f",
                                                    "\xC3\xA9",
                                                    "\xE2\x86\x92",
                                                    "\xF0\x9F\x98\x80",
                                                    "\xC3",
                                                    "\xFF",
                                                    "\x80",
                                                    "\xED\xA0\x80",
                                                    "\xC0\xAF",
                                                    "\xF4\x90\x80\x80",
                                                    "\xE2\x86",
                                                    std::string(1, '\0')};
    std::string out;
    const int length = pick(0, 12);
    for (int i = 0; i < length; ++i) {
      // Mostly plain text, as titles and requests are.
      out += pick(0, 3) ? pieces[pick(0, 2)] : pieces[pick(0, static_cast<int>(pieces.size()) - 1)];
    }
    return out;
  }

  std::int64_t integer() {
    static const std::int64_t edges[] = {0, -1, 1, std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max()};
    return pick(0, 2) ? std::uniform_int_distribution<std::int64_t>(-1'000'000, 2'000'000'000'000)(gen_)
                      : edges[pick(0, 4)];
  }

  bool flag() { return pick(0, 1) == 1; }

  std::optional<std::string> maybe_text() { return flag() ? std::optional(text()) : std::nullopt; }

  AppSummary app() {
    return AppSummary{integer(),    text(), text(), integer(),    integer(),    integer(),
                      maybe_text(), flag(), flag(), maybe_text(), maybe_text(), flag()};
  }

  AppsPage page() {
    AppsPage page;
    for (int i = pick(0, 5); i > 0; --i) page.apps.push_back(app());
    if (flag()) page.next = flag() ? std::numeric_limits<std::uint64_t>::max() : 60;
    page.total = static_cast<std::uint64_t>(pick(0, 100'000));
    page.all = std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(pick(0, 3));
    return page;
  }

  ConnectorState connector() {
    ConnectorState state{text(), std::nullopt, {}, maybe_text()};
    if (flag()) state.enabled = flag();
    for (int i = pick(0, 3); i > 0; --i) state.values.push_back(ConnectorValue{text(), text(), flag()});
    return state;
  }

  PromptCost cost() { return PromptCost{integer(), integer(), maybe_text()}; }

  VersionDiff diff() {
    static const char32_t tags[] = {U' ', U'+', U'-', U'~'};
    VersionDiff diff{integer(), flag() ? std::optional(integer()) : std::nullopt, {}};
    auto line_number = [&] {
      return flag() ? std::optional(static_cast<std::uint64_t>(pick(1, 1'000'000))) : std::nullopt;
    };
    for (int i = pick(0, 4); i > 0; --i)
      diff.lines.push_back(Line{tags[pick(0, 3)], text(), line_number(), line_number()});
    return diff;
  }

  // The diff of two texts of random lines, one of them changed now and
  // then: lines shown as places in the texts, broken UTF-8 among them.
  VersionDiff compared() {
    std::string old_text, new_text;
    for (int i = pick(0, 12); i > 0; --i) {
      const std::string line = text() + "\n";
      old_text += line;
      new_text += pick(0, 3) ? line : text() + "\n";
    }
    return VersionDiff{integer(), integer(), diff_view(old_text, new_text)};
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(gen_); }
  std::mt19937 gen_;
};

TEST(RecordText, WritesTheBytesTheJsonTreeWrites) {
  RandomRecords random(62);
  for (int round = 0; round < 400; ++round) {
    const AppsPage page = random.page();
    ASSERT_EQ(write_json_text(page), reference_text(page)) << "round " << round;
    ASSERT_EQ(write_json_text(page.apps), reference_text(page.apps)) << "round " << round;
    const ConnectorState connector = random.connector();  // array-form records inside
    ASSERT_EQ(write_json_text(connector), reference_text(connector)) << "round " << round;
    const PromptCost cost = random.cost();  // a key left out when absent
    ASSERT_EQ(write_json_text(cost), reference_text(cost)) << "round " << round;
    const VersionDiff diff = random.diff();  // one-character tags
    ASSERT_EQ(write_json_text(diff), reference_text(diff)) << "round " << round;
    const VersionDiff compared = random.compared();
    ASSERT_EQ(write_json_text(compared), reference_text(compared)) << "round " << round;
    // The room taken for a comparison's lines is their exact length.
    ASSERT_EQ(diff.lines.json_text_size(), write_json_text(diff.lines).size()) << "round " << round;
    ASSERT_EQ(compared.lines.json_text_size(), write_json_text(compared.lines).size()) << "round " << round;
  }
}

TEST(RecordText, EmptyListsAndPagesAndBrokenText) {
  EXPECT_EQ(write_json_text(std::vector<AppSummary>{}), "[]");
  EXPECT_EQ(write_json_text(AppsPage{}), R"({"apps":[],"next":null,"total":0,"all":0})");
  AppSummary broken;
  broken.title = "a\xFF\"b";
  EXPECT_TRUE(write_json_text(broken).starts_with("{\"id\":0,\"title\":\"a\xEF\xBF\xBD\\\"b\",\"prompt\""))
      << write_json_text(broken);
}

}  // namespace
}  // namespace doskel::store
