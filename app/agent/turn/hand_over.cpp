/*
 * Takes a tool call from its name and JSON input to an answer text. The call is parsed into an
 * operation, and the kind of that operation decides which guard looks at it and how its result is
 * shaped. Parsing, guard, approval and execution follow in that order, and a failure in one of
 * them returns an error answer at once, so nothing is executed before the guard and the person
 * have let it through. The guard works on words and file names for commands, and on resolved paths
 * for file reads.
 */
#include "app/agent/turn/hand_over.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <system_error>

#include "app/agent/turn/turn_stats.hpp"
#include "app/agent/turn/turn_settings.hpp"
#include "app/agent/approval/connector_approval.hpp"
#include "app/agent/approval/request_approval.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/app_state.hpp"
#include "app/agent/tools/ops/operations.hpp"
#include "app/agent/tools/exec/app_exec_services.hpp"
#include "app/agent/tools/exec/invite_tools.hpp"
#include "app/agent/tools/exec/picture_fit.hpp"
#include "app/agent/tools/exec/presentation.hpp"
#include "app/agent/tools/exec/tool_executor.hpp"
#include "app/agent/tools/sqlite_connector_paths.hpp"
#include "app/agent/tools/sysop/parse_sysop.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "core/connectors/registry.hpp"

namespace doskel::app {

namespace fs = std::filesystem;

namespace {

// Counted in bytes of the dumped JSON, not in characters or tokens. A web answer with an encoded
// body gets more, see answer_web_result.
constexpr std::size_t kAnswerLimit = 100'000;

using tool_answers::error;
using tool_answers::ok;

// Splits a lowered command into words that can be compared with client names, writing "-" as "_".
// Paths, quotes and dots separate words, so "/usr/bin/my-client --x" gives usr, bin, my_client and
// __x, and a client called by its full path is still found.
std::vector<std::string> command_words(std::u32string_view lowered) {
  std::vector<std::string> words;
  std::u32string word;
  auto flush = [&] {
    if (word.empty()) return;
    std::replace(word.begin(), word.end(), U'-', U'_');
    words.push_back(utf8_encode(word));
    word.clear();
  };
  for (char32_t c : lowered) {
    if (is_unicode_alphanumeric(c) || c == U'_' || c == U'-')
      word.push_back(c);
    else
      flush();
  }
  // The last word has no separator after it; without this call "ls" would give no words at all.
  flush();
  return words;
}

std::optional<std::string> guard_command(const std::string& command, const ProtectedDatabases& dbs) {
  const std::u32string lowered = lower_chars(command);
  const std::vector<std::string> words = command_words(lowered);
  const std::string lowered_text = utf8_encode(lowered);
  for (const auto& connector : core::connectors::sql_connectors()) {
    const std::string id = connector->connector_id();
    // Connectors without privacy are left alone, and so are all of them when no privacy_on
    // function was set.
    if (!dbs.privacy_on || !dbs.privacy_on(id)) continue;
    const core::connectors::ConnectorCapabilities clients = connector->capabilities();
    // Whole words are compared, so a client name that is only part of a longer word does not count
    // as a hit.
    bool hit = std::ranges::any_of(words, [&](const std::string& word) {
      return std::ranges::find(clients.command_line_clients, std::string_view(word)) !=
                 clients.command_line_clients.end() &&
             !word.empty();
    });
    // An SQLite database is a plain file that other programs can open too, so its file name
    // anywhere in the command also counts: for notes.db, "cp /data/Notes.DB /tmp" is a hit.
    if (!hit && clients.sql_client == core::connectors::SqlClient::Sqlite && dbs.sqlite_databases) {
      for (const fs::path& db : dbs.sqlite_databases()) {
        const std::string name = unicode_lower_lossy(db.filename().string());
        // A path without a file name gives an empty string, which find() would report in every
        // command; the check keeps that from refusing them all.
        if (!name.empty() && lowered_text.find(name) != std::string::npos) {
          hit = true;
          break;
        }
      }
    }
    if (!hit) continue;
    std::optional<std::string> shown = dbs.connector_name ? dbs.connector_name(id) : std::nullopt;
    return "This command would reach the " + shown.value_or(id) +
           " database around its privacy setting. Use the connector's tools instead (they keep personal data "
           "out of what you see).";
  }
  return std::nullopt;
}

// A read of the database itself or of the files SQLite keeps beside it
// (which hold the same rows) would pass the connector's masking.
std::optional<std::string> guard_file(const std::string& path, const ProtectedDatabases& dbs) {
  if (!dbs.privacy_on || !dbs.privacy_on("sqlite") || !dbs.sqlite_databases) return std::nullopt;
  std::error_code ec;
  // Resolves links and ".." so that another spelling of the same file compares equal. A path that
  // cannot be resolved, such as one that does not exist, is not refused here.
  const fs::path target = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  for (const fs::path& db : dbs.sqlite_databases()) {
    const fs::path real = fs::canonical(db, ec);
    // One database that cannot be resolved is skipped and the rest are still compared; the next
    // canonical call sets `ec` anew.
    if (ec) continue;
    // The empty suffix stands for the database itself. The others are appended to the resolved
    // path, so /data/a.db also covers /data/a.db-wal.
    for (std::string_view suffix : {"", "-wal", "-journal", "-shm"}) {
      if (target == fs::path(real.string() + std::string(suffix)))
        return "This database file is protected by the SQLite connector's privacy setting. Read it with "
               "sqlite_query instead.";
    }
  }
  return std::nullopt;
}

ProtectedDatabases protected_databases(AppState& state, const core::connectors::ConnectorRegistry* registry) {
  ProtectedDatabases dbs;
  if (state.connectors) {
    auto privacy = state.connectors;
    dbs.privacy_on = [privacy](std::string_view id) { return privacy->sql_connector_privacy_on(id); };
  }
  // This function keeps the bare registry pointer and the one for the databases a reference to the
  // state, so both must outlive the returned struct.
  dbs.connector_name = [registry](std::string_view id) -> std::optional<std::string> {
    const auto connector = registry ? core::connectors::find_connector(*registry, id) : nullptr;
    if (!connector) return std::nullopt;
    return connector->connector_name();
  };
  dbs.sqlite_databases = [&state] { return tools::sqlite_connector_databases(state); };
  return dbs;
}

std::string activity_label(const std::string& name, const core::connectors::ConnectorRegistry& registry) {
  if (auto hit = sysop::find_connector_for_tool(registry, name)) {
    // Only a connector whose plugin info names a command is shown by its own name and the tool's
    // title, as in "Name: Title…"; the rest get the general status line.
    const auto info = hit->connector->plugin_info();
    if (info && !info->command.empty())
      return hit->connector->connector_name() + ": " + hit->tool.title + "\xE2\x80\xA6";
  }
  return std::string(tools::tool_status_line(name));
}

ToolAnswer answer_web_result(TurnState& turn, tools::ojson result, bool wants_base64) {
  const std::uint64_t limit = tools::picture_limit_bytes(
      turn.app().config.with([](const Config& config) { return std::int64_t(config.web_image_kb); }));
  // The answer is moved into the job, and the lambda is mutable so that it can move it on from its
  // capture.
  auto fitted =
      tools::run_blocking_job(&turn.runtime(), [answer = std::move(result), limit, wants_base64]() mutable {
        return Result<tools::ojson>(
            tools::ojson(tools::fetch_fit_picture(nlohmann::json(std::move(answer)), limit, wants_base64)));
      });
  if (!fitted) return error("Could not read the answer: " + fitted.error().message);
  std::size_t cut = kAnswerLimit;
  if (fitted->is_object() && fitted->contains("encoding")) {
    // A picture is useless in pieces: its body is never cut.
    const auto body = fitted->find("body");
    // The limit grows by the size of the body, so the other members keep their usual room: a body
    // of 250,000 bytes raises the cut to 350,000.
    if (body != fitted->end() && body->is_string()) cut += body->get_ref<const std::string&>().size();
  }
  return ok(cut_answer(fitted->dump(), cut));
}

ToolAnswer answer_connector_result(AppState& state, const sysop::ConnectorCall& call, tools::ojson result,
                                   SqlResultMasker* masker) {
  // When masking applies, a failure to mask becomes an error answer; the unmasked result is never
  // used in its place.
  if (masker && masker->masks(call)) {
    auto masked = masker->mask(call, std::move(result));
    if (!masked) return error(masked.error().message);
    return ok(cut_answer(masked->dump(), kAnswerLimit));
  }
  // With no masker at all, an SQL connector under privacy is refused rather than answered with raw
  // rows. A masker that declines the call lets the result go on below.
  if (!masker && core::connectors::sql_client_of(call.connector) != core::connectors::SqlClient::None &&
      state.connectors && state.connectors->sql_connector_privacy_on(call.connector))
    return error("Privacy protection is on for this connector, but its masking is not available.");
  // Dropped so that the model does not read this member; the masked branch above leaves the
  // masker's output as it is.
  if (result.is_object()) result.erase("origins");
  return ok(cut_answer(result.dump(), kAnswerLimit));
}

}  // namespace

std::optional<std::string> guard_protected_database(const sysop::SysOp& op, const ProtectedDatabases& dbs) {
  if (const auto* run = std::get_if<sysop::RunCommand>(&op)) return guard_command(run->command, dbs);
  if (const auto* read = std::get_if<sysop::ReadFile>(&op)) return guard_file(read->path, dbs);
  if (const auto* read = std::get_if<sysop::FolderRead>(&op)) return guard_file(read->target.path, dbs);
  // Only a save that takes its content from a path reads a file; `text` then holds that path.
  if (const auto* save = std::get_if<sysop::VfileSave>(&op);
      save && save->data.kind == sysop::StoredFileData::Kind::FromPath)
    return guard_file(save->data.text, dbs);
  return std::nullopt;
}

std::string cut_answer(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx)
  // the cut would split a character, so it moves back: "abc€" with limit 4 ends at 3 and leaves
  // "abc". The early return above keeps the index in range.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

ToolAnswer hand_over_tool_with(TurnState& turn, const std::string& name, const nlohmann::json& input,
                               const HandOverServices& services) {
  AppState& state = turn.app();
  // An empty registry stands in for a missing one, so the lookups below need no null check.
  const core::connectors::ConnectorRegistry& registry =
      services.connectors ? *services.connectors : core::connectors::empty_connector_registry();
  const std::vector<store::Folder> folders =
      state.store ? state.store->folders() : std::vector<store::Folder>{};
  // The model gives a connector tool its own arguments; the operation
  // carries them as "args".
  const bool connector_tool = sysop::find_connector_for_tool(registry, name).has_value();
  auto parsed =
      sysop::parse_sysop(name, connector_tool ? nlohmann::json{{"args", input}} : input, folders, registry);
  if (!parsed) return error(parsed.error().message);
  sysop::SysOp op = std::move(*parsed);

  // The picture step needs the raw bytes; the model's own wish decides what
  // it reads in the end.
  bool wants_base64 = false;
  if (auto* request = std::get_if<sysop::HttpRequest>(&op)) {
    wants_base64 = request->base64;
    request->base64 = true;
  }

  // Comes before the approval, so the person is not asked about an operation that is refused
  // anyway, and their consent cannot override the guard.
  if (auto refusal = guard_protected_database(op, protected_databases(state, services.connectors)))
    return error(*refusal);

  const auto asked = std::chrono::steady_clock::now();
  const ApprovalOptions approval =
      services.connectors ? connector_approval_options(state, *services.connectors) : ApprovalOptions{};
  const bool approved = request_approval(state, turn.task_id, sysop::Asker{}, op, approval);
  // Counted for a denial as well, since it comes before the decision is tested.
  turn.stats().record.wait_ms +=
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  if (!approved) return error("The user denied this action.");

  (void)emit_activity(turn.task_id, activity_label(name, registry));

  tools::ExecServices exec = tools::app_exec_services(state, &turn.runtime(), services.connectors,
                                                      services.call_connector, turn.stop());
  exec.media_marks = services.media_marks;
  // The callbacks hold the state and the runtime by reference or pointer; `exec` is local to this
  // call, in which both stay alive.
  exec.invites = [&state, runtime = &turn.runtime()](const sysop::SysOp& invite) {
    return tools::exec_invite_tool(state, runtime, invite);
  };
  exec.create_presentation =
      [&state, runtime = &turn.runtime()](const sysop::CreatePresentation& deck) -> Result<tools::ojson> {
    if (!state.store) return fail("This operation is not available.");
    return tools::exec_presentation_tool(*state.store, runtime, deck);
  };
  auto result = tools::exec_sysop(op, exec);
  if (!result) return error(result.error().message);

  // A result without "url" yields null here, and that null goes both into the event and into the
  // text.
  if (std::holds_alternative<sysop::OpenUrl>(op)) {
    const auto url =
        result->is_object() && result->contains("url") ? (*result)["url"] : tools::ojson(nullptr);
    (void)emit_browser_open(turn.task_id, nlohmann::json(url));
    return ok("Opened " + url.dump() +
              " in the browser view. The user can browse from there; keep any reply to one short sentence.");
  }
  if (std::holds_alternative<sysop::HttpRequest>(op))
    return answer_web_result(turn, std::move(*result), wants_base64);
  // A masker given by the caller goes before the state's own; with neither,
  // answer_connector_result gets null and decides by the privacy setting.
  if (const auto* call = std::get_if<sysop::ConnectorCall>(&op))
    return answer_connector_result(state, *call, std::move(*result),
                                   services.masker ? services.masker : state.sql_masker.get());
  return ok(cut_answer(result->dump(), kAnswerLimit));
}

ToolAnswer hand_over_tool(TurnState& turn, const std::string& name, const nlohmann::json& input) {
  HandOverServices services;
  services.connectors = turn.connectors();
  return hand_over_tool_with(turn, name, input, services);
}

}  // namespace doskel::app
