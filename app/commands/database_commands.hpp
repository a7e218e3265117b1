// The databases card's commands: databases_list, database_relink and
// database_delete, and, when the converter of spreadsheets into databases
// is given, vfile_create_database and database_recreate.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::app {

class Dispatcher;
struct AppState;

// Makes "<name>.sqlite" from a stored CSV or spreadsheet file: (state,
// stored file id, name or none, replace) → {name, path, tables}, or
// {exists, name, suggestion} when the name is taken and replace is false.
using CreateDatabaseFromFile = std::function<Result<nlohmann::ordered_json>(
    AppState& state, std::int64_t file_id, std::optional<std::string> name, bool replace)>;

// Without a converter the two commands that need one stay unregistered.
void register_database_commands(Dispatcher& dispatcher, CreateDatabaseFromFile create = {});

}  // namespace doskel::app
