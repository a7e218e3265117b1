/*
 * Turns a database tool's result into what the model may read. privacy_mask_result takes "origins"
 * out, returns the rest untouched when the mode is off, and sends a schema tool's result to
 * mark_schema. For other results it finds the column names and gets one kind, or none, per column
 * from classify_columns; names and kinds then run side by side by index. pseudonymize uses them to
 * rewrite cells in place, while keep_private builds a new object from whole group rows or
 * per-column figures. The schemas these calls need are cached in the slot, under a key that also
 * holds the protect and allow lists.
 */
#include "core/privacy/mask.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>

#include "base/diagnostics.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "core/privacy/column_kind.hpp"
#include "core/privacy/mask_columns.hpp"
#include "core/privacy/sql_words.hpp"

namespace doskel::core::privacy {
namespace {

using ojson = nlohmann::ordered_json;
using Kinds = std::vector<std::optional<PrivacyKind>>;

constexpr auto kSchemaLife = std::chrono::seconds(600);

// The cache may carry its own clock; without one, the steady clock is used, which does not jump
// when the system time is changed, so an entry's age stays right.
SchemaCache::TimePoint now(const SchemaCache& cache) {
  return cache.clock ? cache.clock() : std::chrono::steady_clock::now();
}

std::string joined(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& entry : list) text += (text.empty() ? "" : ";") + entry;
  return text;
}

// Empty text stands for a missing key, a value that is not a string and params that are not an
// object, so callers need no checks of their own.
std::string param_text(const nlohmann::json& params, const char* key) {
  if (!params.is_object()) return {};
  const auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

// Replaces an entry already under the key, and its age starts again from now.
void store_schema(PrivacySlot& slot, const std::string& key, std::shared_ptr<const PrivacySchema> schema) {
  slot.schemas.entries[key] = {now(slot.schemas), std::move(schema)};
}

// The schema tool's own result: every personal column is marked for the
// model, and the schema is kept for later calls.
ojson mark_schema(PrivacySlot& slot, const std::string& key, const PrivacySettings& settings, ojson result) {
  // Built before the loop below adds anything to the result. The built tables and columns are then
  // walked by index next to the JSON ones.
  auto schema = std::make_shared<PrivacySchema>(build_privacy_schema(result, settings));
  const bool private_mode = settings.mode == PrivacyMode::Private;
  std::size_t at = 0;
  if (auto tables = result.find("tables"); tables != result.end() && tables->is_array()) {
    for (ojson& table : *tables) {
      if (!table.is_object()) continue;
      // The counter moves for each table that is an object, even one without columns, because
      // build_privacy_schema keeps those too. Both functions must skip the same entries: if one
      // skipped more, the marks would land on the wrong table.
      const PrivacySchemaTable& built = schema->tables[at++];
      auto columns = table.find("columns");
      if (columns == table.end() || !columns->is_array()) continue;
      std::size_t column_at = 0;
      for (ojson& column : *columns) {
        if (!column.is_object()) continue;
        const auto name = column.find("name");
        if (name == column.end() || !name->is_string()) continue;
        // Counts only columns with a string name, again as build_privacy_schema does. With columns
        // {"name": "id"}, 7, {"name": "email"}, the email column has index 1, not 2.
        const auto kind = built.columns[column_at++].kind;
        if (kind)
          column["privacy"] =
              private_mode ? std::string("personal data") : std::string(privacy_kind_label(*kind));
      }
    }
  }
  // The limit of 5 is written out in this text, while summarize and keep_private take it from
  // kPrivateGroupMinimum, so the two have to change together.
  result["privacy"] =
      private_mode
          ? "Private mode: query results come back as a summary of each column, never as rows. Aggregates "
            "(GROUP BY) without personal columns and with COUNT(*) AS n come back as rows, leaving out "
            "groups "
            "with n < 5."
          : "Columns marked `privacy` come back as placeholders like [name-1a2b3c4d] (or generalized, or "
            "withheld). A placeholder stands for one real value: pass it in `params` to match it exactly.";
  // Stored under the same key that later queries on this connection look up, which spares them a
  // schema of their own while the entry lives.
  store_schema(slot, key, std::move(schema));
  return result;
}

// A "columns" array decides even when it is empty. Without one, the names are the keys of the
// first row in their own order, so a result with neither columns nor rows has no names.
std::vector<std::string> column_names(const ojson& result) {
  std::vector<std::string> names;
  if (const auto columns = result.find("columns"); columns != result.end() && columns->is_array()) {
    for (const ojson& column : *columns)
      if (column.is_string()) names.push_back(column.get<std::string>());
    return names;
  }
  if (const auto rows = result.find("rows");
      rows != result.end() && rows->is_array() && !rows->empty() && rows->front().is_object())
    for (const auto& [name, value] : rows->front().items()) names.push_back(name);
  return names;
}

std::vector<ColumnOrigin> column_origins(const ojson& origins, std::size_t columns) {
  std::vector<ColumnOrigin> out;
  // Origins are matched to columns by position, so a list of another length is dropped whole
  // instead of being paired with the wrong columns. classify_columns then goes by the query and
  // the schema.
  if (!origins.is_array() || origins.size() != columns) return out;
  for (const ojson& origin : origins) {
    // An entry that can't be read still takes its place as none, which keeps the later ones
    // aligned.
    if (!origin.is_string()) {
      out.push_back(std::nullopt);
      continue;
    }
    const std::string& text = origin.get_ref<const std::string&>();
    // Cut at the first dot: "customers.email" gives (customers, email).
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos)
      out.push_back(std::nullopt);
    else
      out.push_back(std::pair{text.substr(0, dot), text.substr(dot + 1)});
  }
  return out;
}

// A string's characters or a number's JSON text; none for other values.
std::optional<std::string> value_text(const ojson& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

// Postal "75011" becomes "750*", and birth "1984-03-12" becomes "1984". A value that does not fit
// its rule falls through to a placeholder: "12/03/1984" starts with "12/0", which is not four
// digits, and a boolean has no text to shorten. The cases must agree with privacy_kind_label,
// which tells the model what was done.
ojson masked_value(PrivacyStore& store, PrivacyKind kind, const ojson& value) {
  const nlohmann::json plain(value);
  switch (kind) {
    case PrivacyKind::Postal:
      if (const auto text = value_text(value)) return std::string(utf8_prefix(*text, 3)) + "*";
      break;
    case PrivacyKind::Birth:
      if (const auto text = value_text(value); text && text->size() >= 4) {
        const std::string year = text->substr(0, 4);
        if (std::ranges::all_of(year, [](char c) { return c >= '0' && c <= '9'; })) return year;
      }
      break;
    case PrivacyKind::Text:
      return "[withheld]";
    default:
      break;
  }
  return privacy_make_placeholder(store, kind, plain);
}

// Needs one entry in kinds for each name. The store is opened first, even when no column turns out
// to be personal, and a failure there ends the call with an error, so no unmasked rows are
// returned in its place.
Result<ojson> pseudonymize(PrivacySlot& slot, const VaultSealFn& vault_seal, const VaultSealFn& vault_unseal,
                           const std::vector<std::string>& names, const Kinds& kinds, ojson result) {
  if (auto opened = privacy_store_ensure_open(slot, vault_seal, vault_unseal); !opened)
    return fail("Privacy is on, but its placeholders can't be opened (" + opened.error().message +
                "). Unlock the vault with /security, or turn privacy off in /connectors.");
  PrivacyStore& store = *slot.store;
  // The result's JSON keeps insertion order, so going through a sorted map gives the "privacy"
  // member a fixed order whatever the order of the columns.
  std::map<std::string, std::string> marked;  // byte order of the names
  for (std::size_t i = 0; i < names.size(); ++i)
    if (kinds[i]) marked[names[i]] = std::string(privacy_kind_label(*kinds[i]));
  if (!marked.empty()) {
    if (auto rows = result.find("rows"); rows != result.end() && rows->is_array()) {
      for (ojson& row : *rows) {
        if (!row.is_object()) continue;
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (!kinds[i]) continue;
          auto value = row.find(names[i]);
          // Null stays null, so the model can still tell a missing value from a masked one.
          if (value == row.end() || value->is_null()) continue;
          *value = masked_value(store, *kinds[i], *value);
        }
      }
    }
    ojson privacy = ojson::object();
    for (const auto& [name, label] : marked) privacy[name] = label;
    result["privacy"] = std::move(privacy);
  }
  // New placeholders are made in the store first and saved here in one go. A failed save is only
  // logged, and the masked result is returned all the same.
  if (auto saved = privacy_save_tokens(store); !saved)
    log_line_as_written("Doskel: could not save privacy placeholders: " + saved.error().message);
  return result;
}

// Null has no case of its own: summarize leaves nulls out before it asks, and "json" is left for
// arrays and objects.
std::string json_type(const ojson& value) {
  if (value.is_boolean()) return "boolean";
  if (value.is_string()) return "text";
  if (value.is_number()) return "number";
  return "json";
}

// Treats a missing member, a null and a row that is not an object alike. The pointer leads into
// the row, so it must not outlive it.
const ojson* cell(const ojson& row, const std::string& name) {
  if (!row.is_object()) return nullptr;
  const auto value = row.find(name);
  if (value == row.end() || value->is_null()) return nullptr;
  return &*value;
}

// Gives figures only, no cell values. For "a", "a" and null, a column gets type text, nulls 1 and
// distinct 1.
void summarize(ojson& out, const std::vector<std::string>& names, const Kinds& kinds, const ojson& rows) {
  out["row_count"] = rows.size();
  out["rows_withheld"] = rows.size();
  ojson columns = ojson::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Stays "null" when the column has no value in any row.
    std::string type = "null";
    std::size_t nulls = 0;
    std::set<std::string> distinct;
    for (const ojson& row : rows) {
      const ojson* value = cell(row, names[i]);
      if (!value) {
        ++nulls;
        continue;
      }
      // The first value that is not null settles the type, even if later rows hold another one.
      if (type == "null") type = json_type(*value);
      // Values are compared by their JSON text, so the number 1 and the string "1" count as two.
      distinct.insert(value->dump());
    }
    columns.push_back({{"name", names[i]},
                       {"type", type},
                       {"nulls", nulls},
                       {"distinct", distinct.size()},
                       {"personal", kinds[i].has_value()}});
  }
  out["columns"] = std::move(columns);
  out["privacy"] =
      "Private mode: rows are not shown to you. Build the app so it runs this query itself and shows "
      "the data to the user, or ask for an aggregate with COUNT(*) AS n and no personal columns "
      "(groups with n < " +
      std::to_string(kPrivateGroupMinimum) + " are left out).";
}

