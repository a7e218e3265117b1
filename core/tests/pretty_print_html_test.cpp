/*
 * Checks the layout of HTML pages with their inline scripts and style sheets, mostly by comparing
 * whole outputs with tables of expected text. Pages go through pretty_print_html, while script
 * rules are also tested directly on the lines reindent_script returns. AppendedLines, the writer
 * that stops at a size limit, is tested by itself. The later tests use deep, huge and random
 * input, where the exact layout matters less than its limits: the call must return, the output
 * must stay small relative to the page and the text must remain valid UTF-8. A page whose layout
 * would grow too large comes back unchanged, so several of these tests accept either outcome.
 */
#include "core/pages/pretty_print_html.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/text/utf8.hpp"
#include "core/pages/script_layout.hpp"
#include "core/pages/style_sheet_layout.hpp"

namespace doskel::core {
namespace {

// Ends each part with a newline, the last one included, as the layout does. A part may hold
// newlines of its own, which is how the kept content of pre and textarea is written below. The
// parts are copied, so a pointer into a temporary string is fine for the length of the call.
std::string lines(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* part : parts) out += std::string(part) + "\n";
  return out;
}

std::string script_page(const std::string& code) { return "<script>" + code + "</script>"; }

TEST(PrettyPrintHtml, LaysOutThePartsOfAPage) {
  struct Case {
    std::string html;
    std::string laid_out;
  };
  // Too long to share a line with its tags, so the paragraph is broken over three lines, unlike
  // the short `<p>Hello <b>world</b></p>`.
  const std::string long_text(130, 'x');
  // A page of nothing but white space comes back untouched, without an added newline. A second
  // `<li>` ends the first, so both get the same indent, and a closing tag that matches nothing
  // gets a line without changing the depth. A `<` followed by a space is text, and a `>` inside a
  // quoted attribute does not end the tag. Content of pre and textarea is copied exactly, since
  // white space shows there. A script of an unknown type only has its common indent replaced,
  // while module and JSON scripts are laid out as code.
  const Case cases[] = {
      {"", ""},
      {" \n\t ", " \n\t "},
      {"<ul><li>a<li>b</ul>", lines({"<ul>", "  <li>a", "  <li>b", "</ul>"})},
      {"</div><div><p>x</p>", lines({"</div>", "<div>", "  <p>x</p>"})},
      {"<p>Hello <b>world</b></p>", lines({"<p>Hello <b>world</b></p>"})},
      {"<p>" + long_text + "</p>", lines({"<p>", ("  " + long_text).c_str(), "</p>"})},
      {"<div>a < b<a title=\"x>y\" href=x>l</a></div>",
       lines({"<div>a < b<a title=\"x>y\" href=x>l</a></div>"})},
      {"<!doctype html><html><body>\n  <p>a\n\n b</p><!-- note --></body></html>",
       lines({"<!doctype html>", "<html>", "  <body>", "    <p>a b</p>", "    <!-- note -->", "  </body>",
              "</html>"})},
      {"<div><pre>  a\n   b</pre><textarea>\n x </textarea></div>",
       lines({"<div>", "  <pre>  a\n   b</pre>", "  <textarea>\n x </textarea>", "</div>"})},
      {"<script></script><script> \n </script>", lines({"<script></script>", "<script></script>"})},
      {"<style>a{color:red;background:blue}b{}</style>",
       lines({"<style>", "  a {", "    color: red;", "    background: blue;", "  }", "  b {}", "</style>"})},
      {"<style>/* c */@media (x:1){a{b:c}}p{content:\"a  ;b\"}</style>",
       lines({"<style>", "  /* c */", "  @media (x:1) {", "    a {", "      b: c;", "    }", "  }", "  p {",
              "    content: \"a  ;b\";", "  }", "</style>"})},
      {"<div><script type=\"text/template\">\n\n    <b>x</b>\n\n      y  \n</script></div>",
       lines({"<div>", "  <script type=\"text/template\">", "    <b>x</b>", "", "      y", "  </script>",
              "</div>"})},
      {"<script type=\"module\">a=1;b=2</script>",
       lines({"<script type=\"module\">", "  a = 1;", "  b = 2", "</script>"})},
      {"<script type='application/json'>{\"a\":1}</script>",
       lines({"<script type='application/json'>", "  { \"a\":1 }", "</script>"})},
  };
  for (const Case& c : cases) EXPECT_EQ(pretty_print_html(c.html), c.laid_out) << c.html;
}

// The lines come back without newlines, and the second argument is left empty so that only the
// script's own indent shows.
TEST(PrettyPrintHtml, ReindentsScriptsByTheirBrackets) {
  struct Case {
    const char* code;
    std::vector<std::string> laid_out;
  };
  // A block with one statement stays on its line, and two statements break it open: `{a();b()}`
  // becomes four lines. Missing spaces around operators are added, but existing double spaces are
  // kept. A slash after `=` or `(` starts a regular expression, whose content must not be spaced
  // or split: in `/[/]x/i` the slash inside the class does not end it. An unclosed one ends with
  // its line, so `y` after `x=/a` is code again. Semicolons inside a nested template literal would
  // not count either, and the long object breaks at its commas.
  const Case cases[] = {
      {"function f(){return{a:1}}", {"function f() { return { a: 1 } }"}},
      {"function f(){a();b()}", {"function f() {", "  a();", "  b()", "}"}},
      {"if(a){b()}else{c()}", {"if (a) { b() } else { c() }"}},
      {"x=y", {"x = y"}},
      {"x  =  y", {"x  =  y"}},
      {"x=-1", {"x = -1"}},
      {"r=/ab+c/g", {"r = /ab+c/g"}},
      {"a / b", {"a / b"}},
      {"r=/[/]x/i.test(s)", {"r = /[/]x/i.test(s)"}},
      {"a=/b\\/c/g;(/[/)", {"a = /b\\/c/g;", "(/[/)"}},
      {"x=/a\ny", {"x = /a", "y"}},
      {"a=b?c:d", {"a = b ? c : d"}},
      {"t=`a${`b${c}`}`;u()", {"t = `a${`b${c}`}`;", "u()"}},
      {"  f(1)\n\n\n  g() // note\n", {"f(1)", "", "g() // note"}},
      {"o={alpha:1,beta:2,gamma:3,delta:4,epsilon:5,zeta:6,eta:7,theta:8,iota:9}",
       {"o = {", "  alpha: 1,", "  beta: 2,", "  gamma: 3,", "  delta: 4,", "  epsilon: 5,", "  zeta: 6,",
        "  eta: 7,", "  theta: 8,", "  iota: 9", "}"}},
  };
  for (const Case& c : cases) EXPECT_EQ(reindent_script(c.code, ""), c.laid_out) << c.code;
  // The same function inside a page gains one level of indent on each line, because it sits within
  // the script element.
  EXPECT_EQ(pretty_print_html(script_page("function f(){a();b()}")),
            lines({"<script>", "  function f() {", "    a();", "    b()", "  }", "</script>"}));
}

// Script and style lines are written into the layout as they are made:
// blank lines before the first and after the last line with text are left
// out, those between are kept once, and a body that outgrows the room left
// answers the page as it came.
TEST(PrettyPrintHtml, BodyLinesStreamedIntoTheLayoutKeepTheirBlankLines) {
  struct Case {
    std::string html;
    std::string laid_out;
  };
  std::string many_lines, many_laid_out;
  // The 60,000 bytes of input grow to nearly 100,000, which must still fit the allowance, so this
  // checks that ordinary growth does not trigger the fallback.
  for (int i = 0; i < 20000; ++i) {
    many_lines += "a\n\n";
    many_laid_out += "  a\n\n";
  }
  // Drops the blank line after the last `a`, since blank lines after the last text are not
  // written.
  many_laid_out.resize(many_laid_out.size() - 1);
  // Blank lines inside a template literal are part of its value and stay as they are. In the
  // `text/x` script both blank lines between `a` and `b` survive, while the three between the
  // statements of the first script become one.
  const Case cases[] = {
      {"<script>\n\n\na=1\n\n\n\nb=2\n\n\n</script>",
       lines({"<script>", "  a = 1", "", "  b = 2", "</script>"})},
      {"<script>x=`1\n\n2`\n\ny</script>", lines({"<script>", "  x = `1\n\n2`", "", "  y", "</script>"})},
      {"<script type=\"text/x\">\n\n  a\n\n\n    b\n\n</script>",
       lines({"<script type=\"text/x\">", "  a", "", "", "    b", "</script>"})},
      {"<script type=\"text/x\">a</script>", lines({"<script type=\"text/x\">", "  a", "</script>"})},
      {"<style>\n\na{b:c}\n\n</style>", lines({"<style>", "  a {", "    b: c;", "  }", "</style>"})},
      {"<script>" + many_lines + "</script>", "<script>\n" + many_laid_out + "</script>\n"},
  };
  // Only the start of the page is printed on failure, because one case is some 60,000 bytes long.
  for (const Case& c : cases) EXPECT_EQ(pretty_print_html(c.html), c.laid_out) << c.html.substr(0, 80);
  // Ten levels of indent on each of many one-byte lines outgrow the page's
  // allowance, so it comes back unchanged.
  const std::string deep = std::string(10, '{') + std::string(200000, ';') + std::string(10, '}');
  // Each semicolon would take 20 spaces, itself and a newline, 22 bytes in place of one, so the
  // layout would come to about 4.4 million bytes for a page of 200,000.
  EXPECT_EQ(pretty_print_html("<script>" + deep + "</script>"), "<script>" + deep + "</script>");
}

// The first line is indented by one ASCII space and the second by two, so the common indent is
// one. Counting the no-break space too would cut one more byte and split that two-byte character.
TEST(PrettyPrintHtml, KeptScriptLinesAreCutOnCharacterBoundaries) {
  // A no-break space is not indentation, so only the ASCII space is cut.
  const std::string kept = pretty_print_html(
      "<script type=\"text/x\">\n \xC2\xA0"
      "a\n  b\n</script>");
  // Both lines lose one space and gain two, which leaves `b` with three. The literal is split
  // before `a` because `a` is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(kept, lines({"<script type=\"text/x\">",
                         "  \xC2\xA0"
                         "a",
                         "   b", "</script>"}));
  EXPECT_TRUE(is_valid_utf8(kept));
}

