#include "core/prompts/recipes.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/text/toml.hpp"
#include "base/error.hpp"
#include "base/diagnostics.hpp"
#include "embedded/prompt_texts.hpp"

namespace doskel::core::prompts {
namespace {

constexpr std::string_view kRecipesFile = "recipes.toml";

Result<std::string> required_text(const toml::table& table, std::string_view key, std::string_view where) {
  const toml::node* node = table.get(key);
  if (!node) return fail(std::string(where) + ": the key \"" + std::string(key) + "\" is missing");
  const auto value = node->value<std::string>();
  if (!value) return fail(std::string(where) + ": \"" + std::string(key) + "\" must be a text");
  return *value;
}

Result<Recipe> read_recipe(const toml::table& table, std::string_view where) {
  Recipe recipe;
  auto id = required_text(table, "id", where);
  if (!id) return std::unexpected(id.error());
  recipe.id = std::move(*id);
  auto name = required_text(table, "name", where);
  if (!name) return std::unexpected(name.error());
  recipe.name = std::move(*name);
  const toml::array* blocks = table.get_as<toml::array>("blocks");
  if (!blocks) return fail(std::string(where) + ": the key \"blocks\" is missing or not an array");
  for (const toml::node& item : *blocks) {
    const auto block = item.value<std::string>();
    if (!block) return fail(std::string(where) + ": every item of \"blocks\" must be a text");
    recipe.blocks.push_back(*block);
  }
  return recipe;
}

Recipes load_builtin_recipes() {
  for (const auto& file : embedded::embedded_texts()) {
    if (file.name != kRecipesFile) continue;
    auto recipes = parse_recipes(file.text, kRecipesFile);
    if (recipes) return std::move(*recipes);
    log_line("built-in prompts unreadable: " + recipes.error().message);
    std::abort();
  }
  log_line(std::string("built-in prompts missing: ") + std::string(kRecipesFile));
  std::abort();
}

const Recipes& loaded_recipes() {
  // A function-local static is initialised exactly once, also when several
  // threads ask at the same time.
  static const Recipes recipes = load_builtin_recipes();
  return recipes;
}

}  // namespace

Result<Recipes> parse_recipes(std::string_view text, std::string_view file_name) {
  toml::table root;
  try {
    root = toml::parse(text, file_name);
  } catch (const toml::parse_error& error) {
    const auto& at = error.source().begin;
    return fail(std::string(file_name) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                ": " + std::string(error.description()));
  }
  Recipes recipes;
  const toml::node* prompts = root.get("prompt");
  if (!prompts) return recipes;
  const toml::array* list = prompts->as_array();
  if (!list) return fail(std::string(file_name) + ": \"prompt\" must be a list of tables");
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string where = std::string(file_name) + ": prompt " + std::to_string(i + 1);
    const toml::table* table = (*list)[i].as_table();
    if (!table) return fail(where + " is not a table");
    auto recipe = read_recipe(*table, where);
    if (!recipe) return std::unexpected(recipe.error());
    recipes.prompt.push_back(std::move(*recipe));
  }
  return recipes;
}

std::span<const Recipe> builtin_recipes() { return loaded_recipes().prompt; }

std::optional<Recipe> find_builtin_recipe(std::string_view id) {
  for (const Recipe& recipe : builtin_recipes())
    if (recipe.id == id) return recipe;
  return std::nullopt;
}

bool recipe_lists_block(const Recipe& recipe, std::string_view block_id) {
  return std::ranges::find(recipe.blocks, block_id) != recipe.blocks.end();
}

}  // namespace doskel::core::prompts