// The column named "n" (or "N") of an aggregate that outputs nothing
// personal; none when the rows must be summarized instead.
std::optional<std::string> group_size_column(const std::vector<std::string>& names, const Kinds& kinds,
                                             std::string_view sql) {
  // Only asks whether one of these words occurs in the query; it does not parse the SQL. "SELECT
  // city, COUNT(*) AS n FROM orders GROUP BY city" passes, and gives "n" if city has no kind.
  bool aggregate = false;
  for (std::string_view word : {"group", "count", "sum", "avg", "min", "max", "total"})
    if (sql_mentions_word(sql, word)) {
      aggregate = true;
      break;
    }
  if (!aggregate || names.empty()) return std::nullopt;
  // One personal column is enough to turn the whole result into a summary.
  if (std::ranges::any_of(kinds, [](const auto& kind) { return kind.has_value(); })) return std::nullopt;
  for (const std::string& name : names)
    if (name == "n" || name == "N") return name;
  return std::nullopt;
}

// Starts from an empty object and copies by name, so a member that is not handled here does not
// reach the model.
ojson keep_private(const ojson& result, const std::vector<std::string>& names, const Kinds& kinds,
                   std::string_view sql) {
  ojson out = ojson::object();
  for (const char* key : {"rows_affected", "last_insert_rowid", "truncated"})
    if (const auto found = result.find(key); found != result.end()) out[key] = *found;
  const auto rows_member = result.find("rows");
  // A statement that returns no rows ends here, with just its counters.
  if (rows_member == result.end()) return out;
  const ojson rows = rows_member->is_array() ? *rows_member : ojson::array();
  const auto size_column = group_size_column(names, kinds, sql);
  if (!size_column) {
    summarize(out, names, kinds, rows);
    return out;
  }
  ojson kept = ojson::array();
  std::size_t withheld = 0;
  for (const ojson& row : rows) {
    const ojson* n = cell(row, *size_column);
    // A group whose size is missing, null or not a number can't be shown to be large enough, so it
    // is withheld like a small one. With n of 4, 5 and "12" as a string, only the row with 5 is
    // kept.
    if (n && n->is_number() && n->get<double>() >= kPrivateGroupMinimum)
      kept.push_back(row);
    else
      ++withheld;
  }
  out["columns"] = names;
  // Counts the kept groups only; the others are reported in "groups_withheld".
  out["row_count"] = kept.size();
  out["rows"] = std::move(kept);
  if (withheld > 0) {
    out["groups_withheld"] = withheld;
    out["privacy"] = std::to_string(withheld) + " group(s) with n < " + std::to_string(kPrivateGroupMinimum) +
                     " left out.";
  }
  return out;
}

}  // namespace

