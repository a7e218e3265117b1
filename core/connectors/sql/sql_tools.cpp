#include "core/connectors/sql/sql_tools.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>

#include "base/text/ascii.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::connectors {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::size_t kShownSqlChars = 1500;
constexpr std::size_t kShownParamChars = 300;

nlohmann::json sql_property(const char* type, std::string description) {
  return {{"type", type}, {"description", std::move(description)}};
}

// An extra property replaces a base one of its name.
nlohmann::json tool_schema(std::vector<std::pair<std::string, nlohmann::json>> base,
                           const nlohmann::json& extra, bool sql_required) {
  nlohmann::json properties = nlohmann::json::object();
  for (auto& [name, property] : base) properties[name] = std::move(property);
  if (extra.is_object())
    for (const auto& [name, property] : extra.items()) properties[name] = property;
  nlohmann::json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (sql_required) schema["required"] = nlohmann::json::array({"sql"});
  return schema;
}

// What escaping adds to a byte of a string: a backslash before a quote, a
// backslash and the short escapes, \u00XX for the other control bytes.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> extra{};
  for (int c = 0; c < 0x20; ++c) extra[c] = 5;
  for (const unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[c] = 1;
  return extra;
}();

std::size_t decimal_digits(std::uint64_t n) {
  std::size_t digits = 1;
  for (std::uint64_t bound = 10; n >= bound; bound *= 10) {
    ++digits;
    if (digits == 20) break;  // 10^19 is the last power of ten below 2^64
  }
  return digits;
}

// A real's compact text is never longer than this ("-1.7976931348623157e+308"
// has 24 characters).
constexpr std::uint64_t kMostRealChars = 32;

// Counts the reals of the rows not yet sized.
void size_result_reals(QueryResult& result) {
  const auto& rows = result.rows.get_ref<const ojson::array_t&>();
  for (std::size_t r = result.sized_rows; r < rows.size(); ++r)
    for (const auto& [key, value] : rows[r].items())
      if (value.is_number_float()) result.bytes += compact_json_size(value);
  result.sized_rows = rows.size();
  result.unsized_reals = 0;
}

void plan_row_keys(QueryResult& result, std::size_t count) {
  result.keys.clear();
  std::map<std::string, bool> taken;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string base = i < result.columns.size() ? result.columns[i] : "column" + std::to_string(i + 1);
    std::string key = base;
    for (std::size_t n = 2; taken.contains(key); ++n) key = base + "_" + std::to_string(n);
    taken.emplace(key, true);
    result.keys.push_back(std::move(key));
  }
  result.key_order.resize(count);
  std::iota(result.key_order.begin(), result.key_order.end(), std::size_t{0});
  std::sort(result.key_order.begin(), result.key_order.end(),
            [&](std::size_t a, std::size_t b) { return result.keys[a] < result.keys[b]; });
  result.key_count = count;
}

}  // namespace

std::vector<ConnectorTool> sql_tool_specs(const std::string& schema_tool, const std::string& query_tool,
                                          const std::string& execute_tool,
                                          const std::string& query_description,
                                          const std::string& execute_description,
                                          const nlohmann::json& extra) {
  const auto sql = [] { return sql_property("string", "One SQL statement."); };
  const auto params = [] {
    return sql_property(
        "array",
        "Values for the placeholders, in order. Numbers, strings, booleans or null. Always pass "
        "values here instead of building them into the SQL text.");
  };
  const auto limit =
      sql_property("integer", "Most rows to return. Default " + std::to_string(kSqlDefaultLimit) + ", max " +
                                  std::to_string(kSqlMaxLimit) + ".");
  return {
      {.input_schema = tool_schema({}, extra, false),
       .name = schema_tool,
       .title = "Read a database",
       .description = "List the tables and views of the database with their columns (name, type, nullable, "
                      "primary key). Use it to learn the structure before writing SQL.",
       .access = ToolAccess::Read},
      {.input_schema = tool_schema({{"sql", sql()}, {"params", params()}, {"limit", limit}}, extra, true),
       .name = query_tool,
       .title = "Read a database",
       .description = query_description,
       .access = ToolAccess::Read},
      {.input_schema = tool_schema({{"sql", sql()}, {"params", params()}}, extra, true),
       .name = execute_tool,
       .title = "Change a database",
       .description = execute_description,
       .access = ToolAccess::Change},
  };
}

