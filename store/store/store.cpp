/*
 * Finds an operation's slot by an exact, case-sensitive scan of the name table: "folders" gives 9.
 */
#include "store/store/store.hpp"

namespace doskel::store {

std::optional<std::size_t> store_operation_slot(std::string_view name) {
  for (std::size_t i = 0; i < kStoreOperationNames.size(); ++i)
    if (kStoreOperationNames[i] == name) return i;
  return std::nullopt;
}

}  // namespace doskel::store