// mark_schema and pseudonymize both use these labels, so a kind that masked_value treats in a new
// way needs its own case here too.
std::string_view privacy_kind_label(PrivacyKind kind) {
  switch (kind) {
    case PrivacyKind::Postal:
      return "generalized: first 3 characters";
    case PrivacyKind::Birth:
      return "generalized: year only";
    case PrivacyKind::Text:
      return "withheld";
    default:
      return "placeholder";
  }
}

std::string schema_cache_key(std::string_view connector_id, const nlohmann::json& params,
                             const PrivacySettings& settings) {
  // Trimmed and lower-cased, so " Main " and "main" share one entry. The database name is used as
  // it is.
  const std::string connection = unicode_lower_lossy(trim_unicode_space(param_text(params, "connection")));
  std::string key(connector_id);
  // The lists belong in the key because the cached schema already holds the kinds worked out from
  // them; after a change to a list, the old entry is no longer found.
  for (const std::string& part :
       {param_text(params, "database"), connection, joined(settings.protect), joined(settings.allow)}) {
    // The separator keeps neighbouring parts apart: without it, "ab" and "c" would give the same
    // key as "a" and "bc". It is added for empty parts as well.
    key.push_back('\0');
    key += part;
  }
  return key;
}

std::shared_ptr<const PrivacySchema> schema_cache_get(PrivacySlot& slot, const std::string& key) {
  const auto found = slot.schemas.entries.find(key);
  if (found == slot.schemas.entries.end()) return nullptr;
  // An old entry is passed over but not removed; the next store_schema under the key replaces it.
  if (now(slot.schemas) - found->second.stored > kSchemaLife) return nullptr;
  return found->second.schema;
}

