#include "core/pages/export_page.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/text/base64.hpp"
#include "core/soundfont/builtin_soundfont.hpp"

namespace doskel::core {
namespace {

using nlohmann::json;

const ExportPageParts kParts{"TOKENS", "BLOCKS", "HELPER", "OPENUI-BUNDLE", "export class S{}</script>", "W"};

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ExportPage, HeadHoldsTheKitAndNoBridge) {
  const std::string page = build_export_page("<p>hi</p>", kParts);
  EXPECT_EQ(
      page,
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><style>TOKENSBLOCKS\nhtml{background:var(--qemo-bg)}"
      "</style><script>HELPER</script></head><body><p>hi</p></body></html>");
}

TEST(ExportPage, SynthesiserPagesCarryTheFontAndTheSynthesiser) {
  const std::string page = build_export_page("<html><head></head><!-- qemo.synth --></html>", kParts);
  const std::string prefix = "<script>window.__qemoSoundfont=";
  const std::size_t at = page.find(prefix);
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = page.find("</script>", at);
  const std::string record_text = page.substr(at + prefix.size(), end - at - prefix.size());
  const json record = json::parse(record_text);
  EXPECT_EQ(record.dump(), record_text);  // compact, keys sorted
  EXPECT_EQ(record.at("url"), "data:application/octet-stream;base64," + encode_base64(builtin_soundfont()));
  EXPECT_EQ(record.at("name"), builtin_soundfont_entry().name);
  EXPECT_EQ(record.at("license"), "CC BY 4.0");
  EXPECT_EQ(record.at("license_url"), *builtin_soundfont_entry().license_url);
  EXPECT_EQ(record.at("homepage"), *builtin_soundfont_entry().homepage);
  // The synthesiser rides along inline; its text cannot end the element.
  EXPECT_NE(page.find("export class S{}\\u003c/script>"), std::string::npos);
  EXPECT_LT(page.find("__qemoSoundfont"), page.find("<script>HELPER"));
  EXPECT_EQ(count(page, "</script>"), 3U);
  EXPECT_EQ(page.find("cdn"), std::string::npos);

  for (const char* other : {"<p>qemo .synth</p>", "<p>QEMO.SYNTH</p>", "<script>qemo['synth']</script>"})
    EXPECT_EQ(build_export_page(other, kParts).find("__qemoSoundfont"), std::string::npos) << other;
}

TEST(ExportPage, OpenUiPagesHoldTheBundleInline) {
  const std::string page =
      build_export_page(R"(<script type="text/openui" id="openui-src">root = Card()</script>)", kParts);
  EXPECT_NE(page.find("<script>HELPER</script><script>OPENUI-BUNDLE</script></head>"), std::string::npos);
  EXPECT_EQ(page.find("_openui.js"), std::string::npos);
}

TEST(StaticPage, PolicyComesFirstAndStopsScripts) {
  const std::string policy = static_page_policy();
  EXPECT_TRUE(policy.starts_with("default-src 'none'; script-src 'none'; style-src 'unsafe-inline' "));
  EXPECT_TRUE(
      policy.ends_with("; img-src data:; media-src data:; connect-src 'none'; form-action 'none'; "
                       "base-uri 'none'"));
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">";
  const std::string style =
      "<style>@page{margin:10mm}html{-webkit-print-color-adjust:exact;print-color-adjust:exact}@media "
      "print{html,body{height:auto!important;min-height:0!important;overflow:visible!important}}</style>";

  EXPECT_EQ(build_static_page("<button onclick=\"x()\">b</button>"),
            "<!doctype html><html><head>" + meta + style +
                "</head><body><button onclick=\"x()\">b</button></body></html>");
  EXPECT_EQ(build_static_page("<!-- a --><html><head></head></html>"),
            "<!doctype html><!-- a --><html><head>" + meta + style + "</head></html>");
  // A head inside a comment, or after a script, would come too late.
  EXPECT_EQ(build_static_page("<!-- <head> --><script>x()</script><p>t</p>"),
            "<!doctype html>" + meta + "<!-- <head>" + style + " --><script>x()</script><p>t</p>");
  EXPECT_EQ(build_static_page("<!DOCTYPE html><script>x()</script><html><head></head></html>"),
            "<!DOCTYPE html>" + meta + "<script>x()</script><html><head>" + style + "</head></html>");
}

}  // namespace
}  // namespace doskel::core
