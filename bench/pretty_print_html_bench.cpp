// Laying out generated pages of 100 KB, 1 MB and 10 MB, ordinary and
// hostile ones and one long script, against one plain scan over the same
// bytes. The "ratio" counter is the first over the second, both timed in
// this run; it stays flat as the size grows when the layout is linear. The
// "memory" counter is the most the process held in memory during one
// layout, over what it held before, in page sizes, the output counted in
// ("output" is the answer's size over the page's); the aim is 4 or below.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>

#include "core/pages/pretty_print_html.hpp"

namespace {

std::string repeated_to(std::string_view unit, std::size_t size, std::string head = {},
                        std::string_view tail = {}) {
  while (head.size() < size) head += unit;
  head += tail;
  return head;
}

// A typical generated app, repeated.
std::string ordinary(std::size_t size) {
  return repeated_to(
      "<section class=card><h2>Title</h2><p>Some <b>bold</b> text and a <a href='#x'>link</a>.</p>"
      "<ul><li>one<li>two<li>three</ul><style>.card{padding:8px;color:var(--qemo-fg)}@media (max-width:600px)"
      "{.card{padding:4px}}</style><script>function render(items){for(const i of items){if(i.ok){show(i)}else"
      "{hide(i)}}return{count:items.length,ratio:a/b,re:/x+y/g}}const t=`row ${n} of ${`total ${m}`}`;"
      "</script></section>\n",
      size, "<!doctype html><html><head><title>App</title></head><body>", "</body></html>");
}

// Tags, style blocks, brackets and regular expressions that never close
// (thousands at 100 KB, more in proportion beyond), then ordinary content,
// in the same shares at every size.
std::string unclosed(std::size_t size) {
  const std::size_t part = size / 8;
  std::string page = repeated_to("<div><span>", part) + "<style>" + repeated_to("a{", part) +
                     "</style><script>" + repeated_to("f([{(", part) + repeated_to("(/[", part) +
                     "\n</script>";
  return repeated_to(ordinary(size / 64), size, std::move(page));
}

// One script of short lines: a token and a line break for every two bytes.
std::string script_lines(std::size_t size) { return repeated_to("a\n", size, "<script>", "</script>"); }

// Template literals nested as deep as they go, over and over.
std::string templates(std::size_t size) {
  std::string unit = "x=";
  for (int i = 0; i < 300; ++i) unit += "`a${";
  unit += "1";
  for (int i = 0; i < 300; ++i) unit += "}`";
  unit += ";\n";
  return repeated_to(unit, size, "<script>", "</script>");
}

std::size_t plain_scan(const std::string& bytes) {
  std::size_t opens = 0;
  for (const char c : bytes) opens += c == '<';
  return opens;
}

// Kilobytes from /proc/self/status ("VmRSS", "VmHWM"), or -1.
long status_kb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

// The resident peak of one layout over the memory held before it, in bytes;
// -1 where the peak cannot be reset.
double layout_peak_bytes(const std::string& page, std::size_t& output_bytes) {
  // Memory freed by earlier runs but still resident would hide the layout's.
  malloc_trim(0);
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // the peak starts again from what is resident now
    if (!reset.flush()) return -1;
  }
  const long before = status_kb("VmRSS");
  const std::string out = doskel::core::pretty_print_html(page);
  const long peak = status_kb("VmHWM");
  output_bytes = out.size();
  return before < 0 || peak < 0 ? -1 : 1024.0 * static_cast<double>(peak - before);
}

void BM_PrettyPrintAgainstScan(benchmark::State& state, std::string (*make)(std::size_t)) {
  const std::string page = make(static_cast<std::size_t>(state.range(0)));
  std::size_t output_bytes = 0;
  const double peak = layout_peak_bytes(page, output_bytes);
  const double page_bytes = static_cast<double>(page.size());
  if (peak >= 0) state.counters["memory"] = peak / page_bytes;
  state.counters["output"] = static_cast<double>(output_bytes) / page_bytes;
  double layout_seconds = 0, scan_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(doskel::core::pretty_print_html(page));
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(plain_scan(page));
    const auto t2 = std::chrono::steady_clock::now();
    layout_seconds += std::chrono::duration<double>(t1 - t0).count();
    scan_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = layout_seconds / scan_seconds;
  state.SetLabel("goal: memory <= 4, ratio flat across sizes");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_PrettyPrintAgainstScan, ordinary, ordinary)->Apply(sizes);
BENCHMARK_CAPTURE(BM_PrettyPrintAgainstScan, unclosed, unclosed)->Apply(sizes);
BENCHMARK_CAPTURE(BM_PrettyPrintAgainstScan, templates, templates)->Apply(sizes);
BENCHMARK_CAPTURE(BM_PrettyPrintAgainstScan, script, script_lines)->Apply(sizes);

}  // namespace
