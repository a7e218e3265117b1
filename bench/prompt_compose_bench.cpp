// Composing the automatic prompt with twenty of the person's prompts in the
// folder (candidates, decisions without a clarifier, assembly and the filled
// placeholders) against reading the same files and hashing their bytes. The
// "ratio" counter is the first over the second, both timed in this run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "core/clarify/compose_with_clarifier.hpp"
#include "core/llm/http_client.hpp"
#include "core/prompts/candidate_parts.hpp"
#include "core/prompts/manual_compose.hpp"
#include "core/prompts/prompt_folder.hpp"
#include "core/prompts/prompt_sections.hpp"

namespace {

namespace fs = std::filesystem;
using namespace doskel::core;

// Twenty prompts, each the starting blocks with two parts of its own.
fs::path make_folder() {
  const fs::path folder = fs::temp_directory_path() / ("doskel-compose-bench-" + std::to_string(::getpid()));
  // The process id in the name keeps two runs at once out of each other's folder, and clearing it
  // first drops files left by an earlier process that had the same id, which would add to both
  // timings.
  fs::remove_all(folder);
  for (int n = 0; n < 20; ++n) {
    const auto id = prompts::create_custom_prompt(folder, "Prompt " + std::to_string(n));
    // An empty path is the sign of failure here; the benchmark checks for it before timing.
    if (!id) return {};
    // If the new prompt can't be read back, the list starts empty and the prompt is saved with
    // just the two parts added below.
    auto parts = prompts::read_custom_prompt(folder, *id).value_or(std::vector<prompts::Part>{});
    parts.push_back(
        {std::nullopt, "## Own part " + std::to_string(n) + "\nA few sentences of the person's own.\n\n"});
    parts.push_back(
        {std::nullopt, "# Own section " + std::to_string(n) + "\n<!-- tools: run_command -->\nMore.\n\n"});
    if (!prompts::write_custom_prompt(folder, *id, parts)) return {};
  }
  return folder;
}

std::size_t compose(const fs::path& folder, const std::vector<ToolSpec>& offered) {
  const auto candidates = prompts::candidate_prompt_parts(folder, false);
  // The texts come from the same candidate parts that are handed on when the placeholders are
  // filled, so both steps work on one reading of the folder.
  const auto texts = prompts::collect_prompt_part_texts(candidates.parts);
  ComposeContext context;
  context.request = "a pomodoro timer with a log";
  context.language = "en";
  context.tools_outside_usual = {"set_citations", "render_openui"};
  context.in_usual_prompt = candidates.in_base;
  const auto outcome = compose_prompt_with_clarifier(std::chrono::milliseconds(1200), nullptr,
                                                     *llm::shared_http_client(), texts, offered, context);
  prompts::PlaceholderContext placeholders;
  placeholders.language = "en";
  placeholders.window_count = 1;
  const auto finished = prompts::fill_prompt_placeholders(
      {}, "", "", "", "en", "auto", candidates.parts, prompts::ComposedPrompt{outcome.text, outcome.sections},
      true, prompts::prompt_placeholder_values(placeholders));
  // The length depends on the finished text, which gives the caller a result to keep alive.
  return finished.text.size();
}

// Loads each file whole before hashing it. A SHA-256 in hex has 64 characters, so twenty files
// would return 1,280; the sum matters only as a result that depends on every hash.
std::size_t hash_files(const fs::path& folder) {
  std::size_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    total += doskel::sha256_hex(bytes.str()).size();
  }
  return total;
}

void BM_ComposeAutomaticPromptAgainstHashingFiles(benchmark::State& state) {
  const fs::path folder = make_folder();
  if (folder.empty()) {
    state.SkipWithError("could not write the prompts folder");
    return;
  }
  std::vector<ToolSpec> offered;
  // The last two names are also the ones compose() lists as outside the usual tools.
  for (const char* name : {"render_ui", "run_command", "folder_read", "set_citations", "render_openui"})
    offered.push_back(ToolSpec{{}, name, "A tool."});
  double compose_seconds = 0, hash_seconds = 0;
  for (auto _ : state) {
    // Both sides run in each iteration, so a slow spell of the machine tends to fall on both.
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(compose(folder, offered));
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hash_files(folder));
    const auto t2 = std::chrono::steady_clock::now();
    compose_seconds += std::chrono::duration<double>(t1 - t0).count();
    hash_seconds += std::chrono::duration<double>(t2 - t1).count();
    // Only composing counts as the iteration's time; hashing shows up in the ratio alone.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  // Divides the summed times: 0.06 s of composing over 0.02 s of hashing gives 3.
  state.counters["ratio"] = compose_seconds / hash_seconds;
  fs::remove_all(folder);
}
// Manual time is what makes the benchmark use the value given to SetIterationTime.
BENCHMARK(BM_ComposeAutomaticPromptAgainstHashingFiles)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);

}  // namespace