TEST(PrettyPrintHtml, DeepInputStaysBounded) {
  std::string elements;
  for (int i = 0; i < 250; ++i) elements += "<div>";
  elements += "x";
  const std::string tree = pretty_print_html(elements);
  // The 201st opening tag is an element without children; what follows
  // goes into the innermost open element.
  EXPECT_NE(tree.find(std::string(2 * 199, ' ') + "<div>\n" + std::string(2 * 200, ' ') + "<div>\n"),
            std::string::npos);
  // The deepest indent is 200 levels, 400 spaces, so a run of 402 must not occur although 250
  // elements were opened.
  EXPECT_EQ(tree.find(std::string(2 * 201, ' ')), std::string::npos);

  std::string sheet = "<style>";
  // One unclosed rule inside another, 100,000 deep: recursion per level without a limit could
  // exhaust the stack. Only a non-empty result is asked for, so both a layout and the unchanged
  // page pass.
  for (int i = 0; i < 100000; ++i) sheet += "a{";
  EXPECT_FALSE(pretty_print_html(sheet + "</style>").empty());

  std::string nested = "x=";
  // Each piece opens a template literal and then a substitution inside it, so the nesting has to
  // be tracked through both.
  for (int i = 0; i < 100000; ++i) nested += "`${";
  EXPECT_FALSE(pretty_print_html(script_page(nested)).empty());

  // Brackets that never close indent no deeper than the limit.
  std::string unclosed;
  for (int i = 0; i < 20000; ++i) unclosed += "f({\n";
  const std::vector<std::string> script = reindent_script(unclosed, "");
  // back() on an empty vector is undefined, so the count is asserted first. It also shows that the
  // depth limit drops no lines.
  ASSERT_EQ(script.size(), 20000U);
  EXPECT_EQ(script.back(), std::string(2 * kMaxScriptDepth, ' ') + "f({");

  std::string elements_deep;
  for (int i = 0; i < 100000; ++i) elements_deep += "<span>";
  EXPECT_FALSE(pretty_print_html(elements_deep).empty());
}

