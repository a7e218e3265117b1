// The shared-folder search over a tree of 250,000 entries against a plain
// recursive walk of the same tree that looks at every entry's name (goal:
// within 1.5x). The search reads at most 200,000 entries, so it stops early
// and reports `truncated`; the walk always covers the whole tree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/agent/tools/exec/folder_entries.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 499;  // with the folders: 250,000 entries

class BenchTree {
 public:
  BenchTree() {
    root_ = fs::temp_directory_path() / ("doskel-bench-" + std::to_string(getpid()) + "-folders");
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder =
          root_ / ("Year " + std::to_string(2000 + f % 25)) / ("project-" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        const std::string name =
            (i % 50 == 0 ? "Report " : "notes-") + std::to_string(i) + (i % 3 ? ".txt" : ".pdf");
        const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) ::close(fd);
      }
    }
  }
  ~BenchTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void BM_FolderSearchAgainstPlainWalk(benchmark::State& state) {
  BenchTree tree;
  const doskel::app::tools::FolderTarget target{"Work", tree.root(), tree.root()};
  Clock::duration in_search{}, in_walk{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto answer = doskel::app::tools::folder_search_tree(target, "report 2024", {"pdf"}, 2000, false);
    const auto t1 = Clock::now();
    std::size_t matches = 0;
    for (auto it = fs::recursive_directory_iterator(tree.root()); it != fs::recursive_directory_iterator();
         ++it) {
      const std::string name = it->path().filename().string();
      if (name.find("Report") != std::string::npos && it->path().extension() == ".pdf") ++matches;
    }
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(answer);
    benchmark::DoNotOptimize(matches);
    in_search += t1 - t0;
    in_walk += t2 - t1;
  }
  const double search_ms = std::chrono::duration<double, std::milli>(in_search).count() / state.iterations();
  const double walk_ms = std::chrono::duration<double, std::milli>(in_walk).count() / state.iterations();
  state.counters["search_ms"] = search_ms;
  state.counters["walk_ms"] = walk_ms;
  state.counters["ratio"] = search_ms / walk_ms;
}
BENCHMARK(BM_FolderSearchAgainstPlainWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
