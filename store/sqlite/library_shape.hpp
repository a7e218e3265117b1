// The structure of a library file compared with the library this program
// makes: every table with its columns, types, constraints and keys, every
// index, trigger and the search index, read from their stored statements in
// a normal form where spacing, comments, letter case, identifier quoting and
// the order of a table's columns do not count.
#pragma once

#include <string>
#include <string_view>

#include "store/sqlite/connection.hpp"
#include "base/error.hpp"

namespace doskel::store {

// The normal form of one stored schema statement (CREATE TABLE, INDEX,
// TRIGGER or VIRTUAL TABLE). Two statements of the same meaning written
// differently have the same normal form.
std::string normal_schema_sql(std::string_view sql);

// Before a file is changed in any way: its encoding is UTF-8, its tables
// have the library's names, and every trigger and virtual table it has is
// the library's own. A file already at the current version must also have
// the library's structure, short of indexes the upgrade adds. "that is not
// a Doskel database" when not.
Result<void> check_library_objects(Connection& db, std::int64_t version);

// After a file was brought to the current version: exactly the library's
// tables, indexes, triggers and search index, nothing more and nothing
// less (missing indexes aside, when so told). "that is not a Doskel
// database" when not.
Result<void> check_library_structure(Connection& db, bool indexes_may_be_missing = false);

}  // namespace doskel::store
