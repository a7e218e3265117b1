// Merging a library file someone picked: a small real library is written
// once, and each input overwrites bytes of its pages (a list of page,
// offset, length and bytes). The damaged file is merged into a fresh
// library; whether the merge is refused or not, the fresh library must
// still pass SQLite's integrity check.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "store/sqlite/sqlite_store.hpp"
#include "support/fuzz_input.hpp"

namespace fs = std::filesystem;
using doskel::store::SqliteStore;

namespace {

// Made on first use and removed when the process ends.
struct WorkFolder {
  fs::path path;
  WorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "doskel-fuzz-merge-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& work_folder() {
  static const WorkFolder folder;
  return folder.path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void remove_library(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix);
}

// A library with a little of everything a merge carries.
const std::string& base_library() {
  static const std::string bytes = [] {
    const fs::path path = work_folder() / "base.sqlite";
    {
      auto opened = SqliteStore::open(path.string());
      if (!opened) std::abort();
      auto& store = **opened;
      auto app = store.insert_app("a clock", "Clock", "<p>12:00</p>", "openai", "gpt", "en");
      auto prompt = store.log_prompt("a clock");
      if (!app || !prompt || !store.link_prompt(*prompt, *app, false)) std::abort();
      if (!store.insert_app("a list", "List", "<ul><li>a</li></ul>", "openai", "gpt", "en")) std::abort();
      if (!store.add_folder("Notes", "/nonexistent/notes")) std::abort();
      store.allow_host("example.com");
    }
    std::string file = read_file(path);
    remove_library(path);
    return file;
  }();
  return bytes;
}

std::size_t page_size_of(const std::string& file) {
  if (file.size() < 18) return 4096;
  const std::size_t size = (static_cast<unsigned char>(file[16]) << 8) | static_cast<unsigned char>(file[17]);
  return size == 1 ? 65536 : (size < 512 ? 4096 : size);
}

std::string integrity_of(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string answer = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string file = base_library();
  const std::size_t page = page_size_of(file);
  const std::size_t pages = file.size() / page;
  std::string_view input = doskel::fuzz::as_text(data, size);
  // Each change: page (1 byte), offset in the page (2 bytes), length (1
  // byte), then that many bytes.
  while (input.size() >= 4 && pages > 0) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
    const std::size_t at = (byte(0) % pages) * page + ((byte(1) << 8 | byte(2)) % page);
    const std::size_t length = std::min<std::size_t>({byte(3), input.size() - 4, file.size() - at});
    file.replace(at, length, input.substr(4, length));
    input.remove_prefix(4 + length);
  }

  const fs::path picked = work_folder() / "picked.sqlite";
  const fs::path fresh = work_folder() / "fresh.sqlite";
  write_file(picked, file);
  {
    auto opened = SqliteStore::open(fresh.string());
    FUZZ_CHECK(opened.has_value());
    const auto merged = (*opened)->merge_library(picked.string());
    if (!merged) FUZZ_CHECK(!merged.error().message.empty());
  }
  FUZZ_CHECK(integrity_of(fresh) == "ok");
  remove_library(picked);
  remove_library(fresh);
  return 0;
}
