#include "library_fixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "store/sqlite/rows.hpp"

namespace doskel::store::testing {

TestLibrary::TestLibrary() {
  auto opened = SqliteStore::open((dir_ / "library.sqlite").string());
  if (!opened) throw std::runtime_error("library did not open: " + opened.error().message);
  store_ = *opened;
}

void TestLibrary::exec(const std::string& sql) {
  auto db = store_->lock_connection();
  auto ok = execute_batch(db.db(), sql);
  if (!ok) throw std::runtime_error("fixture SQL failed: " + ok.error().message);
}

std::vector<StoreRow> TestLibrary::rows(const std::string& sql, const std::vector<CellValue>& params) {
  auto db = store_->lock_connection();
  auto rows = fetch_rows(db.db(), sql, params);
  if (!rows) throw std::runtime_error("fixture query failed: " + rows.error().message);
  return *rows;
}

std::int64_t TestLibrary::integer(const std::string& sql, const std::vector<CellValue>& params) {
  auto db = store_->lock_connection();
  auto n = query_int(db.db(), sql, params);
  if (!n) throw std::runtime_error("fixture query failed: " + n.error().message);
  return *n;
}

std::string TestLibrary::text(const std::string& sql, const std::vector<CellValue>& params) {
  auto r = rows(sql, params);
  if (r.empty()) throw std::runtime_error("fixture query answered no row");
  auto t = read_text(r.front(), 0);
  if (!t) throw std::runtime_error(t.error().message);
  return *t;
}

std::int64_t TestLibrary::add_app(const std::string& title, const std::string& prompt,
                                  const std::string& html, std::int64_t time) {
  auto db = store_->lock_connection();
  auto id =
      insert_sql(db.db(),
                 "INSERT INTO apps(owner, prompt, prompt_norm, title, html, provider, model, created_at, "
                 "updated_at, last_used_at) VALUES (owner(), ?1, ?1, ?2, ?3, 'anthropic', 'm', ?4, ?4, ?4)",
                 {cell_text(prompt), cell_text(title), cell_text(html), cell_int(time)});
  if (!id) throw std::runtime_error(id.error().message);
  return *id;
}

std::int64_t TestLibrary::add_version(std::int64_t app, std::int64_t version, const std::string& kind,
                                      const std::string& title, const std::string& html, std::int64_t time) {
  auto db = store_->lock_connection();
  auto id = insert_sql(
      db.db(),
      "INSERT INTO app_versions(app_id, version, kind, request, prompt, title, html, html_bytes, "
      "sha256, lines_added, lines_removed, provider, model, created_at) VALUES (?1, ?2, ?3, 'r', "
      "'p', ?4, ?5, length(CAST(?5 AS BLOB)), '', 0, 0, 'anthropic', 'm', ?6)",
      {cell_int(app), cell_int(version), cell_text(kind), cell_text(title), cell_text(html), cell_int(time)});
  if (!id) throw std::runtime_error(id.error().message);
  return *id;
}

std::int64_t TestLibrary::add_prompt(const std::string& text, std::optional<std::int64_t> app,
                                     std::int64_t time) {
  auto db = store_->lock_connection();
  auto id =
      insert_sql(db.db(), "INSERT INTO prompts(owner, text, app_id, created_at) VALUES (owner(), ?1, ?2, ?3)",
                 {cell_text(text), app ? cell_int(*app) : cell_null(), cell_int(time)});
  if (!id) throw std::runtime_error(id.error().message);
  return *id;
}

}  // namespace doskel::store::testing
