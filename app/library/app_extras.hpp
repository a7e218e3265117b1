// What a copy of a library app takes along besides its page: the windows
// beside it, the sources it cites and its thumbnail. Blocking (store calls).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/store/records/windows.hpp"

namespace doskel::store {
class Store;
}

namespace doskel::app {

// Copies the windows, then the citations, then the thumbnail of `from` to
// `copy`, stopping at the first failure; answers that failure's text, or
// none when everything was copied.
std::optional<std::string> copy_app_extras(store::Store& store, std::int64_t copy, std::int64_t from,
                                           const store::Windows& windows);

}  // namespace doskel::app
