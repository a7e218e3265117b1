#include "core/web/web_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace doskel::core {
namespace {

constexpr std::string_view kSearch = "https://search.test/?q=";

TEST(WebAddress, NormalisesAddressesHostsAndSearches) {
  struct Case {
    std::string_view text;
    std::string_view address;
  };
  for (const auto& [text, address] : std::initializer_list<Case>{
           {"10.0.0.5", "https://10.0.0.5/"},
           {"HTTPS://10.0.0.5/A", "https://10.0.0.5/A"},
           {"  http://Example.COM/Path?x=1  ", "http://example.com/Path?x=1"},
           {"localhost:3000", "http://localhost:3000/"},
           {"localhost", "http://localhost/"},
           {"127.0.0.1:8000/app", "http://127.0.0.1:8000/app"},
           {"example.org/docs", "https://example.org/docs"},
           {"de.example.org/wiki/Straße", "https://de.example.org/wiki/Stra%C3%9Fe"},
           {"https://example.org/a b?q=ü", "https://example.org/a%20b?q=%C3%BC"},
           {"how to bake bread", "https://search.test/?q=how%20to%20bake%20bread"},
           {"intranet", "https://search.test/?q=intranet"},
           {"intranet.", "https://search.test/?q=intranet%2E"},
           {"[::1]:3000", "https://search.test/?q=%5B%3A%3A1%5D%3A3000"},
           {"café au lait", "https://search.test/?q=caf%C3%A9%20au%20lait"},
       }) {
    const auto got = normalize_web_address(text, kSearch);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message;
    EXPECT_EQ(*got, address) << text;
  }
}

TEST(WebAddress, RefusalsCarryTheirTexts) {
  for (std::string_view blank : {"", "   ", "\t\n", "\u3000"})
    EXPECT_EQ(normalize_web_address(blank, kSearch).error().message, "Enter an address or a search.");
  EXPECT_EQ(normalize_web_address("ftp://10.0.0.5", kSearch).error().message,
            "Only http and https addresses can be opened.");
  const auto bad_port = normalize_web_address("10.0.0.5:99999", kSearch);
  ASSERT_FALSE(bad_port.has_value());
  EXPECT_TRUE(bad_port.error().message.starts_with("Not a valid address: ")) << bad_port.error().message;
  EXPECT_GT(bad_port.error().message.size(), std::string_view("Not a valid address: ").size());
}

TEST(WebAddress, DefaultSearchIsAnHttpsQuery) {
  EXPECT_TRUE(web_search_address().starts_with("https://"));
  EXPECT_TRUE(web_search_address().ends_with("/?q="));
  EXPECT_EQ(*normalize_web_address("two words"), std::string(web_search_address()) + "two%20words");
}

TEST(WebAddress, OnlyThisComputerIsLocal) {
  for (std::string_view local : {"http://localhost:11434/api", "http://127.0.0.1:8080", "http://[::1]:8080",
                                 "http://LOCALHOST", "http://models.localhost"})
    EXPECT_FALSE(is_remote_address(local)) << local;
  for (std::string_view remote : {"http://127.0.0.2", "https://10.0.0.5", "http://localhost.",
                                  "localhost:11434", "", "http://xlocalhost"})
    EXPECT_TRUE(is_remote_address(remote)) << remote;
}

// Absolute addresses keep their scheme, lower-cased; a text without one is
// no address at all, however much it looks like a host.
TEST(WebAddress, AbsoluteAddressesAreReadByTheirScheme) {
  struct Case {
    std::string_view text;
    std::optional<std::pair<std::string_view, std::string_view>> read;
  };
  using Read = std::pair<std::string_view, std::string_view>;
  for (const auto& c : std::initializer_list<Case>{
           {" HTTPS://example.org ", Read{"https", "https://example.org/"}},
           {"http://Ex.ORG/A?b=1", Read{"http", "http://ex.org/A?b=1"}},
           {"file:///etc/hosts", Read{"file", "file:///etc/hosts"}},
           {"data:x", Read{"data", "data:x"}},
           {"MailTo:a@x.org,b@y.org?subject=Hi%20there&body=x",
            Read{"mailto", "mailto:a@x.org,b@y.org?subject=Hi%20there&body=x"}},
           {"mailto:a@x.org?subject=a b\n", Read{"mailto", "mailto:a@x.org?subject=a%20b"}},
           {"mailto:ü@x.org", Read{"mailto", "mailto:%C3%BC@x.org"}},
           {"example.org", std::nullopt},
           {"", std::nullopt},
           {":x", std::nullopt},
           {"1http://x", std::nullopt},
           {"https://", std::nullopt},
       }) {
    const auto got = parse_absolute_address(c.text);
    ASSERT_EQ(got.has_value(), c.read.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->scheme, c.read->first) << c.text;
    EXPECT_EQ(got->written, c.read->second) << c.text;
  }
}

}  // namespace
}  // namespace doskel::core
