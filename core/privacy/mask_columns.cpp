/*
 * Decides which result columns are personal. build_privacy_schema works out a kind for each column
 * of a connection's schema ahead of time. classify_columns then looks at each result column: one
 * with a known origin is judged by its base column, any other by matching its name against the
 * tables the query mentions. In both cases the allow list comes first, and the values are looked
 * at only when names say nothing.
 */
#include "core/privacy/mask_columns.hpp"

#include <functional>

#include "base/text/case.hpp"
#include "core/privacy/column_kind.hpp"
#include "core/privacy/sql_words.hpp"

namespace doskel::core::privacy {
namespace {

using ojson = nlohmann::ordered_json;

// The tries run in order and stop at the first kind found, so their order is their precedence, and
// the costlier look at the values is skipped when a name already settles it.
std::optional<PrivacyKind> first_of(
    std::initializer_list<std::function<std::optional<PrivacyKind>()>> tries) {
  for (const auto& attempt : tries)
    if (auto kind = attempt()) return kind;
  return std::nullopt;
}

// One string in any row is enough; rows that are not objects are passed over.
bool holds_string(const nlohmann::json& rows, const std::string& column) {
  if (!rows.is_array()) return false;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto value = row.find(column);
    if (value != row.end() && value->is_string()) return true;
  }
  return false;
}

}  // namespace

// mark_schema walks this result by index beside the same JSON, so the rules for what is skipped
// here are shared with it and must change in both places.
PrivacySchema build_privacy_schema(const ojson& schema_result, const PrivacySettings& settings) {
  PrivacySchema schema;
  if (!schema_result.is_object()) return schema;
  const auto tables = schema_result.find("tables");
  if (tables == schema_result.end() || !tables->is_array()) return schema;
  for (const ojson& table : *tables) {
    if (!table.is_object()) continue;
    PrivacySchemaTable built;
    if (const auto name = table.find("name"); name != table.end() && name->is_string())
      built.name = unicode_lower_lossy(name->get_ref<const std::string&>());
    // The label may carry the owner, as in "public.customers", and is used only to find column
    // kinds. The stored name stays "customers", which is what is looked for in the query and the
    // lists.
    std::string label = built.name;
    if (const auto owner = table.find("schema");
        owner != table.end() && owner->is_string() && !owner->get_ref<const std::string&>().empty())
      label = unicode_lower_lossy(owner->get_ref<const std::string&>()) + "." + built.name;
    if (const auto columns = table.find("columns"); columns != table.end() && columns->is_array()) {
      for (const ojson& column : *columns) {
        if (!column.is_object()) continue;
        const auto name = column.find("name");
        if (name == column.end() || !name->is_string()) continue;
        const std::string lowered = unicode_lower_lossy(name->get_ref<const std::string&>());
        built.columns.push_back({lowered, column_name_kind(settings, label, lowered)});
      }
    }
    // Kept even without a name or columns, so that positions still match the JSON tables.
    schema.tables.push_back(std::move(built));
  }
  return schema;
}

std::vector<std::optional<PrivacyKind>> classify_columns(const std::vector<std::string>& names,
                                                         const std::vector<ColumnOrigin>& origins,
                                                         const nlohmann::json& rows, std::string_view sql,
                                                         const PrivacySchema& schema,
                                                         const PrivacySettings& settings) {
  // Pointers into the caller's schema, which must not change while they are in use. Tables without
  // a name can't be found in a query.
  std::vector<const PrivacySchemaTable*> referenced;
  for (const auto& table : schema.tables)
    if (!table.name.empty() && sql_mentions_word(sql, table.name)) referenced.push_back(&table);
  // If the query names no known table, or there is no query text, every table counts, so that a
  // personal column is not missed.
  if (referenced.empty())
    for (const auto& table : schema.tables) referenced.push_back(&table);

  // Set when the query mentions a personal column of these tables anywhere, not just among its
  // outputs.
  bool touches_personal = false;
  for (const auto* table : referenced)
    for (const auto& column : table->columns)
      if (column.kind && sql_mentions_word(sql, column.name)) touches_personal = true;

  std::vector<std::optional<PrivacyKind>> kinds;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Origins may be empty, so the index is checked for each column.
    const ColumnOrigin origin = i < origins.size() ? origins[i] : std::nullopt;
    if (origin) {
      // Named references, not a structured binding: lambdas below use them.
      const auto& table = origin->first;
      const auto& column = origin->second;
      // The allow list is asked about the base column and the output name, and wins over
      // everything below, the values included.
      if (name_listed(settings.allow, table, column) || name_listed(settings.allow, table, name)) {
        kinds.push_back(std::nullopt);
        continue;
      }
      // The base column goes first: for "SELECT email AS contact", email is tried before contact,
      // so an alias can't hide a personal column.
      kinds.push_back(first_of({[&] { return column_name_kind(settings, table, column); },
                                [&] { return column_name_kind(settings, table, name); },
                                [&] { return column_kind_from_values(rows, name); }}));
      continue;
    }
    const std::string lowered = unicode_lower_lossy(name);
    std::vector<const PrivacySchemaColumn*> matching;
    // Without an origin, an allow entry counts if it fits the bare name or the name in any of the
    // referenced tables.
    bool allowed = name_listed(settings.allow, std::nullopt, name);
    for (const auto* table : referenced) {
      if (name_listed(settings.allow, table->name, name)) allowed = true;
      for (const auto& column : table->columns)
        if (column.name == lowered) matching.push_back(&column);
    }
    if (allowed) {
      kinds.push_back(std::nullopt);
      continue;
    }
    // Schema columns of the same name come first, then the name itself, then the values. The last
    // try catches computed text: if full_name is personal, "upper(full_name) AS who" gives strings
    // and is marked Value, while "length(full_name) AS size" gives only numbers and is not.
    kinds.push_back(first_of({[&]() -> std::optional<PrivacyKind> {
                                for (const auto* column : matching)
                                  if (column->kind) return column->kind;
                                return std::nullopt;
                              },
                              [&] { return column_name_kind(settings, std::nullopt, name); },
                              [&] { return column_kind_from_values(rows, name); },
                              [&]() -> std::optional<PrivacyKind> {
                                // A computed column over personal columns, such as an expression or an alias.
                                if (matching.empty() && touches_personal && holds_string(rows, name))
                                  return PrivacyKind::Value;
                                return std::nullopt;
                              }}));
  }
  return kinds;
}

}  // namespace doskel::core::privacy
