#include <gtest/gtest.h>

#include "core/archive/zip_reader.hpp"

namespace doskel::core::archive {
namespace {

using Parts = std::vector<std::string>;

TEST(ZipEntryPath, SafeNamesSplitAtBothSlashesAndClimbingOnesAreRefused) {
  struct Case {
    std::string name;
    std::optional<Parts> parts;
  };
  const Case cases[] = {
      {"Photos/b.jpg", Parts{"Photos", "b.jpg"}},
      {"Photos\\sub\\c.txt", Parts{"Photos", "sub", "c.txt"}},
      {"a//b/", Parts{"a", "b"}},
      {"a/../b.html", Parts{"a", "..", "b.html"}},
      {"./x.txt", Parts{".", "x.txt"}},
      {"", Parts{}},
      {"../notes.txt", std::nullopt},
      {"..\\notes.txt", std::nullopt},
      {"a/../../b.txt", std::nullopt},
      {"a\\..\\..\\b.txt", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\windows\\x.txt", std::nullopt},
      {std::string("a\0b.txt", 7), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zip_entry_path(c.name), c.parts);
  }
}

TEST(ZipEntryPath, DosTimesAreReadAsUtcAndImpossibleOnesGiveNone) {
  const auto dos = [](int year, int month, int day, int hour, int minute, int second) {
    return std::pair<std::uint16_t, std::uint16_t>(std::uint16_t(hour << 11 | minute << 5 | second / 2),
                                                   std::uint16_t((year - 1980) << 9 | month << 5 | day));
  };
  struct Case {
    std::pair<std::uint16_t, std::uint16_t> time_date;
    std::optional<std::int64_t> unix_seconds;
  };
  const Case cases[] = {
      {dos(1980, 1, 1, 0, 0, 0), 315'532'800},
      {dos(2020, 9, 13, 12, 26, 40), 1'600'000'000},
      {dos(2024, 2, 29, 23, 59, 58), 1'709'251'198},
      {dos(2023, 2, 29, 0, 0, 0), std::nullopt},
      {{0, 0}, std::nullopt},
      {dos(2020, 13, 1, 0, 0, 0), std::nullopt},
      {dos(2020, 1, 1, 24, 0, 0), std::nullopt},
      {dos(2020, 1, 1, 0, 60, 0), std::nullopt},
      {{std::uint16_t(30), dos(2020, 1, 1, 0, 0, 0).second}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time_date.second);
    EXPECT_EQ(dos_time_to_unix(c.time_date.first, c.time_date.second), c.unix_seconds);
  }
}

}  // namespace
}  // namespace doskel::core::archive
