// The person's custom themes, kept as the library meta value "custom_themes"
// (a JSON array, the most recently saved last), so every device signed in to
// the same library sees the same themes.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "core/theme/custom_theme.hpp"

namespace doskel::app {

struct AppState;

using ThemeJson = core::theme::Json;

inline constexpr const char* kCustomThemesKey = "custom_themes";

// The stored objects whose `id` begins "custom-"; none when nothing is
// stored; a text that is not an array is the empty list.
Result<std::optional<std::vector<ThemeJson>>> load_custom_themes(AppState& state);
Result<void> save_custom_themes(AppState& state, const std::vector<ThemeJson>& list);

// Reads, changes and writes the list under the key's lock, so a turn's
// create_theme and a command cannot drop each other's change.
Result<void> update_custom_themes(AppState& state,
                                  const std::function<Result<void>(std::vector<ThemeJson>&)>& change);

// Keeps a normalised theme under its name's id at the end of the list,
// replacing one of the same id and staying public when that one was.
Result<void> save_custom_theme(AppState& state, const ThemeJson& theme);

// The front end's copy adopted when nothing is stored yet (only the entries
// that normalise again, their logo re-checked), otherwise the stored list.
Result<std::vector<ThemeJson>> custom_themes_adopting(AppState& state, const ThemeJson& local);

ThemeJson theme_list_json(const std::vector<ThemeJson>& list);

}  // namespace doskel::app
