// Listing and paging the person's stored files: the flat search of
// `vfiles_list` and the explorer's page of `vfiles_browse`, with the page
// made in memory when the store cannot make it. Blocking: run on the
// blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

// The most files a search lists, and the most a browsed page holds.
inline constexpr std::uint64_t kMaxListedFiles = 500;
inline constexpr std::uint64_t kMaxPageFiles = 1000;

// No limit: 500; else the smaller of it and 500 (0 stays 0).
std::uint64_t list_limit(std::optional<std::uint64_t> limit);
// No limit: 1000; 0 is 1; never more than 1000.
std::uint64_t page_limit(std::optional<std::uint64_t> limit);

// Every matching file, newest first; the query is trimmed here.
Result<store::ojson> list_vfiles(store::Store& store, const std::string& query,
                                 std::optional<std::uint64_t> limit);

// The page the store would make, from its listing instead: a search sees at
// most the 500 newest matches, an open folder all of its files.
Result<store::VFilePage> fallback_vfile_page(store::Store& store, const store::VFileQuery& query);

// {files, folders, next, total}: one page of a folder or of a search, and
// every folder of the library. The query's text is trimmed here.
Result<store::ojson> browse_vfiles(store::Store& store, store::VFileQuery query);

}  // namespace doskel::app
