// Spreadsheets attached to a message become a database the SQLite connector
// can query, so the model reads them with its database tools.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/tabular/tabular_names.hpp"

namespace doskel::app {

struct AppState;
class Runtime;
struct TurnRequest;
struct TurnServices;

// Extension csv, xls, xlsx or xlsm, in any case: the rule the reader of
// tabular files keeps.
using tabular::is_spreadsheet_file;

// Imports the request's sheets and answers the note for the model to add
// to its notes (empty without sheets). Missing files and failures become
// part of the note; the turn goes on. Answers none when stopped while the
// import ran (its answer is then dropped).
std::optional<std::string> attach_request_spreadsheets(AppState& state, Runtime& runtime,
                                                       const TurnServices& services,
                                                       const TurnRequest& request, std::stop_token stop);

}  // namespace doskel::app
