// The ZIP reader of dropped archives: whatever the bytes, every entry name
// it hands on as a path stays inside the archive's top and holds no
// separator, and no read yields more than it was asked for, whatever size
// the archive declares.
#include "core/archive/zip_reader.hpp"
#include "support/fuzz_input.hpp"

namespace archive = doskel::core::archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = doskel::fuzz::as_text(data, size);
  const auto reader = archive::ZipReader::open_memory(bytes);
  if (!reader) return 0;
  constexpr std::uint64_t kAsked = 4097;
  for (std::uint64_t i = 0; i < reader->entry_count() && i < 64; ++i) {
    const auto entry = reader->entry(i);
    if (!entry) continue;
    if (const auto path = archive::zip_entry_path(entry->name)) {
      int depth = 0;
      for (const auto& part : *path) {
        FUZZ_CHECK(!part.empty() && part.find_first_of("/\\") == std::string::npos);
        depth += part == ".." ? -1 : part == "." ? 0 : 1;
        FUZZ_CHECK(depth >= 0);
      }
    }
    if (const auto read = reader->read(i, kAsked)) FUZZ_CHECK(read->size() <= kAsked);
  }
  return 0;
}
