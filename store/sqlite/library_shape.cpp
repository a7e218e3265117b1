#include "store/sqlite/library_shape.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "base/error.hpp"
#include "base/text/ascii.hpp"
#include "base/try.hpp"
#include "store/sqlite/library_transfer.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"

namespace doskel::store {

namespace {

// Joins tokens so that no token text can be mistaken for a boundary.
constexpr char kTokenGap = '\x1f';
constexpr char kItemGap = '\x1e';

bool word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

// SQL tokens: string literals kept as written (quotes included); quoted
// and bare identifiers and keywords unquoted and lower-cased; white space
// and comments dropped; any other character a token of its own.
std::vector<std::string> sql_tokens(std::string_view sql) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  auto quoted = [&](char close, bool keep_quotes) {
    std::string token = keep_quotes ? std::string(1, sql[i]) : std::string();
    ++i;
    while (i < n) {
      if (sql[i] == close) {
        if (close != ']' && i + 1 < n && sql[i + 1] == close) {
          token += close;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      token += keep_quotes ? sql[i] : ascii_lower(sql[i]);
      ++i;
    }
    if (keep_quotes) token += close;
    out.push_back(std::move(token));
  };
  while (i < n) {
    char c = sql[i];
    if (ascii_is_space(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == '\'') {
      quoted('\'', true);
    } else if (c == '"' || c == '`') {
      quoted(c, false);
    } else if (c == '[') {
      quoted(']', false);
    } else if (word_char(static_cast<unsigned char>(c))) {
      std::string token;
      while (i < n && word_char(static_cast<unsigned char>(sql[i]))) token += ascii_lower(sql[i++]);
      out.push_back(std::move(token));
    } else {
      out.emplace_back(1, c);
      ++i;
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t k = from; k < to; ++k) {
    if (k > from) out += kTokenGap;
    out += tokens[k];
  }
  return out;
}

std::unexpected<Error> not_library() { return fail(std::string(kNotLibraryText)); }

struct SchemaObject {
  std::string type;
  std::string name;  // lower-cased
  std::string normal;
};

Result<std::vector<SchemaObject>> schema_objects(Connection& db) {
  TRY(rows, fetch_rows(db, "SELECT type, name, sql FROM sqlite_master"));
  std::vector<SchemaObject> out;
  for (const auto& row : rows) {
    TRY(type, read_text(row, 0));
    TRY(name, read_text(row, 1));
    TRY(sql, read_opt_text(row, 2));
    name = ascii_lower(name);
    // SQLite's own tables (sequences, statistics) and the indexes it makes
    // for a table's keys, which the table's statement already describes.
    if (name.rfind("sqlite_", 0) == 0) continue;
    if (!sql) {
      if (type == "index") continue;
      return fail("a schema object without a statement");
    }
    out.push_back(SchemaObject{type, name, normal_schema_sql(*sql)});
  }
  return out;
}

// The objects of a library as this program makes it, keyed by type and
// name; read once from a library built in memory.
struct Reference {
  std::map<std::pair<std::string, std::string>, std::string> objects;
  std::set<std::string> tables;
  std::string error;
};

const Reference& reference() {
  static const Reference ref = [] {
    Reference r;
    auto fail = [&](const Error& e) {
      r.error = e.message;
      return r;
    };
    auto db = Connection::open(":memory:");
    if (!db) return fail(db.error());
    if (auto ok = init_schema(*db); !ok) return fail(ok.error());
    auto objects = schema_objects(*db);
    if (!objects) return fail(objects.error());
    for (auto& o : *objects) {
      if (o.type == "table") r.tables.insert(o.name);
      r.objects.emplace(std::make_pair(o.type, o.name), std::move(o.normal));
    }
    return r;
  }();
  return ref;
}

bool is_virtual(const std::string& normal) {
  std::string prefix = std::string("create") + kTokenGap + "virtual";
  return normal.rfind(prefix, 0) == 0;
}

}  // namespace

std::string normal_schema_sql(std::string_view sql) {
  std::vector<std::string> t = sql_tokens(sql);
  // "IF NOT EXISTS" right after the kind of object changes nothing stored.
  for (std::size_t k = 1; k + 2 < t.size() && k <= 4; ++k) {
    if (t[k] == "if" && t[k + 1] == "not" && t[k + 2] == "exists") {
      t.erase(t.begin() + static_cast<std::ptrdiff_t>(k), t.begin() + static_cast<std::ptrdiff_t>(k) + 3);
      break;
    }
  }
  bool table = t.size() > 2 && t[0] == "create" && t[1] == "table";
  auto open = std::find(t.begin(), t.end(), "(");
  if (!table || open == t.end()) return join(t, 0, t.size());

  // A table's columns and constraints are compared as a set: a column added
  // by an upgrade stands at the end, one made with the table in its place.
  std::size_t start = static_cast<std::size_t>(open - t.begin());
  std::vector<std::string> items;
  std::size_t depth = 0;
  std::size_t item_start = start + 1;
  std::size_t k = start;
  for (; k < t.size(); ++k) {
    if (t[k] == "(") {
      ++depth;
    } else if (t[k] == ")") {
      if (--depth == 0) break;
    } else if (t[k] == "," && depth == 1) {
      items.push_back(join(t, item_start, k));
      item_start = k + 1;
    }
  }
  std::size_t close = std::min(k, t.size());
  items.push_back(join(t, item_start, close));
  std::sort(items.begin(), items.end());
  std::string out = join(t, 0, start + 1);
  for (const auto& item : items) {
    out += kItemGap;
    out += item;
  }
  out += kItemGap;
  if (close < t.size()) out += join(t, close, t.size());
  return out;
}

Result<void> check_library_objects(Connection& db, std::int64_t version) {
  const Reference& ref = reference();
  if (!ref.error.empty()) return fail(ref.error);
  auto encoding = fetch_rows(db, "PRAGMA encoding");
  if (!encoding || encoding->empty()) return not_library();
  auto name = read_text(encoding->front(), 0);
  if (!name || *name != "UTF-8") return not_library();
  // Made by a program of the current version, perhaps one that did not yet
  // keep every index this one does: the upgrade adds those.
  if (version == kSchemaVersion) return check_library_structure(db, true);

  auto objects = schema_objects(db);
  if (!objects) return not_library();
  for (const auto& o : *objects) {
    if (o.type == "table") {
      if (!ref.tables.count(o.name)) return not_library();
      if (!is_virtual(o.normal)) continue;
    } else if (o.type != "trigger") {
      // Indexes are compared once the file is at the current version.
      if (o.type == "index") continue;
      return not_library();
    }
    // Triggers and virtual tables run code while the file is upgraded.
    auto own = ref.objects.find({o.type, o.name});
    if (own == ref.objects.end() || own->second != o.normal) return not_library();
  }
  return {};
}

Result<void> check_library_structure(Connection& db, bool indexes_may_be_missing) {
  const Reference& ref = reference();
  if (!ref.error.empty()) return fail(ref.error);
  auto objects = schema_objects(db);
  if (!objects) return not_library();
  std::set<std::pair<std::string, std::string>> present;
  for (const auto& o : *objects) {
    auto own = ref.objects.find({o.type, o.name});
    if (own == ref.objects.end() || own->second != o.normal) return not_library();
    present.insert(own->first);
  }
  for (const auto& [key, normal] : ref.objects) {
    if (present.count(key)) continue;
    if (!(indexes_may_be_missing && key.first == "index")) return not_library();
  }
  return {};
}

}  // namespace doskel::store
