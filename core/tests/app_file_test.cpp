#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/appfile/app_file.hpp"
#include "core/web/web_page_card.hpp"

namespace doskel::core::appfile {
namespace {

struct ReadCase {
  const char* name;
  std::string text;
  std::optional<Meta> meta;
  std::string html;
};

TEST(AppFile, ReadsEachHeaderFormAndFallsBackToThePage) {
  const std::string h = "<!-- brisel-app ";
  const ReadCase cases[] = {
      {"byte-order mark and blank lines before the header",
       "\xEF\xBB\xBF\xEF\xBB\xBF\n \t\r\n" + h +
           R"({"title":"Timer","prompt":"a timer -\u002d big","saved":"2025-01-31"} -->)" + "\n<html>",
       Meta{"Timer", "a timer -- big", "2025-01-31"}, "<html>"},
      {"no header: the page from its first non-blank character", "\xEF\xBB\xBF\n\n  <html>x</html>\n",
       std::nullopt, "<html>x</html>\n"},
      {"opening in other letter case", "<!-- Brisel-App {\"title\":\"A\"} -->\n<p>", std::nullopt,
       "<!-- Brisel-App {\"title\":\"A\"} -->\n<p>"},
      {"title alone", h + R"({"title":"A"} -->)" + "\n<p>", Meta{"A", "", ""}, "<p>"},
      {"array of two", h + R"(["A","B"] -->)" + "<p>", Meta{"A", "B", ""}, "<p>"},
      {"other keys skipped", h + R"({"x":[1,{"y":null}],"title":"A","saved":"2024-02-03"} -->)" + "<p>",
       Meta{"A", "", "2024-02-03"}, "<p>"},
      {"white space around the JSON", h + " \t\r\n{\"title\":\"A\"}\n -->" + "<p>", Meta{"A", "", ""}, "<p>"},
      {"empty array", h + "[] -->\n<p>", std::nullopt, "<p>"},
      {"four strings", h + R"(["a","b","c","d"] -->)" + "\n<p>", std::nullopt, "<p>"},
      {"no title", h + R"({"prompt":"B"} -->)" + "\n<p>", std::nullopt, "<p>"},
      {"title twice", h + R"({"title":"A","title":"B"} -->)" + "\n<p>", std::nullopt, "<p>"},
      {"title null", h + R"({"title":null} -->)" + "\n<p>", std::nullopt, "<p>"},
      {"number in the array", h + R"(["A",2] -->)" + "\n<p>", std::nullopt, "<p>"},
      {"text after the JSON", h + R"({"title":"A"} x -->)" + "\n<p>", std::nullopt, "<p>"},
      {"no end marker", h + R"({"title":"A"})" + "\n<p>", std::nullopt, h + R"({"title":"A"})" + "\n<p>"},
      {"leading line breaks go, spaces stay", h + R"({"title":"A"} -->)" + "\r\n\r\n  <html>\n\n",
       Meta{"A", "", ""}, "  <html>\n\n"},
      {"only the opening", h, std::nullopt, h},
      {"empty", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AppFile read = parse_app_file(c.text);
    ASSERT_EQ(read.meta.has_value(), c.meta.has_value());
    if (c.meta) {
      EXPECT_EQ(read.meta->title, c.meta->title);
      EXPECT_EQ(read.meta->prompt, c.meta->prompt);
      EXPECT_EQ(read.meta->saved, c.meta->saved);
    }
    EXPECT_EQ(read.html, c.html);
  }
}

TEST(AppFile, WritesAHeaderThatNeverHoldsTwoHyphensAndReadsBack) {
  struct WriteCase {
    Meta meta;
    std::string html;
    std::string file;
  };
  const WriteCase cases[] = {
      {{"Timer", "a timer -- big digits", "2025-01-31"},
       "<html></html>",
       "<!-- brisel-app {\"title\":\"Timer\",\"prompt\":\"a timer -\\u002d big "
       "digits\",\"saved\":\"2025-01-31\"} -->\n<html></html>"},
      {{"a-->b", "---", ""},
       "<p>",
       "<!-- brisel-app {\"title\":\"a-\\u002d>b\",\"prompt\":\"-\\u002d-\"} -->\n<p>"},
      {{"Tab\t\"q\" </x> \x01", "", ""},
       " <p>",
       "<!-- brisel-app {\"title\":\"Tab\\t\\\"q\\\" </x> \\u0001\",\"prompt\":\"\"} -->\n <p>"},
      // A page that already carries a header gets the new one in its place.
      {{"New", "", ""},
       "\n\n<!-- brisel-app {\"title\":\"Old\"} -->\r\n<html>",
       "<!-- brisel-app {\"title\":\"New\",\"prompt\":\"\"} -->\n<html>"},
      // An opening without an end marker is part of the page.
      {{"New", "", ""},
       "<!-- brisel-app <p>",
       "<!-- brisel-app {\"title\":\"New\",\"prompt\":\"\"} -->\n<!-- brisel-app <p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta.title);
    const std::string file = write_app_file(c.meta, c.html);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(write_app_file(c.meta, file), file);
    const std::string json_text = file.substr(16, file.find(" -->") - 16);
    EXPECT_EQ(json_text.find("--"), std::string::npos);
    const AppFile read = parse_app_file(file);
    ASSERT_TRUE(read.meta);
    EXPECT_EQ(read.meta->title, c.meta.title);
    EXPECT_EQ(read.meta->prompt, c.meta.prompt);
    EXPECT_EQ(read.meta->saved, c.meta.saved);
  }
}

TEST(AppFile, SuggestsANameEvenForAnUnusableTitle) {
  EXPECT_EQ(app_file_name(""), "Doskel app.html");
  EXPECT_EQ(app_file_name("???"), "Doskel app.html");
  EXPECT_EQ(app_file_name("Budget: 2025"), "Budget 2025.html");
}

TEST(WebLinkPage, IsAPlainEscapedLinkWithNoScript) {
  EXPECT_EQ(web_link_page_html("a&b", "https://x.org/?q=\"</script>\""),
            "<!doctype html>\n<html><head><title>a&amp;b</title></head><body><div "
            "style=\"text-align:center;display:flex;flex-direction:column;gap:12px;align-items:center\"><div "
            "style=\"font-size:24px;font-weight:600\">a&amp;b</div><a "
            "href=\"https://x.org/?q=&quot;&lt;/script&gt;&quot;\" "
            "style=\"color:var(--qemo-accent);word-break:break-all\">https://x.org/?q=&quot;&lt;/"
            "script&gt;&quot;</a></div></body></html>\n");
  EXPECT_NE(web_page_card_html("x", "https://x.org/</script>").find("\"https://x.org/<\\/script>\""),
            std::string::npos);
  EXPECT_EQ(web_page_label("https://www.www.example.org/x"), "example.org");
  EXPECT_EQ(web_page_label("about:blank"), "Web page");
}

}  // namespace
}  // namespace doskel::core::appfile
