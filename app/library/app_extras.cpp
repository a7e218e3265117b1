/*
 * Runs its store steps in order and turns the first failure into its message; it undoes nothing
 * itself, so earlier extras stay on the copy.
 */
#include "app/library/app_extras.hpp"

#include "store/store/store.hpp"

namespace doskel::app {

std::optional<std::string> copy_app_extras(store::Store& store, std::int64_t copy, std::int64_t from,
                                           const store::Windows& windows) {
  if (auto placed = store.set_windows(copy, windows); !placed) return placed.error().message;

  auto citations = store.app_citations(from);
  if (!citations) return citations.error().message;
  // Having no citations is not a failure: the step is passed over, as it is for a missing
  // thumbnail below.
  if (*citations)
    if (auto stored = store.set_app_citations(copy, **citations); !stored) return stored.error().message;

  auto thumb = store.app_thumb(from);
  if (!thumb) return thumb.error().message;
  if (*thumb)
    if (auto stored = store.set_app_thumb(copy, *thumb); !stored) return stored.error().message;
  return std::nullopt;
}

}  // namespace doskel::app
