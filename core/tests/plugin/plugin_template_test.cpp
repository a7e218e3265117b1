// Templates of plug-in requests: what parses, the texts of what does not,
// and how settings and arguments render in addresses, texts and JSON bodies.
// Host patterns: what an `allowed_hosts` entry is stored as, and matching.
#include <gtest/gtest.h>

#include "base/text/percent.hpp"
#include "core/connectors/plugin/host_pattern.hpp"
#include "core/connectors/plugin/template.hpp"

namespace doskel::core::connectors::plugin {
namespace {

using Kind = TemplatePart::Kind;
using nlohmann::json;

// The parses in these tests share this context, so a template may name only these three fields and
// four parameters. The parameter types do not limit what a test passes in: ids is declared as a
// string, yet arrays are rendered for it below.
TemplateContext template_context() {
  TemplateContext c;
  c.field_keys = {"api_key", "base_url", "token"};
  c.params = {{"q", ParamType::String, true, {}},
              {"ids", ParamType::String, false, {}},
              {"n", ParamType::Integer, false, {}},
              {"flag", ParamType::Boolean, false, {}}};
  return c;
}

// The `args.` prefix decides the kind and is dropped from the stored name, and spaces just inside
// the braces are trimmed. A lone `}}` or a single brace stays literal, and an empty text gives no
// parts at all rather than one empty literal.
TEST(PluginTemplate, ParsesReferencesAndLiteralText) {
  struct Case {
    std::string text;
    std::vector<TemplatePart> parts;
  };
  const std::vector<Case> cases = {
      {"{{ api_key }}", {{Kind::Field, "api_key"}}},
      {"Bearer {{token}}", {{Kind::Literal, "Bearer "}, {Kind::Field, "token"}}},
      {"{{base_url}}/s/{{args.q}}?x",
       {{Kind::Field, "base_url"}, {Kind::Literal, "/s/"}, {Kind::Argument, "q"}, {Kind::Literal, "?x"}}},
      {"a}}b", {{Kind::Literal, "a}}b"}}},
      {"{x}", {{Kind::Literal, "{x}"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_template(c.text, template_context());
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->parts, c.parts) << c.text;
  }
}

// Names are compared exactly: the space after the dot in `args. q` belongs to the name, and
// `Api_Key` is not `api_key`. A reference ends at the first `}}`, so `{{{x}}}` is read as the
// reference `{{{x}}` with one brace left over, and that shorter piece is what the message quotes.
TEST(PluginTemplate, RefusesWhatTheManifestDoesNotDeclare) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{{args. q}}", "`{{args. q}}` in `{{args. q}}`: the tool has no parameter ` q`."},
      {"{{args.}}", "`{{args.}}` in `{{args.}}`: the tool has no parameter ``."},
      {"{{}}", "`{{}}` in `{{}}` is neither a field of the connector nor `args.<parameter>`."},
      {"x{{y", "`x{{y` has a {{ without a closing }}."},
      {"{{{x}}}", "`{{{x}}` in `{{{x}}}` is neither a field of the connector nor `args.<parameter>`."},
      {"{{Api_Key}}",
       "`{{Api_Key}}` in `{{Api_Key}}` is neither a field of the connector nor `args.<parameter>`."},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_template(text, template_context());
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, message);
  }
}

TEST(PluginTemplate, RendersSettingsAsTheyAreAndEncodesArgumentsOnlyWhenAsked) {
  const ConnectorValues values = {{"base_url", "https://api.test:8443/v1"}};
  const json args = {{"q", "a b/c"}, {"n", -7}, {"flag", false}};
  // The parse result is dereferenced unchecked, so the templates given here must be valid in
  // template_context().
  const auto render = [&](std::string_view text, bool encode, const json& a) {
    return render_template(*parse_template(text, template_context()), values, a, encode);
  };
  // The setting keeps its `://` and slashes because it forms the address, while the slash in the
  // argument `a b/c` becomes %2F and so cannot add a path segment.
  EXPECT_EQ(render("{{base_url}}/search/{{args.q}}", true, args),
            "https://api.test:8443/v1/search/a%20b%2Fc");
  EXPECT_EQ(render("{{args.q}}", false, args), "a b/c");
  // A field without a value renders as empty text, whereas an argument without one makes the whole
  // text nullopt.
  EXPECT_EQ(render("Bearer {{token}}", false, args), "Bearer ");
  EXPECT_EQ(render("{{args.n}}|{{args.flag}}", false, args), "-7|false");
  EXPECT_EQ(render("{{args.n}}", false, json{{"n", 2.5}}), "2.5");
  EXPECT_EQ(render("x{{args.ids}}", false, args), std::nullopt);
  // Null, arrays and objects have no text form, so they count as no value, just like an absent
  // key.
  for (const json& missing :
       {json{{"ids", nullptr}}, json{{"ids", json::array({1})}}, json{{"ids", json::object()}}})
    EXPECT_EQ(render("x{{args.ids}}", false, missing), std::nullopt) << missing;
  // Encoding goes byte by byte: é is two bytes in UTF-8 and gives two escapes, while `~-._` pass
  // unchanged.
  EXPECT_EQ(percent_encode("é~-._ "), "%C3%A9~-._%20");
}

// A string that is nothing but one argument reference takes the argument's JSON value, so `{{
// args.n }}` becomes the number 3 while `n={{args.n}}` becomes the text `n=3`. With ids absent,
// the members ids and label go and the list shrinks to two entries. Keys are not templates, which
// is why the undeclared `{{x}}` survives as a key.
TEST(PluginTemplate, JsonBodyKeepsLoneArgumentsTypedAndLeavesOutWhatHasNoValue) {
  const json body = {{"ids", "{{args.ids}}"},
                     {"label", "ids: {{args.ids}}"},
                     {"n", "{{ args.n }}"},
                     {"text", "n={{args.n}}"},
                     {"flag", "{{args.flag}}"},
                     {"{{x}}", "key {{token}}"},
                     {"list", json::array({"{{args.q}}", "{{args.ids}}", 1})},
                     {"fixed", 3}};
  const json args = {{"q", "hi"}, {"n", 3}, {"flag", false}};
  auto rendered = render_json_body(body, {{"token", "t"}}, args, template_context());
  ASSERT_TRUE(rendered);
  EXPECT_EQ(*rendered, (json{{"n", 3},
                             {"text", "n=3"},
                             {"flag", false},
                             {"{{x}}", "key t"},
                             {"list", json::array({"hi", 1})},
                             {"fixed", 3}}));

  // A lone reference passes the array through whole, but label puts text around it, and an array
  // has no text form, so that member is dropped.
  auto with_ids = render_json_body(body, {}, json{{"ids", json::array({1, 2})}}, template_context());
  ASSERT_TRUE(with_ids);
  EXPECT_EQ((*with_ids)["ids"], json::array({1, 2}));
  EXPECT_FALSE(with_ids->contains("label"));
  // Here the whole body is the reference without a value, so nothing remains to send and the
  // result is nullopt.
  EXPECT_EQ(render_json_body("{{args.q}}", {}, json::object(), template_context()), std::nullopt);
}

TEST(PluginHostPattern, NormalisesEntriesAndNamesWhatIsWrong) {
  // Starts with the closing backtick, so that each case below only prepends a backtick and the
  // entry as the message quotes it.
  const std::string not_host =
      "` is not a host name (write `api.example.com` or `*.example.com`, without https:// or a path).";
  const std::vector<std::pair<std::string, std::string>> good = {
      {"LOCALHOST", "localhost"}, {" localhost ", "localhost"}, {"127.0.0.1", "127.0.0.1"},
      {"[::1]", "[::1]"},         {"*.a.b", "*.a.b"},           {"Api-1.Example.COM", "api-1.example.com"},
  };
  for (const auto& [entry, stored] : good) {
    auto pattern = normalize_host_pattern(entry);
    ASSERT_TRUE(pattern) << entry << ": " << pattern.error();
    EXPECT_EQ(*pattern, stored);
  }
  // The message quotes the entry after trimming and lowercasing: ` Host.TEST:443 ` is reported as
  // `host.test:443`. A wildcard needs at least two labels after it, so `*.a` fails while `*.a.b`
  // is accepted above.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"*.a", "`*.a` would match a whole top-level domain."},
      {"", "`" + not_host},
      {"*.", "`*." + not_host},
      {"a..b", "`a..b" + not_host},
      {"-a.b", "`-a.b" + not_host},
      {"a_b", "`a_b" + not_host},
      {"*.*.a", "`*.*.a" + not_host},
      {" Host.TEST:443 ", "`host.test:443" + not_host},
      {"https://a.b", "`https://a.b" + not_host},
      {"bücher.de", "`bücher.de" + not_host},
  };
  for (const auto& [entry, message] : bad) {
    auto pattern = normalize_host_pattern(entry);
    ASSERT_FALSE(pattern) << entry;
    EXPECT_EQ(pattern.error().message, message);
  }
  // One bad entry fails the whole list with that entry's own message. Two entries that normalise
  // to the same host are no error.
  const std::vector<std::string> list = {"a.b", "A.B", "x y"};
  auto all = normalize_host_patterns(list);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "`x y" + not_host);
}

// The dot after the star takes part in the comparison, which keeps `badexample.com` out.
// Subdomains match at any depth, the bare domain does not, and a pattern without a star matches
// only the identical host.
TEST(PluginHostPattern, AWildcardMatchesSubdomainsOnly) {
  EXPECT_TRUE(host_matches_pattern("a.example.com", "*.example.com"));
  EXPECT_TRUE(host_matches_pattern("a.b.example.com", "*.example.com"));
  EXPECT_FALSE(host_matches_pattern("example.com", "*.example.com"));
  EXPECT_FALSE(host_matches_pattern("badexample.com", "*.example.com"));
  EXPECT_TRUE(host_matches_pattern("localhost", "localhost"));
  EXPECT_FALSE(host_matches_pattern("a.localhost", "localhost"));
}

}  // namespace
}  // namespace doskel::core::connectors::plugin
