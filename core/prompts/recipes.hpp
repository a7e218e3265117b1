// The built-in system prompts ("recipes"): ordered lists of block ids, read
// from the compiled-in "recipes.toml".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace doskel::core::prompts {

struct Recipe {
  std::string id;
  std::string name;
  std::vector<std::string> blocks;  // block ids, in prompt order
  bool operator==(const Recipe&) const = default;
};

struct Recipes {
  std::vector<Recipe> prompt;  // in file order, the order listed to the person
};

// Reads a recipes file: one "[[prompt]]" table per prompt with the required
// keys "id", "name" and "blocks". Errors name `file_name`.
Result<Recipes> parse_recipes(std::string_view text, std::string_view file_name);

// The built-in prompts in file order, parsed once on first use. The file is
// part of the program, so a parse failure stops the process.
std::span<const Recipe> builtin_recipes();

std::optional<Recipe> find_builtin_recipe(std::string_view id);

bool recipe_lists_block(const Recipe& recipe, std::string_view block_id);

}  // namespace doskel::core::prompts
