// A dropped ZIP archive unpacked into the stored files of a library that
// lives in memory: whatever the archive's names and folder entries, the
// tree it leaves stays within the nesting and folder limits, every stored
// name shows what could hide or reorder it, and deleting the drop folder
// takes the whole tree again.
#include <algorithm>
#include <map>

#include "app/library/intake/zip_unpack.hpp"
#include "store/files/file_rules.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "support/fuzz_input.hpp"

namespace {

doskel::store::SqliteStore& library() {
  static const auto store = [] {
    auto opened = doskel::store::SqliteStore::open(":memory:");
    if (!opened) std::abort();
    return *opened;
  }();
  return *store;
}

bool shown_as_is(const std::string& name) { return doskel::store::visible_entry_name(name) == name; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& store = library();
  const auto report = doskel::app::unzip_into_folder(
      store, std::nullopt, "Drop", doskel::fuzz::as_text(data, size), {.file_bytes = 4096, .max_files = 64});
  const auto folders = store.vfolders();
  FUZZ_CHECK(folders.has_value());
  if (!report) {
    // Refused or cut short before the drop folder was made: nothing at all;
    // later, at most the drop folder and what came before the error.
    if (folders->empty()) return 0;
  }
  std::map<std::int64_t, std::optional<std::int64_t>> parents;
  for (const auto& folder : *folders) {
    FUZZ_CHECK(shown_as_is(folder.name));
    parents[folder.id] = folder.parent_id;
  }
  FUZZ_CHECK(folders->size() <= 5001);
  for (const auto& [id, parent] : parents) {
    std::size_t depth = 0;
    for (auto at = parent; at; at = parents.at(*at)) ++depth;
    FUZZ_CHECK(depth <= 64);
  }
  const auto files = store.vfile_list("", "", "", 100000);
  FUZZ_CHECK(files.has_value());
  for (const auto& file : *files) FUZZ_CHECK(shown_as_is(file.name));

  for (const auto& folder : *folders)
    if (!folder.parent_id) FUZZ_CHECK(store.vfolder_delete(folder.id).value_or(false));
  FUZZ_CHECK(store.vfolders().value_or(std::vector<doskel::store::VFolder>{{}}).empty());
  FUZZ_CHECK(store.vfile_list("", "", "", 1).value_or(std::vector<doskel::store::VFile>{{}}).empty());
  return 0;
}