// Nesting that never closes indents every further line: a page of it
// would be laid out hundreds of times its size. The layout stays within a
// small multiple of the page, or the page is answered as it came.
TEST(PrettyPrintHtml, OutputStaysWithinASmallMultipleOfThePage) {
  // Appends whole pieces until the size is reached, so the result can run over by part of a piece
  // but never ends inside one. Asking for 1000 bytes of `<div>` gives 200 elements.
  const auto repeat = [](std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
  };
  constexpr std::size_t kPage = 2 * 1024 * 1024;
  // The last case is the harshest: each two-byte line `x` would sit under 200 open elements and
  // take some 400 spaces, about 200 times its size.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"unclosed divs", repeat("<div>\n", kPage)},
      {"unclosed braces in a script", "<script>" + repeat("{\n", kPage) + "</script>"},
      {"unclosed rules in a style sheet", "<style>" + repeat("a{b:c;\n", kPage) + "</style>"},
      {"kept script lines deep in the page",
       repeat("<div>", 1000) + "<script type=\"text/x\">" + repeat("x\n", kPage) + "</script>"},
  };
  for (const auto& [name, page] : cases) {
    const std::string out = pretty_print_html(page);
    // For a page of 2 MiB the limit is a little over 8 MiB. A page returned unchanged passes as
    // well, and the fixed 64 KiB leaves room for small pages whose indent outweighs their text.
    EXPECT_LE(out.size(), 4 * page.size() + 64 * 1024) << name;
  }
  // A small page nested deep is still laid out.
  const std::string small = repeat("<div>", 100) + "x";
  // Guards against meeting the limit by never laying anything out. Twenty nested elements take
  // about 500 bytes from a page of 101, more than four times its size, so a limit without a fixed
  // part would refuse them.
  EXPECT_NE(pretty_print_html(small), small);
}

