// Choosing the automatic prompt's candidate parts from a prompts folder of
// 20, 200 and 1,000 of the person's prompts, against reading the same files
// (the index and every prompt's file) in the same run. The "ratio_1000"
// counter is the first over the second at 1,000 prompts (goal: 3 or less).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/prompts/candidate_parts.hpp"
#include "core/prompts/prompt_files.hpp"
#include "core/prompts/prompt_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace doskel::core;

// `count` prompts, each the starting blocks with two parts of its own,
// written straight to the folder's files as the program saves them.
fs::path make_folder(int count) {
  const fs::path folder = fs::temp_directory_path() /
                          ("doskel-prompt-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count));
  fs::remove_all(folder);
  prompts::Index index;
  std::vector<prompts::Part> starting;
  for (const char* block : {"intro", "how-to-respond", "building-the-interface", "fixing-reported-errors",
                            "your-tools", "themes", "design-systems"})
    starting.push_back(prompts::Part{block, std::nullopt});
  for (int n = 0; n < count; ++n) {
    char id[32];
    std::snprintf(id, sizeof id, "p-%012x", n + 1);
    index.prompts.push_back(prompts::Custom{id, "Prompt " + std::to_string(n)});
  }
  if (!prompts::write_prompt_index(folder, index)) return {};
  for (int n = 0; n < count; ++n) {
    auto parts = starting;
    parts.push_back(
        {std::nullopt, "## Own part " + std::to_string(n) + "\nA few sentences of the person's own.\n\n"});
    parts.push_back(
        {std::nullopt, "# Own section " + std::to_string(n) + "\n<!-- tools: run_command -->\nMore.\n\n"});
    if (!prompts::write_custom_prompt(folder, index.prompts[n].id, parts)) return {};
  }
  return folder;
}

std::size_t read_files(const fs::path& folder) {
  std::size_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    total += bytes.str().size();
  }
  return total;
}

void BM_CandidatePartsAgainstReadingFiles(benchmark::State& state) {
  constexpr int kCounts[] = {20, 200, 1000};
  std::vector<fs::path> folders;
  for (int count : kCounts) {
    folders.push_back(make_folder(count));
    if (folders.back().empty()) {
      state.SkipWithError("could not write the prompts folder");
      return;
    }
  }
  double composed[3] = {}, read[3] = {};
  for (auto _ : state) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(prompts::candidate_prompt_parts(folders[i], false));
      const auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(read_files(folders[i]));
      const auto t2 = std::chrono::steady_clock::now();
      composed[i] += std::chrono::duration<double, std::milli>(t1 - t0).count();
      read[i] += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string n = std::to_string(kCounts[i]);
    state.counters["parts_ms_" + n] = composed[i] / static_cast<double>(state.iterations());
    state.counters["read_ms_" + n] = read[i] / static_cast<double>(state.iterations());
    state.counters["ratio_" + n] = composed[i] / read[i];
    fs::remove_all(folders[i]);
  }
  state.SetLabel("goal: ratio_1000 <= 3");
}
BENCHMARK(BM_CandidatePartsAgainstReadingFiles)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
