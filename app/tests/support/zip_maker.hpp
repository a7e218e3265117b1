// ZIP archives made in memory for the tests that read them, with the
// oddities outside archives carry: any entry name, folder entries, a
// symbolic-link mode, times, and a declared size that lies.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace doskel::app::testing {

struct ZipItem {
  std::string name;  // ending in "/" for a folder entry
  std::string bytes;
  bool symlink = false;
  std::optional<std::time_t> modified;
};

inline std::string make_zip(const std::vector<ZipItem>& items) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& item : items) {
    zip_int64_t index = -1;
    if (item.name.ends_with('/')) {
      index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* data = zip_source_buffer(archive, item.bytes.data(), item.bytes.size(), 0);
      index = zip_file_add(archive, item.name.c_str(), data, ZIP_FL_ENC_RAW);
    }
    EXPECT_GE(index, 0) << item.name << ": " << zip_strerror(archive);
    if (item.symlink)
      zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                       zip_uint32_t(S_IFLNK | 0777) << 16);
    if (item.modified) zip_file_set_mtime(archive, zip_uint64_t(index), *item.modified, 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
  zip_stat_t stat;
  zip_source_stat(target, &stat);
  std::string bytes(stat.size, '\0');
  zip_source_open(target);
  zip_source_read(target, bytes.data(), bytes.size());
  zip_source_close(target);
  zip_source_free(target);
  return bytes;
}

// The uncompressed size that the archive declares for the entry of that
// name, in its central record and its local header alike, set to `size`.
inline void declare_size(std::string& archive, const std::string& name, std::uint32_t size) {
  const auto put = [&](std::size_t at) { std::memcpy(archive.data() + at, &size, 4); };
  for (std::size_t at = archive.find("PK\x01\x02"); at != std::string::npos;
       at = archive.find("PK\x01\x02", at + 4)) {
    std::uint16_t length = 0;
    std::memcpy(&length, archive.data() + at + 28, 2);
    if (archive.compare(at + 46, length, name) != 0) continue;
    put(at + 24);
    std::uint32_t local = 0;
    std::memcpy(&local, archive.data() + at + 42, 4);
    put(local + 22);
    return;
  }
  ADD_FAILURE() << "no entry " << name;
}

// The archive's only entry repeated in the central directory `copies` more
// times, every copy pointing at the same local header and data: the copies
// are named like the entry with its last three characters before the
// extension counting up ("f000.txt" gives "f001.txt", "f002.txt", ...).
inline std::string share_one_stream(const std::string& archive, int copies) {
  const std::size_t central = archive.find("PK\x01\x02");
  const std::size_t end = archive.rfind("PK\x05\x06");
  EXPECT_NE(central, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  const std::string record = archive.substr(central, end - central);
  std::uint16_t length = 0;
  std::memcpy(&length, record.data() + 28, 2);
  const std::size_t dot = record.find('.', 46);
  EXPECT_TRUE(dot != std::string::npos && dot >= 49 && dot < 46u + length);
  std::string out = archive.substr(0, end);
  for (int i = 1; i <= copies; ++i) {
    std::string copy = record;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", i % 1000);
    copy.replace(dot - 3, 3, digits);
    out += copy;
  }
  std::string tail = archive.substr(end);
  std::uint16_t count = 0;
  std::memcpy(&count, tail.data() + 10, 2);
  count = std::uint16_t(count + copies);
  std::memcpy(tail.data() + 8, &count, 2);
  std::memcpy(tail.data() + 10, &count, 2);
  const auto size = std::uint32_t(out.size() - central);
  std::memcpy(tail.data() + 12, &size, 4);
  return out + tail;
}

}  // namespace doskel::app::testing
