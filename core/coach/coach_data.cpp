/*
 * Turns the coach's TOML files into rules and texts per language, and finds rules by id. Reader
 * does the typed access, the read functions build one entry each, and the first error travels up
 * unchanged with its file and place. load_coach_data takes the files through a lookup function,
 * while coach_data runs it once on `coach_file` and shares the result for the rest of the process.
 */
#include "core/coach/coach_data.hpp"

#include <cstdlib>

#include "base/text/toml.hpp"
#include "base/error.hpp"
#include "base/diagnostics.hpp"
#include "core/coach/coach_files.hpp"

namespace doskel::core {

namespace {

// Reads typed values out of the coach's TOML, every error prefixed with the
// file's name and the place in it.
class Reader {
 public:
  explicit Reader(std::string_view file_name) : file_(file_name) {}

  // The unexpected value converts to any Result, so one helper serves all the readers. An empty
  // `where` means the top level: "coach/rules.toml: max_words is missing".
  std::unexpected<Error> error(const std::string& where, const std::string& what) const {
    return fail(file_ + ": " + (where.empty() ? "" : where + ": ") + what);
  }

  // Catches the parser's exception here so that callers deal only with Result.
  Result<toml::table> parse(std::string_view text) const {
    try {
      return toml::parse(text, file_);
    } catch (const toml::parse_error& e) {
      return fail(file_ + ": " + std::string(e.description()) + " (line " +
                  std::to_string(e.source().begin.line) + ")");
    }
  }

  // An absent key is a success holding no number, which leaves it to the caller whether the key is
  // required. Negative numbers, fractions and quoted numbers are errors.
  Result<std::optional<std::uint64_t>> count(const toml::table& table, std::string_view key,
                                             const std::string& where) const {
    const toml::node* node = table.get(key);
    if (!node) return std::optional<std::uint64_t>();
    const auto* value = node->as_integer();
    if (!value || value->get() < 0) return error(where, std::string(key) + " is not an unsigned integer");
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value->get()));
  }

  Result<std::string> text(const toml::table& table, std::string_view key, const std::string& where) const {
    const toml::node* node = table.get(key);
    if (!node) return error(where, std::string(key) + " is missing");
    const auto* value = node->as_string();
    if (!value) return error(where, std::string(key) + " is not a text");
    return value->get();
  }

  // An empty list is accepted, but a single item that is not a text rejects the whole list.
  Result<std::vector<std::string>> texts(const toml::node& node, std::string_view key,
                                         const std::string& where) const {
    const auto* array = node.as_array();
    if (!array) return error(where, std::string(key) + " is not a list of texts");
    std::vector<std::string> out;
    for (const toml::node& item : *array) {
      const auto* value = item.as_string();
      if (!value) return error(where, std::string(key) + " is not a list of texts");
      out.push_back(value->get());
    }
    return out;
  }

  // With `required` false, an absent key and an empty list give the same result.
  Result<std::vector<std::string>> texts(const toml::table& table, std::string_view key, bool required,
                                         const std::string& where) const {
    const toml::node* node = table.get(key);
    if (!node) {
      if (required) return error(where, std::string(key) + " is missing");
      return std::vector<std::string>();
    }
    return texts(*node, key, where);
  }

  // An array of tables; none when absent.
  Result<const toml::array*> tables(const toml::table& table, std::string_view key,
                                    const std::string& where) const {
    const toml::node* node = table.get(key);
    // A null pointer inside a successful result means absent, so callers check twice. Otherwise
    // the pointer borrows from `table`, which must stay alive while it is used.
    if (!node) return static_cast<const toml::array*>(nullptr);
    const auto* array = node->as_array();
    // This check is what lets callers dereference as_table() on each element without a test.
    if (!array || !array->is_array_of_tables())
      return error(where, std::string(key) + " is not a list of tables");
    return array;
  }

 private:
  // Prefixes the messages and also serves as the source name for the parser.
  std::string file_;
};

Result<QuestionDef> read_question(const Reader& reader, const toml::table& table, const std::string& where) {
  QuestionDef question;
  auto id = reader.text(table, "id", where);
  if (!id) return std::unexpected(id.error());
  question.id = std::move(*id);
  // Once the id is known, errors name the question by it; a missing id can only be reported
  // against the rule.
  const std::string at = where + ", question " + question.id;
  auto options = reader.texts(table, "options", true, at);
  if (!options) return std::unexpected(options.error());
  question.options = std::move(*options);
  auto after = reader.texts(table, "after", false, at);
  if (!after) return std::unexpected(after.error());
  question.after = std::move(*after);
  // An absent key leaves the default of QuestionDef in place.
  if (const toml::node* multi = table.get("multi")) {
    const auto* value = multi->as_boolean();
    if (!value) return reader.error(at, "multi is not true or false");
    question.multi = value->get();
  }
  return question;
}

