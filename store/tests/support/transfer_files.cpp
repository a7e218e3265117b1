#include "transfer_files.hpp"

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"

namespace doskel::store::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTables[] = {
    "categories",    "apps",       "app_versions",     "app_windows",      "app_thumbs", "prompts",
    "turns",         "vfolders",   "vfiles",           "vfile_data",       "meta",       "folders",
    "allowed_hosts", "connectors", "connector_values", "connector_plugins"};

std::string dump_with(const std::function<std::vector<StoreRow>(const std::string&)>& rows) {
  std::ostringstream out;
  for (const char* table : kTables) {
    out << table << ":\n";
    for (const auto& row : rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
      for (const auto& cell : row) out << cell_debug(cell) << ' ';
      out << '\n';
    }
  }
  return out.str();
}

}  // namespace

std::string dump(TestLibrary& lib) {
  return dump_with([&](const std::string& sql) { return lib.rows(sql); });
}

std::string dump_file(const fs::path& path) {
  auto db = Connection::open(path.string());
  if (!db) throw std::runtime_error(db.error().message);
  return dump_with([&](const std::string& sql) {
    auto rows = fetch_rows(*db, sql);
    if (!rows) throw std::runtime_error(sql + ": " + rows.error().message);
    return *rows;
  });
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void run(Connection& db, const std::string& sql) {
  auto ok = execute_batch(db, sql);
  if (!ok) throw std::runtime_error(sql + ": " + ok.error().message);
}

void craft_library(const fs::path& path, const std::string& sql, int page_size) {
  auto db = Connection::open(path.string());
  if (!db) throw std::runtime_error(db.error().message);
  if (page_size) run(*db, "PRAGMA page_size = " + std::to_string(page_size));
  if (auto ok = init_schema(*db); !ok) throw std::runtime_error(ok.error().message);
  run(*db, sql);
  (void)fetch_rows(*db, "PRAGMA journal_mode = DELETE");
}

bool temp_folder_empty(TestLibrary& lib) {
  fs::path tmp = lib.dir() / "tmp";
  return !fs::exists(tmp) || fs::is_empty(tmp);
}

}  // namespace doskel::store::testing
