// A page of 200 of 100,000 stored files as the explorer asks for it:
// through the dispatcher, the blocking pool and the JSON answer (with the
// whole folder tree), against Store::vfile_page called directly in the
// same run (goal: within 1.3x).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/dispatch/command_call.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/session_commands.hpp"
#include "app/files/vfiles/vfile_browse.hpp"
#include "app/commands/vfiles/vfile_commands.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/state/app_state.hpp"
#include "store/sqlite/connection.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace {

using namespace doskel;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 100'000;
constexpr std::uint64_t kPage = 200;

struct Library {
  Library() {
    dir = std::filesystem::temp_directory_path() /
          ("doskel-bench-" + std::to_string(getpid()) + "-browse-command");
    std::filesystem::create_directories(dir);
    auto opened = store::SqliteStore::open((dir / "library.sqlite").string());
    if (!opened) throw std::runtime_error(opened.error().message);
    sqlite = *opened;
    auto db = sqlite->lock_connection();
    auto filled = store::execute_batch(
        db.db(),
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kFiles) +
            ") INSERT INTO vfiles(owner, name, mime, size, sha256, created_at, updated_at) SELECT '', "
            "'File ' || i || '.txt', 'text/plain', i % 5000, lower(hex(randomblob(32))), i, i FROM n;"
            "INSERT INTO vfolders(owner, name, created_at, updated_at) VALUES ('', 'Reports', 1, 1), "
            "('', 'Pictures', 1, 1);");
    if (!filled) throw std::runtime_error(filled.error().message);
  }
  ~Library() {
    sqlite.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::shared_ptr<store::SqliteStore> sqlite;
};

void BM_BrowseCommandAgainstStore(benchmark::State& state) {
  Library library;
  // Work for the main thread runs where it is posted, as the tests do.
  app::Runtime runtime([](std::function<void()> work) { work(); }, 4, 8);
  app::AppState app_state;
  app_state.session_token = app::make_session_token();
  app_state.store = library.sqlite;
  app::Dispatcher dispatcher(runtime);
  app::register_session_commands(dispatcher, app_state);
  app::register_vfile_commands(dispatcher, {});
  const auto args = std::make_shared<const nlohmann::json>(nlohmann::json{
      {"token", app_state.session_token}, {"query", ""}, {"sort", "name"}, {"limit", kPage}, {"offset", 0}});
  store::VFileQuery query;
  query.sort = "name";
  query.limit = kPage;

  Clock::duration by_command{}, by_store{}, by_body{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::promise<std::string> answered;
    auto answer = answered.get_future();
    app::CommandCall call;
    call.name = "vfiles_browse";
    call.args = args;
    call.window = "main";
    call.reply = std::make_shared<app::Reply>([&answered](bool ok, const nlohmann::ordered_json& value) {
      // The text the window receives.
      answered.set_value(ok ? value.dump() : std::string());
    });
    dispatcher.handle(std::move(call));
    const std::string text = answer.get();
    auto t1 = Clock::now();
    if (text.empty()) state.SkipWithError("the command failed");
    auto page = library.sqlite->vfile_page(query);
    auto t2 = Clock::now();
    if (!page || page->files.size() != kPage) state.SkipWithError("the store's page failed");
    // The command's own work without the dispatcher: where the rest goes.
    benchmark::DoNotOptimize(app::browse_vfiles(*library.sqlite, query)->dump());
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(text);
    by_command += t1 - t0;
    by_store += t2 - t1;
    by_body += t3 - t2;
  }
  const double command_ms =
      std::chrono::duration<double, std::milli>(by_command).count() / state.iterations();
  const double store_ms = std::chrono::duration<double, std::milli>(by_store).count() / state.iterations();
  state.counters["command_ms"] = command_ms;
  state.counters["store_ms"] = store_ms;
  state.counters["body_ms"] = std::chrono::duration<double, std::milli>(by_body).count() / state.iterations();
  state.counters["ratio"] = command_ms / store_ms;
}
BENCHMARK(BM_BrowseCommandAgainstStore)->Unit(benchmark::kMillisecond);

}  // namespace