Result<RuleDef> read_rule(const Reader& reader, const toml::table& table, std::size_t index) {
  RuleDef rule;
  // The position, counted from 1, names the rule only until its id has been read.
  const std::string where = "rule " + std::to_string(index + 1);
  auto id = reader.text(table, "id", where);
  if (!id) return std::unexpected(id.error());
  rule.id = std::move(*id);
  const std::string at = "rule " + rule.id;
  auto max_words = reader.count(table, "max_words", at);
  if (!max_words) return std::unexpected(max_words.error());
  // Remains empty when the rule sets no limit, unlike the file's own max_words, which
  // parse_coach_rules requires.
  rule.max_words = *max_words;
  auto questions = reader.tables(table, "question", at);
  if (!questions) return std::unexpected(questions.error());
  if (*questions) {
    for (const toml::node& node : **questions) {
      auto question = read_question(reader, *node.as_table(), at);
      if (!question) return std::unexpected(question.error());
      rule.questions.push_back(std::move(*question));
    }
  }
  return rule;
}

// "patterns" is the one key that holds a list; every other key must be a text and is stored under
// its own name, so no list of known keys is checked here.
Result<RuleTexts> read_rule_texts(const Reader& reader, const toml::table& table, const std::string& name) {
  RuleTexts texts;
  for (const auto& [key, node] : table) {
    const std::string_view k = key.str();
    if (k == "patterns") {
      auto patterns = reader.texts(node, k, name);
      if (!patterns) return std::unexpected(patterns.error());
      // Parsed before the list is moved away below, which leaves pattern_parts with one entry per
      // pattern in the same order.
      for (const auto& pattern : *patterns) texts.pattern_parts.push_back(parse_coach_pattern(pattern));
      texts.patterns = std::move(*patterns);
      continue;
    }
    const auto* value = node.as_string();
    if (!value) return reader.error(name, std::string(k) + " is not a text");
    texts.texts.emplace(std::string(k), value->get());
  }
  return texts;
}

}  // namespace

Result<RuleFile> parse_coach_rules(std::string_view text, std::string_view file_name) {
  const Reader reader(file_name);
  auto root = reader.parse(text);
  if (!root) return std::unexpected(root.error());
  RuleFile file;
  auto max_words = reader.count(*root, "max_words", "");
  if (!max_words) return std::unexpected(max_words.error());
  // Two layers are unwrapped: the Result for a wrong type, then the optional for an absent key.
  if (!*max_words) return reader.error("", "max_words is missing");
  file.max_words = **max_words;
  auto rules = reader.tables(*root, "rule", "");
  if (!rules) return std::unexpected(rules.error());
  if (!*rules) return reader.error("", "rule is missing");
  std::size_t index = 0;
  for (const toml::node& node : **rules) {
    auto rule = read_rule(reader, *node.as_table(), index++);
    if (!rule) return std::unexpected(rule.error());
    file.rules.push_back(std::move(*rule));
  }
  return file;
}

Result<LanguageTexts> parse_coach_language(std::string_view text, std::string_view file_name) {
  const Reader reader(file_name);
  auto root = reader.parse(text);
  if (!root) return std::unexpected(root.error());
  LanguageTexts language;
  for (const auto& [key, node] : *root) {
    const std::string name(key.str());
    const auto* table = node.as_table();
    // Each top-level key names a group of texts, so a loose value at the top is an error.
    if (!table) return reader.error("", name + " is not a table");
    auto texts = read_rule_texts(reader, *table, name);
    if (!texts) return std::unexpected(texts.error());
    language.emplace(name, std::move(*texts));
  }
  return language;
}

// The lookup receives bare names such as "rules.toml"; the "coach/" prefix appears only in
// messages. Loading stops at the first missing or faulty file.
Result<CoachData> load_coach_data(const CoachFileLookup& file) {
  CoachData data;
  const auto rules_text = file("rules.toml");
  if (!rules_text) return fail("coach/rules.toml: the file is missing");
  auto rules = parse_coach_rules(*rules_text, "coach/rules.toml");
  if (!rules) return std::unexpected(rules.error());
  data.rules = std::move(*rules);
  // Each listed language must have its file, with no fallback to another language.
  for (std::string_view code : kCoachLanguages) {
    const std::string name = std::string(code) + ".toml";
    const auto text = file(name);
    if (!text) return fail("coach/" + name + ": the file is missing");
    auto language = parse_coach_language(*text, "coach/" + name);
    if (!language) return std::unexpected(language.error());
    data.languages.emplace(std::string(code), std::move(*language));
  }
  return data;
}

// The static is initialised on the first call, once even when several threads arrive together. A
// load failure is logged and ends the process, because the function returns a reference and has no
// way to report an error.
const CoachData& coach_data() {
  static const CoachData data = [] {
    auto loaded = load_coach_data(coach_file);
    if (!loaded) {
      log_line(loaded.error().message);
      std::abort();
    }
    return std::move(*loaded);
  }();
  return data;
}

// Searches in file order, so the first rule wins if an id occurs twice. The pointer borrows from
// `data`; null means no such rule.
const RuleDef* find_coach_rule(const CoachData& data, std::string_view id) {
  for (const auto& rule : data.rules.rules)
    if (rule.id == id) return &rule;
  return nullptr;
}

// May trigger the first load through coach_data, including its abort on failure.
const RuleDef* find_coach_rule(std::string_view id) { return find_coach_rule(coach_data(), id); }

}  // namespace doskel::core
