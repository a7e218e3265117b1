// What the Publish dialog needs to know about the app on a task's screen
// before anything is sent: the account's site and handle, a page name made
// from the title, the pictures the page should carry (found in the app's
// code and in what its page last showed), whether the server keeps site
// files, and the app's shared-data declaration. Nothing is changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.hpp"
#include "base/error.hpp"
#include "store/store/records/account.hpp"

namespace doskel::app {
class Runtime;
}

namespace doskel::app::publishing {

inline constexpr std::uint64_t kKeptPicturesLimit = 52'428'800;   // 50 MiB
inline constexpr std::uint64_t kInlinePicturesLimit = 5'242'880;  // 5 MiB
inline constexpr std::size_t kPictureListing = 500;

// Letters and digits of the title, lower-cased, other runs as one "-",
// at most 60 characters; "my-app" when nothing is left.
std::string suggested_page_name(std::string_view title);

// Stored-file ids the code names, in the order they stand, each once:
// files.read(42) and the like, and numbers given to a name that speaks of
// a picture (photoId: 12, pic=3).
std::vector<std::int64_t> picture_ids_in_code(std::string_view code);

// Whether the code reads stored files at all (and may name them).
bool code_reads_files(std::string_view code);

// Whether `name` stands quoted in the code ("beach.jpg", '/beach.jpg`).
bool code_quotes_name(std::string_view code, std::string_view name);

// The answer of publish_status. Blocking (the site is asked): run it on a
// task of the runtime, never the main thread.
Result<store::ojson> publish_status(AppState& state, Runtime& runtime, std::uint64_t task);

}  // namespace doskel::app::publishing
