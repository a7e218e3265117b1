// The computer's own files for the model and app pages: read one file, write
// one text file, list one folder. Paths arrive expanded and approved; each
// executor is blocking and answers the tool's JSON object or the error text
// the model reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/agent/tools/exec/exec_support.hpp"
#include "base/error.hpp"

namespace doskel::app::tools {

inline constexpr std::uint64_t kReadFileLimitBytes = 20'971'520;
inline constexpr std::size_t kMaxListDirEntries = 2000;

struct ReadFileArgs {
  std::string path;
  bool base64 = false;
};
struct WriteFileArgs {
  std::string path;
  std::string content;
};
struct ListDirArgs {
  std::string path;
};

Result<ojson> exec_read_file(const ReadFileArgs& args);
// The new content goes to a temporary file beside the real target and is
// renamed over it, so a failed write leaves the old file whole.
Result<ojson> exec_write_file(const WriteFileArgs& args);
Result<ojson> exec_list_dir(const ListDirArgs& args, std::size_t max_entries = kMaxListDirEntries);

}  // namespace doskel::app::tools
