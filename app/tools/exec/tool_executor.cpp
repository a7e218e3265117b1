/*
 * Carries out one parsed operation: exec_sysop picks the branch for the type held in the variant,
 * repacks its fields into the arguments of a tool function and returns that function's JSON or
 * error. File, folder, command, web and export work goes through run_blocking_job, while the other
 * library operations run on the calling thread. A branch whose service is not set answers with an
 * error, so a caller may fill in only part of ExecServices.
 */
#include "app/tools/exec/tool_executor.hpp"

#include <memory>
#include <type_traits>

#include "app/launch/media_policy.hpp"
#include "app/runtime/blocking_job.hpp"
#include "app/runtime/runtime.hpp"
#include "app/tools/exec/file_tools.hpp"
#include "app/tools/exec/folder_tools.hpp"
#include "app/tools/exec/media_access.hpp"
#include "app/tools/exec/shell_tool.hpp"
#include "base/try.hpp"
#include "core/connectors/registry.hpp"

namespace doskel::app::tools {
namespace {

constexpr const char* kNotAvailable = "This operation is not available.";

// The operation and the folder tools each have their own FolderTarget; this copies the one into
// the other field by field.
FolderTarget target_of(const sysop::FolderTarget& target) {
  return {target.folder, target.root, target.path};
}

ojson granted() { return ojson{{"granted", true}}; }

}  // namespace

// Without a runtime the work runs right here on the calling thread; with one it is moved to the
// blocking pool and its result awaited.
Result<ojson> run_blocking_job(Runtime* runtime, std::function<Result<ojson>()> work) {
  if (!runtime) {
    try {
      return work();
    } catch (...) {
      // Whatever the work throws becomes an error result, with the same text that a throwing job
      // gives through the runtime.
      return fail("background task failed");
    }
  }
  return await_blocking<ojson>(*runtime, std::move(work));
}

Result<ojson> exec_sysop(const sysop::SysOp& op, ExecServices& services) {
  // A missing store becomes an ordinary error here, so the library branches can take the pointer
  // through TRY and dereference it without a check of their own.
  auto store_needed = [&]() -> Result<store::Store*> {
    if (!services.store) return fail(kNotAvailable);
    return services.store;
  };
  return std::visit(
      [&](const auto& v) -> Result<ojson> {
        using T = std::decay_t<decltype(v)>;
        using namespace sysop;
        // The tests run at compile time, so each instantiation keeps just the branch for its own
        // type. The jobs copy v, so the work holds no reference into the caller's operation.
        if constexpr (std::is_same_v<T, ReadFile>) {
          return run_blocking_job(services.runtime, [v] { return exec_read_file({v.path, v.base64}); });
        } else if constexpr (std::is_same_v<T, WriteFile>) {
          return run_blocking_job(services.runtime, [v] { return exec_write_file({v.path, v.content}); });
        } else if constexpr (std::is_same_v<T, ListDir>) {
          return run_blocking_job(services.runtime, [v] { return exec_list_dir({v.path}); });
        } else if constexpr (std::is_same_v<T, HttpRequest>) {
          if (!services.web) return fail(kNotAvailable);
          HttpRequestArgs args{v.url.text, v.method, v.headers, v.body, v.base64};
          // The arguments and the stop token are copied, but services is captured by reference: it
          // and the web client must stay alive until the job has ended.
          return run_blocking_job(services.runtime, [&services, args, stop = services.stop] {
            return exec_http_request(*services.web, args, stop);
          });
        } else if constexpr (std::is_same_v<T, RunCommand>) {
          // The job takes its own copy of the stop token, which lets the command be told to stop
          // after it has been handed to the pool.
          return run_blocking_job(services.runtime, [v, stop = services.stop] {
            return exec_run_command({v.command, v.cwd}, stop);
          });
        } else if constexpr (std::is_same_v<T, OpenUrl>) {
          // Nothing is opened here; the address is only handed back to the caller.
          return ojson{{"url", v.url.text}};
        } else if constexpr (std::is_same_v<T, ListFolders>) {
          return exec_list_folders({v.folders});
        } else if constexpr (std::is_same_v<T, FolderList>) {
          return run_blocking_job(services.runtime, [v] {
            return exec_folder_list({target_of(v.target), v.limit, v.extensions});
          });
        } else if constexpr (std::is_same_v<T, FolderSearch>) {
          return run_blocking_job(services.runtime, [v]() -> Result<ojson> {
            return exec_folder_search({target_of(v.target), v.query, v.extensions, v.limit, v.include_dirs});
          });
        } else if constexpr (std::is_same_v<T, FolderRead>) {
          return run_blocking_job(services.runtime, [v] {
            return exec_folder_read({target_of(v.target), v.base64});
          });
        } else if constexpr (std::is_same_v<T, FolderWrite>) {
          return run_blocking_job(services.runtime, [v] {
            return exec_folder_write({target_of(v.target), v.content, v.base64});
          });
        } else if constexpr (std::is_same_v<T, FolderDelete>) {
          return run_blocking_job(services.runtime,
                                  [v] { return exec_folder_delete({target_of(v.target)}); });
        } else if constexpr (std::is_same_v<T, Grant> || std::is_same_v<T, SpeechModelDownload> ||
                             std::is_same_v<T, MidiAccess>) {
          // The answer is all that happens in this branch: no download starts and no device is
          // opened.
          return granted();
        } else if constexpr (std::is_same_v<T, DatabaseExists>) {
          // The runtime is required here, unlike in the file branches, because it is passed on by
          // reference and there is no inline fallback.
          if (!services.state || !services.runtime) return fail(kNotAvailable);
          return exec_database_exists(*services.state, *services.runtime, {v.name, v.folders});
        } else if constexpr (std::is_same_v<T, ConvertDatafileToDb>) {
          if (!services.state || !services.create_database) return fail(kNotAvailable);
          return exec_convert_datafile_to_db(*services.state, {v.id, v.name, v.replace},
                                             services.create_database);
        } else if constexpr (std::is_same_v<T, VfileSave>) {
          TRY(library, store_needed());
          VfileSaveArgs args;
          args.name = v.name;
          // The same text field holds a path for FromPath and the content itself otherwise; the
          // base64 flag matters only for content.
          if (v.data.kind == StoredFileData::Kind::FromPath)
            args.data = SavedFromPath{v.data.text};
          else
            args.data = SavedContent{v.data.text, v.base64};
          args.mime = v.mime;
          args.description = v.description.value_or("");
          args.tags = v.tags;
          // Only an absent source gets the default; one given as an empty string is kept as it is.
          args.source = v.source.value_or(std::string(kGeneratedSource));
          return exec_vfile_save(*library, args);
        } else if constexpr (std::is_same_v<T, CreatePresentation>) {
          if (!services.create_presentation) return fail(kNotAvailable);
          return services.create_presentation(v);
        } else if constexpr (std::is_same_v<T, VfileList>) {
          TRY(library, store_needed());
          // An empty filter means no filter: a query of "" becomes nullopt, while "cat" is passed
          // on as it stands.
          auto given = [](const std::string& text) {
            return text.empty() ? std::nullopt : std::optional(text);
          };
          return exec_vfile_list(*library, {given(v.query), given(v.mime), given(v.tag), v.limit});
        } else if constexpr (std::is_same_v<T, VfileInfo>) {
          TRY(library, store_needed());
          return exec_vfile_info(*library, {v.id});
        } else if constexpr (std::is_same_v<T, VfileRead>) {
          TRY(library, store_needed());
          return exec_vfile_read(*library, {v.id, v.base64});
        } else if constexpr (std::is_same_v<T, VfileOpen>) {
          TRY(library, store_needed());
          if (!services.open_vfile) return fail(kNotAvailable);
          return exec_vfile_open(*library, {v.id}, services.open_vfile);
        } else if constexpr (std::is_same_v<T, VfileExport>) {
          TRY(library, store_needed());
          // Only the pointer to the store is copied into the job, so the store must outlive it.
          return run_blocking_job(services.runtime, [library, v] {
            return exec_vfile_export(*library, {v.id, v.path});
          });
        } else if constexpr (std::is_same_v<T, VfileDelete>) {
          TRY(library, store_needed());
          return exec_vfile_delete(*library, {v.id});
        } else if constexpr (std::is_same_v<T, MediaAccess>) {
          // Marks set on the services take precedence, which lets a test use its own marks and
          // clock; otherwise media_grant_marks() supplies them.
          return exec_media_access({v.audio, v.video},
                                   services.media_marks ? *services.media_marks : media_grant_marks());
        } else if constexpr (std::is_same_v<T, ListConnectors>) {
          if (!services.list_connectors) return fail(kNotAvailable);
          return services.list_connectors();
        } else if constexpr (std::is_same_v<T, ConnectorCall>) {
          // A connector may have been removed since the operation was parsed, so it is looked up
          // again here. No registry at all gives the same answer as an id that is not found.
          const auto found = services.connectors
                                 ? core::connectors::find_connector(*services.connectors, v.connector)
                                 : nullptr;
          if (!found) return fail("Unknown connector.");
          if (!services.call_connector) return fail(kNotAvailable);
          return services.call_connector(*found, v.tool, v.args);
        } else {
          // The invite-code operations go to the account server.
          if (!services.invites) return fail(kNotAvailable);
          // The whole variant is passed on, not v, so the callback sorts out the type itself. An
          // operation type added without a branch above would also end up here.
          return services.invites(op);
        }
      },
      op);
}

}  // namespace doskel::app::tools
