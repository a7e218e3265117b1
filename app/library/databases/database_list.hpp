// The listing of the databases folder for the databases card: each
// "<name>.sqlite" file with its size, time, tables, row counts and the
// stored file it was made from. The files are the person's, but their
// contents are outside input: each is opened read-only, defensive, with its
// schema untrusted, and links are passed over. Blocking.
#pragma once

#include <filesystem>

#include "store/store/store.hpp"

namespace doskel::app {

// The entries sorted by lower-cased name; an empty list when the folder
// cannot be listed.
store::ojson list_databases(store::Store& store, const std::filesystem::path& folder);

}  // namespace doskel::app
