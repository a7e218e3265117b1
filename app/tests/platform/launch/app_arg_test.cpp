/*
 * Runs parse_app_arg over a table of argument lists and compares each answer with a 64-bit id or
 * nothing. The first argument that is --app or begins with --app= settles the answer, even when
 * its value is bad.
 */
#include "app/platform/launch/app_arg.hpp"

#include <gtest/gtest.h>

namespace doskel::app {
namespace {

TEST(AppArg, FirstAppArgumentDecides) {
  using Args = std::vector<std::string>;
  const std::optional<std::int64_t> none;
  // One past either end of the int64 range gives nothing, not a clamped id. A bare --app is not
  // skipped for a later one, so "--app", "--app=5" gives none instead of 5.
  const std::vector<std::pair<Args, std::optional<std::int64_t>>> cases = {
      {{"--app", "42"}, 42},
      {{"--app=42"}, 42},
      {{"--autostart", "--app=+42", "--host-local"}, 42},
      {{"--app", "-42"}, -42},
      {{"--app=9223372036854775807"}, INT64_MAX},
      {{"--app=-9223372036854775808"}, INT64_MIN},
      {{"--app=9223372036854775808"}, none},
      {{"--app=-9223372036854775809"}, none},
      {{"--app="}, none},
      {{"--app=+"}, none},
      {{"--app=-"}, none},
      {{"--app=+-4"}, none},
      {{"--app", "4 2"}, none},
      {{"--app", " 42"}, none},
      {{"--app=42a"}, none},
      {{"--app=4.2"}, none},
      {{"--app"}, none},
      {{"--host-local", "--app"}, none},
      {{"--app=x", "--app=42"}, none},
      {{"--app", "oops", "--app", "42"}, none},
      {{"--apps", "42"}, none},
      {{"--application=42", "--app=7"}, 7},
      {{"--app", "--app=5"}, none},
      {{}, none},
  };
  for (const auto& [args, expected] : cases) {
    std::string shown;
    for (const auto& arg : args) shown += "[" + arg + "]";
    EXPECT_EQ(parse_app_arg(args), expected) << shown;
  }
}

}  // namespace
}  // namespace doskel::app
