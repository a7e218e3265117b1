// Reading a ZIP archive that came from outside: a dropped archive held in
// memory, or a picked one read from the descriptor that was checked. Nothing
// is ever written to disk. An entry's size as the archive declares it is
// only a hint: every read stops at the caller's limit, however much the
// entry claims or really holds, so an archive that lies cannot make us
// inflate more than we asked for. One reader serves one thread at a time;
// readers of the same bytes may run side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct zip;
struct zip_file;

namespace doskel::core::archive {

struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;        // as stored, read as UTF-8 (invalid bytes as U+FFFD)
  bool directory = false;  // the stored name ends in "/" or "\"
  bool symlink = false;    // the entry's Unix mode says it is a symbolic link
  bool has_nul = false;    // the stored name holds a NUL byte
  std::uint64_t declared_size = 0;
  // The entry's MS-DOS date and time taken as UTC; none when it carries no
  // time or the fields are not a real date and time.
  std::optional<std::int64_t> modified;
};

// One entry's data being read.
class ZipEntryData {
 public:
  // At most `max_bytes` bytes from where the last read stopped; fewer only
  // at the end of the data. The error is the reader's text.
  Result<std::string> read(std::uint64_t max_bytes);

 private:
  friend class ZipReader;
  struct Close {
    void operator()(zip_file* file) const;
  };
  std::unique_ptr<zip_file, Close> file_;
  std::uint64_t declared_size_ = 0;
};

class ZipReader {
 public:
  // None when the bytes are not a readable archive. The reader does not own
  // the bytes: the caller keeps them alive while the reader is used.
  static std::optional<ZipReader> open_memory(std::string_view bytes);
  // The archive read through an open descriptor of a regular file, which
  // the reader takes over on success (and closes); on failure the caller
  // still owns it.
  static std::optional<ZipReader> open_descriptor(int fd);

  // Whether two entries' local headers or data overlap, several records
  // pointing at one stream among them; none when the central directory
  // could not be walked from the bytes (and always for a descriptor).
  std::optional<bool> entries_share_data() const;

  // The entries in central-directory order, index 0 first.
  std::uint64_t entry_count() const;
  // The error (the reader's text) when the entry's record cannot be read.
  Result<ZipEntry> entry(std::uint64_t index) const;
  std::optional<std::uint64_t> locate(std::string_view name) const;
  // The name's bytes as stored (up to a NUL); none when it cannot be read.
  std::optional<std::string> raw_name(std::uint64_t index) const;

  // Stored and deflated entries read; other methods and encrypted entries
  // fail with the reader's text.
  Result<ZipEntryData> open_entry(std::uint64_t index) const;
  // open_entry, then at most `max_bytes` bytes of its data.
  Result<std::string> read(std::uint64_t index, std::uint64_t max_bytes) const;

 private:
  struct Close {
    void operator()(zip* archive) const;
  };
  std::shared_ptr<zip> archive_;
  // What the library does not hand out, from each central-directory record
  // read from the bytes themselves: the raw MS-DOS time and date (the
  // library converts them in the computer's own time zone) and the name's
  // whole length (the library's names stop at their first NUL). Empty when
  // the records could not be walked; then no entry has a time.
  struct RecordFacts {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint16_t name_length = 0;
  };
  std::vector<RecordFacts> records_;
  std::optional<bool> shares_data_;
};

// The components of a stored entry name, split at "/" and "\" with empty
// ones dropped; none when the name is not a safe relative path: it holds a
// NUL byte, is absolute, or a ".." climbs above the archive's top. A ".."
// that stays inside is kept as a component for the caller to judge.
std::optional<std::vector<std::string>> zip_entry_path(std::string_view stored_name);

// An MS-DOS date and time as UTC Unix seconds; none for fields that are not
// a real date and time.
std::optional<std::int64_t> dos_time_to_unix(std::uint16_t time, std::uint16_t date);

}  // namespace doskel::core::archive
