// The rows of one stored file, shared by adding one file and adding many.
// Each runs on a connection the caller has locked.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "store/sqlite/connection.hpp"
#include "store/store/store.hpp"

namespace doskel::store {

std::string vfile_sha256_hex(const Bytes& data);

// The file already stored with the same bytes under the same name in the
// same folder, if any.
Result<std::optional<VFile>> find_same_vfile(Connection& db, const NewVFile& file, const std::string& hash);

// The new file's rows, inside the caller's transaction; fails with
// "That folder no longer exists." when its folder is gone. `folder_seen`:
// the caller found the folder earlier in the same transaction, so it is
// not looked up again.
Result<VFile> insert_vfile(Connection& db, const NewVFile& file, const std::string& hash, std::size_t size,
                           CellValue data, bool folder_seen = false);

}  // namespace doskel::store