std::string describe_sql_call(std::string_view label, std::string_view tool, const nlohmann::json& args) {
  if (tool.ends_with("_schema")) return "Read the structure of the " + std::string(label) + " database.";
  const char* verb = tool.ends_with("_execute") ? "Change" : "Read";
  std::string_view sql;
  if (args.is_object()) {
    const auto found = args.find("sql");
    if (found != args.end() && found->is_string()) sql = found->get_ref<const std::string&>();
  }
  std::string text = std::string(verb) + " the " + std::string(label) + " database:\n\n";
  if (utf8_length(sql) > kShownSqlChars) {
    text += utf8_prefix(sql, kShownSqlChars);
    text += "\n…";
  } else {
    text += sql;
  }
  if (args.is_object()) {
    const auto params = args.find("params");
    if (params != args.end() && params->is_array() && !params->empty()) {
      std::string values = params->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (utf8_length(values) > kShownParamChars)
        values = std::string(utf8_prefix(values, kShownParamChars)) + "…";
      text += "\n\nwith " + std::to_string(params->size()) + " value(s): " + values;
    }
  }
  return text;
}

Result<SqlArgs> parse_sql_args(const nlohmann::json& args) {
  const auto field = [&](const char* key) -> const nlohmann::json* {
    if (!args.is_object()) return nullptr;
    const auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
  };
  const nlohmann::json* sql = field("sql");
  if (!sql || !sql->is_string()) return fail("Missing string argument `sql`.");
  std::string_view text = trim_unicode_space(sql->get_ref<const std::string&>());
  while (!text.empty()) {
    const std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.size() != text.size()) {
      text = trimmed;
      continue;
    }
    if (text.back() != ';') break;
    text.remove_suffix(1);
  }
  if (text.empty()) return fail("`sql` is empty.");
  SqlArgs parsed;
  parsed.sql = std::string(text);
  if (const nlohmann::json* params = field("params"); params && !params->is_null()) {
    if (!params->is_array()) return fail("`params` must be an array.");
    parsed.params.assign(params->begin(), params->end());
  }
  if (const nlohmann::json* limit = field("limit")) {
    if (limit->is_number_unsigned())
      parsed.limit = std::clamp<std::uint64_t>(limit->get<std::uint64_t>(), 1, kSqlMaxLimit);
    else if (limit->is_number_integer() && limit->get<std::int64_t>() >= 0)
      parsed.limit =
          std::clamp<std::uint64_t>(static_cast<std::uint64_t>(limit->get<std::int64_t>()), 1, kSqlMaxLimit);
  }
  return parsed;
}

Result<void> check_query_keyword(std::string_view sql, std::span<const std::string_view> keywords) {
  std::string_view rest = sql;
  while (true) {
    rest = trim_unicode_space_start(rest);
    if (rest.size() < 2) break;
    if (rest.starts_with("--")) {
      const auto end = rest.find('\n');
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    } else if (rest.starts_with("/*")) {
      const auto end = rest.find("*/", 2);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    } else {
      break;
    }
  }
  // The leading word: letters only, so "select1" reads "select" and
  // "(SELECT 1)" reads nothing.
  std::string word;
  std::size_t at = 0;
  while (at < rest.size()) {
    const char c = rest[at];
    if (is_ascii(c)) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
      word += ascii_lower(c);
      ++at;
      continue;
    }
    std::size_t length = 1;
    while (at + length < rest.size() && (static_cast<unsigned char>(rest[at + length]) & 0xC0) == 0x80)
      ++length;
    const std::u32string decoded = utf8_decode_lossy(rest.substr(at, length));
    if (decoded.size() != 1 || decoded[0] < 0xAA || decoded[0] == 0xFFFD ||
        !is_unicode_alphabetic(decoded[0]))
      break;
    word.append(rest.substr(at, length));
    at += length;
  }
  for (const std::string_view keyword : keywords)
    if (word == keyword) return {};
  std::string list;
  for (const std::string_view keyword : keywords) {
    if (!list.empty()) list += ", ";
    list += ascii_upper(keyword);
  }
  return fail("`query` only runs reads (" + list + "). To change data or structure use `execute`.");
}

// Written out only for the kinds a database cell cannot be.
std::size_t compact_json_size(const ojson& value) {
  switch (value.type()) {
    case ojson::value_t::null:
      return 4;
    case ojson::value_t::boolean:
      return value.get<bool>() ? 4 : 5;
    case ojson::value_t::number_integer: {
      const std::int64_t n = value.get<std::int64_t>();
      const std::uint64_t magnitude =
          n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
      return decimal_digits(magnitude) + (n < 0 ? 1 : 0);
    }
    case ojson::value_t::number_unsigned:
      return decimal_digits(value.get<std::uint64_t>());
    case ojson::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) return 4;
      // The digits the serializer itself writes for a double.
      std::array<char, 64> digits{};
      const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), number);
      return static_cast<std::size_t>(end - digits.data());
    }
    case ojson::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      std::size_t size = 2 + text.size();
      for (const char c : text) size += kEscapeExtra[static_cast<unsigned char>(c)];
      return size;
    }
    default:
      return value.dump(-1, ' ', false, ojson::error_handler_t::replace).size();
  }
}

