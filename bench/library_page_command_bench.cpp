// A page of 60 of 100,000 apps as the library window asks for it: through
// the dispatcher, the blocking pool and the JSON answer, against
// Store::apps_page called directly in the same run (goal: within 1.3x).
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
#include "app/commands/library/library_commands.hpp"
#include "app/commands/session_commands.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/state/app_state.hpp"
#include "store/sqlite/connection.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "store/store/records/record_text.hpp"

namespace {

using namespace doskel;
using Clock = std::chrono::steady_clock;

// Times a list_apps_page call through the dispatcher against a direct store read of the same
// filled library. Each round sends the call, waits on a future that the reply's sink fulfils, then
// reads the page from the store and writes it as JSON. Four clock readings cut the round into
// three sums, which the counters report as means in milliseconds.
constexpr int kApps = 100'000;
constexpr std::size_t kPage = 60;

struct Library {
  Library() {
    dir = std::filesystem::temp_directory_path() /
          ("doskel-bench-" + std::to_string(getpid()) + "-page-command");
    std::filesystem::create_directories(dir);
    auto opened = store::SqliteStore::open((dir / "library.sqlite").string());
    if (!opened) throw std::runtime_error(opened.error().message);
    sqlite = *opened;
    auto db = sqlite->lock_connection();
    // The recursive query counts i from 1 to kApps and writes one app per number. Every tenth is
    // 'shared', 10,000 of 100,000, and last_used_at equals i, so no two apps tie on it.
    auto filled = store::execute_batch(
        db.db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(kApps) +
                     ") INSERT INTO apps(owner, prompt, prompt_norm, title, html, provider, created_at, "
                     "updated_at, last_used_at, use_count) SELECT '', 'a little tool number ' || i || "
                     "' \xE2\x86\x92 make it blue', 'p', 'App ' || i, '<p></p>', CASE WHEN i % 10 = 0 THEN "
                     "'shared' ELSE 'anthropic' END, i, i, i, i % 7 FROM n");
    if (!filled) throw std::runtime_error(filled.error().message);
  }
  ~Library() {
    // The store is let go before its folder is deleted. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    sqlite.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::shared_ptr<store::SqliteStore> sqlite;
};

void BM_PageCommandAgainstStore(benchmark::State& state) {
  // Declared first and so destroyed last: the dispatcher, app_state and runtime are gone before
  // the folder is removed.
  Library library;
  // Work for the main thread runs where it is posted, as the tests do.
  app::Runtime runtime([](std::function<void()> work) { work(); }, 4, 8);
  app::AppState app_state;
  app_state.session_token = app::make_session_token();
  app_state.store = library.sqlite;
  app::Dispatcher dispatcher(runtime);
  app::register_session_commands(dispatcher, app_state);
  app::register_library_commands(dispatcher);
  // Built once outside the timed loop and shared as const. It carries the session's own token and
  // the same limit of 60 as the direct query.
  const auto args = std::make_shared<const nlohmann::json>(
      nlohmann::json{{"token", app_state.session_token}, {"query", {{"limit", kPage}, {"offset", 0}}}});
  store::AppsQuery query;
  query.limit = kPage;

  Clock::duration by_command{}, by_store{}, by_json{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::promise<std::string> answered;
    auto answer = answered.get_future();
    app::CommandCall call;
    call.name = "list_apps_page";
    call.args = args;
    call.window = "main";
    // The text the window receives, as its bridge takes it.
    call.reply = std::make_shared<app::Reply>(app::Reply::TextSink{[&answered](bool ok, std::string json) {
      // A promise takes one value, so a second reply would throw std::future_error. A failure
      // becomes an empty string, which the check on text reports.
      answered.set_value(ok ? std::move(json) : std::string());
    }});
    dispatcher.handle(std::move(call));
    // Waiting here keeps answered alive until the sink, which holds it by reference, has set the
    // value.
    const std::string text = answer.get();
    auto t1 = Clock::now();
    if (text.empty()) state.SkipWithError("the command failed");
    auto page = library.sqlite->apps_page(query);
    auto t2 = Clock::now();
    if (!page || page->apps.size() != kPage) state.SkipWithError("the store's page failed");
    // The part of the command's cost that is writing the answer.
    benchmark::DoNotOptimize(store::write_json_text(*page));
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(text);
    by_command += t1 - t0;
    by_store += t2 - t1;
    by_json += t3 - t2;
  }
  const double command_ms =
      std::chrono::duration<double, std::milli>(by_command).count() / state.iterations();
  const double store_ms = std::chrono::duration<double, std::milli>(by_store).count() / state.iterations();
  state.counters["command_ms"] = command_ms;
  state.counters["store_ms"] = store_ms;
  state.counters["json_ms"] = std::chrono::duration<double, std::milli>(by_json).count() / state.iterations();
  // Both means share one iteration count, so this is also the ratio of the sums: 2.6 ms over 2 ms
  // gives 1.3. json_ms is measured apart and is not part of store_ms.
  state.counters["ratio"] = command_ms / store_ms;
  state.SetLabel("goal: ratio <= 1.3");
}
BENCHMARK(BM_PageCommandAgainstStore)->Unit(benchmark::kMillisecond);

}  // namespace