Result<ojson> privacy_mask_result(PrivacySlot& slot, const VaultSealFn& vault_seal,
                                  const VaultSealFn& vault_unseal, std::string_view connector_id,
                                  std::string_view tool, const nlohmann::json& params,
                                  const PrivacySettings& settings, const ojson* schema_result, ojson result) {
  // Taken out before the mode is looked at, so that "origins" is gone from the result even when
  // privacy is off.
  ojson origins;
  if (result.is_object()) {
    if (const auto found = result.find("origins"); found != result.end()) {
      origins = std::move(*found);
      result.erase("origins");
    }
  }
  if (settings.mode == PrivacyMode::Off || !result.is_object()) return result;

  const std::string key = schema_cache_key(connector_id, params, settings);
  if (ends_with(tool, "_schema")) return mark_schema(slot, key, settings, std::move(result));

  const std::string sql = param_text(params, "sql");
  std::shared_ptr<const PrivacySchema> schema = schema_cache_get(slot, key);
  // Without a schema from the caller, an empty one is stored, and columns are then judged by their
  // origins, names and values alone. Later calls find that entry until it ages out or is replaced.
  if (!schema) {
    schema = std::make_shared<PrivacySchema>(schema_result ? build_privacy_schema(*schema_result, settings)
                                                           : PrivacySchema{});
    store_schema(slot, key, schema);
  }
  // A statement that changes tables makes the cached schema stale, so the next call must start
  // from a new one. The local pointer keeps this schema alive for the classification below.
  if (ends_with(tool, "_execute") &&
      std::ranges::any_of(std::array<std::string_view, 4>{"create", "alter", "drop", "rename"},
                          [&](std::string_view word) { return sql_mentions_word(sql, word); }))
    slot.schemas.entries.erase(key);

  const std::vector<std::string> names = column_names(result);
  const std::vector<ColumnOrigin> column_from = column_origins(origins, names.size());
  const auto rows = result.find("rows");
  // classify_columns takes the unordered JSON type, hence the copy. It is null when there are no
  // rows, which the checks on values must accept.
  const nlohmann::json plain_rows = rows != result.end() ? nlohmann::json(*rows) : nlohmann::json();
  const Kinds kinds = classify_columns(names, column_from, plain_rows, sql, *schema, settings);

  if (settings.mode == PrivacyMode::Pseudonymize)
    return pseudonymize(slot, vault_seal, vault_unseal, names, kinds, std::move(result));
  return keep_private(result, names, kinds, sql);
}

}  // namespace doskel::core::privacy