// A line that would take the lines past their room is left out rather
// than written, so the output never grows past what it was given.
TEST(PrettyPrintHtml, AppendedLinesStopAtTheirRoom) {
  std::string out = "<p>\n";
  // The room of 12 includes the 4 bytes already in the string. The first line adds four spaces,
  // `ab` and a newline, 7 bytes, which makes 11, so `c` with its newline no longer fits. The empty
  // line would need only one byte, but after an overflow nothing more is written, so the output
  // has no gap in the middle.
  AppendedLines lines(out, 12);
  lines.add("  ", 2, "ab");
  EXPECT_FALSE(lines.overflowed());
  lines.add("  ", 0, "c");
  lines.add({}, 0, {});
  EXPECT_TRUE(lines.overflowed());
  EXPECT_EQ(out, "<p>\n    ab\n");
}

TEST(PrettyPrintHtml, RandomInputKeepsValidText) {
  // Each fragment is whole characters, so the input is valid UTF-8 and any broken character in the
  // output comes from the layout. The no-break space, the line separator and the emoji take
  // several bytes each, to catch a cut in the middle of one.
  const std::vector<std::string> fragments = {"<div>",
                                              "</div>",
                                              "<p>",
                                              "<li>",
                                              "<script>",
                                              "</script>",
                                              "<style>",
                                              "</style>",
                                              "<pre>",
                                              "</pre>",
                                              "<!--",
                                              "-->",
                                              "<!",
                                              "<?",
                                              "<",
                                              ">",
                                              "/",
                                              "=",
                                              "\"",
                                              "'",
                                              "`",
                                              "${",
                                              "}",
                                              "{",
                                              "(",
                                              ")",
                                              "[",
                                              "]",
                                              ";",
                                              ",",
                                              ":",
                                              "?",
                                              "//",
                                              "/*",
                                              "*/",
                                              "\\",
                                              "\n",
                                              " ",
                                              "\t",
                                              "\r",
                                              "a",
                                              "if",
                                              "else",
                                              "return",
                                              "\xC2\xA0",
                                              "\xE2\x80\xA8",
                                              "\xF0\x9F\x98\x80",
                                              "é",
                                              "<script type=\"text/x\">",
                                              "<b>",
                                              "</b>"};
  // The fixed seed and the plain remainder give the same pages on each run and platform, so a
  // failing round can be repeated. The standard fixes the numbers of mt19937 but not those of its
  // distributions.
  std::mt19937 random(47);
  for (int round = 0; round < 3000; ++round) {
    std::string html;
    const int count = static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) html += fragments[random() % fragments.size()];
    const std::string out = pretty_print_html(html);
    ASSERT_TRUE(is_valid_utf8(out)) << html;
  }
}

}  // namespace
}  // namespace doskel::core
