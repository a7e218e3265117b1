// The person's design systems and their choice, kept as the library meta
// values "design_systems" (a JSON array) and "design_system_choice" ({selected,
// skipped}), and the combined list everything else sees: the person's own
// first, then the built-ins.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/design/design_system.hpp"

namespace doskel::app {

struct AppState;

using DesignJson = core::design::Json;

inline constexpr const char* kDesignSystemsKey = "design_systems";
inline constexpr const char* kDesignChoiceKey = "design_system_choice";

// The person's list: the stored objects whose `id` begins "ds-"; a missing
// or unreadable value is the empty list.
Result<std::vector<DesignJson>> load_saved_design_systems(AppState& state);
Result<void> save_design_systems(AppState& state, const std::vector<DesignJson>& list);

// Reads, changes and writes the person's list under the key's lock. `change`
// answers an error to leave the list unsaved.
Result<void> update_saved_design_systems(AppState& state,
                                         const std::function<Result<void>(std::vector<DesignJson>&)>& change);

// The person's own (built-in ids left out), then the 23 built-ins.
Result<std::vector<DesignJson>> list_design_systems(AppState& state);

struct DesignChoiceView {
  std::optional<std::string> selected;  // an id of the combined list
  bool skipped = false;
  // `selected` as stored, before mapping and checking.
  std::optional<std::string> stored_selected;
};

Result<DesignChoiceView> design_system_choice_view(AppState& state);
// The chosen design system, if it still exists.
Result<std::optional<DesignJson>> read_design_system_choice(AppState& state);
// Writes the stored choice as given (the caller holds the choice key's lock
// when it read what it writes back).
Result<void> write_design_system_choice(AppState& state, const std::optional<std::string>& selected,
                                        bool skipped);

DesignJson choice_json(const DesignChoiceView& view);
DesignJson list_json(const std::vector<DesignJson>& list);

}  // namespace doskel::app