std::uint64_t counted_result_bytes(QueryResult& result) {
  if (result.unsized_reals > 0) size_result_reals(result);
  return result.bytes;
}

bool result_takes_row(QueryResult& result, std::size_t count) {
  // Past the cap only when the whole count is: the reals still to size are
  // counted once their longest text could take the count past it.
  if (result.rows.size() >= result.limit ||
      (result.bytes + result.unsized_reals * kMostRealChars > kSqlMaxResultBytes &&
       counted_result_bytes(result) > kSqlMaxResultBytes)) {
    result.truncated = true;
    return false;
  }
  if (result.key_count != count) plan_row_keys(result, count);
  return true;
}

bool push_result_row(QueryResult& result, std::vector<ojson>& values) {
  return push_result_row_of(result, values.size(), [&](std::size_t i) { return std::move(values[i]); });
}

ojson query_result_json(QueryResult&& result) {
  ojson columns = ojson::array();
  for (const std::string& name : result.columns) columns.push_back(name);
  ojson answer = ojson::object();
  const std::size_t row_count = result.rows.size();
  answer["columns"] = std::move(columns);
  if (result.origins && result.origins->size() == result.columns.size()) {
    ojson origins = ojson::array();
    for (const auto& origin : *result.origins) origins.push_back(origin ? ojson(*origin) : ojson(nullptr));
    answer["origins"] = std::move(origins);
  }
  answer["row_count"] = row_count;
  answer["rows"] = std::move(result.rows);
  answer["truncated"] = result.truncated;
  return answer;
}

ojson schema_rows_to_tables(const ojson& rows) {
  ojson tables = ojson::array();
  auto text_or = [](const ojson& row, const char* key) -> const ojson* {
    const auto found = row.find(key);
    return found != row.end() && found->is_string() ? &*found : nullptr;
  };
  auto value_or_null = [](const ojson& row, const char* key) {
    const auto found = row.find(key);
    return found != row.end() ? *found : ojson(nullptr);
  };
  for (const ojson& row : rows) {
    if (!row.is_object()) continue;
    const ojson* schema = text_or(row, "schema_name");
    const ojson* name = text_or(row, "table_name");
    const ojson table_name = name ? *name : ojson("");
    bool same = false;
    if (!tables.empty()) {
      const ojson& last = tables.back();
      same = last["name"] == table_name &&
             (schema ? last["schema"].is_string() && last["schema"] == *schema : !last["schema"].is_string());
    }
    if (!same) {
      const ojson* type = text_or(row, "table_type");
      ojson table = ojson::object();
      table["columns"] = ojson::array();
      table["name"] = table_name;
      table["schema"] = schema ? *schema : ojson(nullptr);
      table["type"] = type ? *type : ojson("TABLE");
      tables.push_back(std::move(table));
    }
    const ojson* nullable = text_or(row, "is_nullable");
    const ojson is_pk = value_or_null(row, "is_pk");
    ojson column = ojson::object();
    column["name"] = value_or_null(row, "column_name");
    column["nullable"] = nullable && *nullable == "YES";
    column["primary_key"] =
        (is_pk.is_boolean() && is_pk.get<bool>()) || (is_pk.is_number_integer() && is_pk == 1);
    column["type"] = value_or_null(row, "data_type");
    tables.back()["columns"].push_back(std::move(column));
  }
  ojson answer = ojson::object();
  answer["tables"] = std::move(tables);
  return answer;
}

ojson sorted_keys(ojson object) {
  if (!object.is_object()) return object;
  auto& fields = object.get_ref<ojson::object_t&>();
  std::vector<std::size_t> order(fields.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return (fields.begin() + static_cast<std::ptrdiff_t>(a))->first <
           (fields.begin() + static_cast<std::ptrdiff_t>(b))->first;
  });
  ojson sorted = ojson::object();
  auto& out = sorted.get_ref<ojson::object_t&>();
  out.reserve(fields.size());
  for (const std::size_t i : order) {
    auto& field = *(fields.begin() + static_cast<std::ptrdiff_t>(i));
    out.emplace_back(field.first, std::move(field.second));
  }
  return sorted;
}

}  // namespace doskel::core::connectors
