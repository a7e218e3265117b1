// A fresh library in a temporary folder for one test, with direct SQL access
// for fixture rows and checks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/sqlite/connection.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "store/store/request_chain.hpp"
#include "temp_dir.hpp"

namespace doskel::store::testing {

// The separator of a chain's requests, for prompts written in tests.
inline const std::string kArrow{kChainSeparator};

class TestLibrary {
 public:
  // Opens "library.sqlite" in a new temporary folder; fails the test (and
  // aborts it) when the library does not open.
  TestLibrary();

  SqliteStore& store() { return *store_; }
  std::shared_ptr<SqliteStore> shared() { return store_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path file() const { return dir_ / "library.sqlite"; }

  // Runs a script under the connection lock (owner() is the store's owner).
  void exec(const std::string& sql);
  // Runs one query under the connection lock and answers its rows.
  std::vector<StoreRow> rows(const std::string& sql, const std::vector<CellValue>& params = {});
  // Column 0 of the first row of a query, as an integer.
  std::int64_t integer(const std::string& sql, const std::vector<CellValue>& params = {});
  // Column 0 of the first row of a query, as text.
  std::string text(const std::string& sql, const std::vector<CellValue>& params = {});

  // Inserts a live app of the store's owner straight into the table (no
  // version recorded); answers its id.
  std::int64_t add_app(const std::string& title, const std::string& prompt = "a request",
                       const std::string& html = "<p>app</p>", std::int64_t time = 1'700'000'000);
  // Inserts a version row of an app; answers its id.
  std::int64_t add_version(std::int64_t app, std::int64_t version, const std::string& kind = "created",
                           const std::string& title = "v", const std::string& html = "<p>v</p>",
                           std::int64_t time = 1'700'000'000);
  // Inserts a request of the store's owner; answers its id.
  std::int64_t add_prompt(const std::string& text, std::optional<std::int64_t> app = std::nullopt,
                          std::int64_t time = 1'700'000'000);

 private:
  doskel::testing::TempDir dir_;
  std::shared_ptr<SqliteStore> store_;
};

}  // namespace doskel::store::testing
