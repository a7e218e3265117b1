// Library files for the transfer tests: a library with a row in every
// table, whole-library dumps for comparing, and files crafted from a
// library made by this program.
#pragma once

#include <filesystem>
#include <string>

#include "library_fixture.hpp"
#include "store/sqlite/connection.hpp"

namespace doskel::store::testing {

// Apps with every attribute, versions, a window, a thumbnail, a request
// thread, a turn, stored files in nested folders, connector settings with a
// sealed secret and its vault value, and the rights given on one computer.
inline constexpr const char* kFullLibrary = R"SQL(
INSERT INTO apps(id, owner, prompt, prompt_norm, title, html, provider, model, created_at, updated_at,
  last_used_at, use_count, category, description, design_system, citations, completed, layout, language)
VALUES (1, '', 'a clock', 'a clock', 'Clock', '<p>clock</p>', 'anthropic', 'm', 100, 110, 120, 3, 'tools',
  'tells the time', 'paper', '[1]', 1, '[60,40]', 'en'),
  (2, '', 'a game', 'a game', 'Game', '<p>game</p>', 'openai', 'g', 200, 200, 200, 0, NULL, NULL, NULL, NULL, 0,
  NULL, NULL);
INSERT INTO app_versions(app_id, version, kind, request, prompt, title, html, html_bytes, sha256, lines_added,
  lines_removed, provider, model, created_at)
VALUES (1, 1, 'created', 'a clock', 'a clock', 'Clock', '<p>clock 1</p>', 14, '44045ad6d0faf8828cdec206b0660a2f906257535b69b6657fb66a8744eb2db4', 1, 0, 'anthropic', 'm', 100),
  (1, 2, 'edited', 'red', 'a clock', 'Clock', '<p>clock</p>', 12, '54c630fbddacdda4f56334e6d70d5ffa6e7755aabdd897e218457b5b51ed4d86', 1, 1, 'anthropic', 'm', 110),
  (2, 1, 'created', 'a game', 'a game', 'Game', '<p>game</p>', 11, 'ccf200455abe08fa64721e22aac80aad4c398f13e3921556f847b670a4e97841', 1, 0, 'openai', 'g', 200);
INSERT INTO app_windows(app_id, idx, title, html) VALUES (1, 1, 'Side', '<p>side</p>');
INSERT INTO app_thumbs(app_id, data, rev) VALUES (1, 'data:image/png;base64,AAAA', 'r1');
INSERT INTO prompts(id, owner, text, app_id, from_cache, created_at, root_id)
VALUES (1, '', 'a clock', 1, 0, 100, NULL), (2, '', 'make it red', 1, 0, 105, 1);
INSERT INTO turns(owner, prompt_id, app_id, source, fresh, outcome, started_at, duration_ms, wait_ms, lookup_ms,
  steps, tool_calls, renders, html_bytes, input_tokens, output_tokens, cache_read, cache_write, tools_called)
VALUES ('', 1, 1, 'model', 1, 'ok', 100, 900, 0, 5, 1, 0, 1, 12, 50, 60, 0, 0, '["render"]');
INSERT INTO vfolders(id, owner, parent_id, name, created_at, updated_at)
VALUES (1, '', NULL, 'Photos', 100, 100), (2, '', 1, 'Trips', 100, 100);
INSERT INTO vfiles(id, owner, name, folder_id, mime, size, sha256, created_at, updated_at)
VALUES (1, '', 'a.png', 2, 'image/png', 3, 'h1', 100, 100), (2, '', 'notes.txt', NULL, 'text/plain', 2, 'h2', 100, 100);
INSERT INTO vfile_data(file_id, data) VALUES (1, X'010203'), (2, X'6869');
INSERT INTO connectors(owner, id, enabled, updated_at) VALUES ('', 'mail', 1, 100);
INSERT INTO connector_values(owner, connector, key, value, secret)
VALUES ('', 'mail', 'user', 'ann', 0), ('', 'mail', 'password', 'sealed:xyz', 1);
INSERT INTO meta(owner, key, value) VALUES ('', 'vault_salt', 'salt'), ('', 'theme', 'dark');
INSERT INTO connector_plugins(owner, id, hash, approved_at) VALUES ('', 'plug', 'abc', 100);
INSERT INTO allowed_hosts(owner, host, created_at) VALUES ('', 'example.com', 100);
INSERT INTO folders(owner, name, path, created_at) VALUES ('', 'projects', '/home/ann/projects', 100);
)SQL";

// What a replacement leaves behind of the picked file: the rights it would
// give on this computer.
inline constexpr const char* kWithheldRights =
    "DELETE FROM allowed_hosts; DELETE FROM folders; DELETE FROM connector_plugins; "
    "UPDATE connectors SET enabled = 0;";

// Every row of every library table, for comparing whole libraries.
std::string dump(TestLibrary& lib);
// The same of a library file, read on a connection of its own.
std::string dump_file(const std::filesystem::path& path);

std::string file_bytes(const std::filesystem::path& path);

// Runs a script; throws with its error when it fails.
void run(Connection& db, const std::string& sql);

// A library file made by this program, with `sql` run on it, left in the
// rollback-journal mode an export has.
void craft_library(const std::filesystem::path& path, const std::string& sql, int page_size = 0);

// No private copy is left in the library's temporary folder.
bool temp_folder_empty(TestLibrary& lib);

}  // namespace doskel::store::testing
