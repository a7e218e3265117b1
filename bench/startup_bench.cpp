// The program's start against a bare WebKitGTK window's, each started as a
// process of its own in turn on the same display: the time from starting
// the process to its main page's first load and to its first contentful
// paint as the page itself sees it (a PerformanceObserver of "paint"
// entries, reported through a script message with the page's own clock at
// that moment, its milliseconds since its navigation began; the program
// does so when BRISEL_REPORT_MAIN_LOADED and BRISEL_REPORT_FIRST_PAINT are
// set; the bare window is this benchmark run with "--bare-window", a GTK
// window with one web view loading one short page, with the same
// observer), and the
// proportional set size (PSS) at the first paint of the process alone and
// of it with its web processes. "*_page_ms" is the part of the time to the
// first paint that the page itself took, from its navigation's start, and
// "*_before_page_ms" the rest: the process, its toolkit and its web
// process starting. "paint_ratio" is the program's time to
// first paint over the bare window's (goal: 1.15 or less), "start_ratio"
// the same to the load event, "pss_ratio" the process's PSS (goal: 1.2 or
// less), "tree_pss_ratio" the whole tree's. Both run in the environment the
// benchmark is given, the bare window with the renderer the program
// chooses for this machine. Needs a display.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/first_paint_script.hpp"
#include "app/shell/web_renderer.hpp"
#include "quantile.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string self_path;

int bare_window() {
  doskel::app::choose_web_renderer();
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The size the program's main window opens at where no window manager
  // maximises it, as on the benchmark's display.
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(manager, "doskelFirstPaint");
  g_signal_connect(manager, "script-message-received::doskelFirstPaint",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     std::printf("painted %.1f\n",
                                 jsc_value_to_double(webkit_javascript_result_get_js_value(result)));
                     std::fflush(stdout);
                   }),
                   nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(doskel::app::kFirstPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::fputs("loaded\n", stdout);
                     std::fflush(stdout);
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view,
                            "<!doctype html><html><head><style>body{font:14px sans-serif}</style></head>"
                            "<body><p>Hello</p></body></html>",
                            "about:blank");
  gtk_main();
  return 0;
}

// Kibibytes of PSS of one process, from its smaps_rollup.
long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  return 0;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent);
  return parent;
}

// PSS of `root` and every process below it.
long tree_pss_kib(pid_t root) {
  std::vector<pid_t> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
      if (pid <= 0 || std::find(tree.begin(), tree.end(), pid) != tree.end()) continue;
      if (std::find(tree.begin(), tree.end(), parent_of(pid)) != tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
    }
    closedir(proc);
  }
  long sum = 0;
  for (const pid_t pid : tree) sum += pss_kib(pid);
  return sum;
}

struct Start {
  double load_ms = -1;
  double ms = -1;       // to the first paint
  double page_ms = -1;  // of which the page's own, from its navigation's start
  long pss = 0;
  long tree_pss = 0;
};

// Starts `argv` in a process group of its own, waits for `loaded` and the
// line that starts with `painted` and ends with the page's milliseconds on
// its standard output, in either order, measures at the paint, and ends the
// group.
Start time_start(std::vector<std::string> argv, const std::string& loaded, const std::string& line,
                 const std::vector<std::string>& env) {
  int out[2];
  if (pipe(out) != 0) return {};
  const auto t0 = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  Start start;
  std::string seen;
  const auto deadline = t0 + std::chrono::seconds(60);
  const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
  while (Clock::now() < deadline && (start.ms < 0 || start.load_ms < 0)) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (start.load_ms < 0 && seen.find(loaded) != std::string::npos) start.load_ms = since();
    const auto painted = seen.find(line);
    if (start.ms < 0 && painted != std::string::npos && seen.find('\n', painted) != std::string::npos) {
      start.ms = since();
      start.page_ms = std::strtod(seen.c_str() + painted + line.size(), nullptr);
      start.pss = pss_kib(child);
      start.tree_pss = tree_pss_kib(child);
    }
  }
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(out[0]);
  return start;
}

void BM_StartAgainstABareWebKitWindow(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
  std::vector<double> bare_load, program_load, bare_ms, program_ms, bare_page, program_page, bare_pss,
      program_pss, bare_tree, program_tree;
  int run = 0;
  for (auto _ : state) {
    const auto home = std::filesystem::temp_directory_path() /
                      ("doskel-start-" + std::to_string(getpid()) + "-" + std::to_string(run++));
    std::filesystem::create_directories(home);
    const Start bare = time_start({self_path, "--bare-window"}, "loaded\n", "painted ", {});
    const Start program = time_start(
        {DOSKEL_PROGRAM, "--host-local"}, "brisel: main page loaded\n", "brisel: main page painted ",
        {"BRISEL_HOME=" + home.string(), "BRISEL_NO_KEYCHAIN=1", "BRISEL_NO_ERROR_REPORTS=1",
         "BRISEL_NO_UPDATE_CHECK=1", "BRISEL_REPORT_MAIN_LOADED=1", "BRISEL_REPORT_FIRST_PAINT=1"});
    std::filesystem::remove_all(home);
    if (bare.ms < 0 || program.ms < 0 || bare.load_ms < 0 || program.load_ms < 0) {
      state.SkipWithError("a start did not report its page");
      return;
    }
    bare_load.push_back(bare.load_ms);
    program_load.push_back(program.load_ms);
    bare_ms.push_back(bare.ms);
    program_ms.push_back(program.ms);
    bare_page.push_back(bare.page_ms);
    program_page.push_back(program.page_ms);
    bare_pss.push_back(static_cast<double>(bare.pss));
    program_pss.push_back(static_cast<double>(program.pss));
    bare_tree.push_back(static_cast<double>(bare.tree_pss));
    program_tree.push_back(static_cast<double>(program.tree_pss));
  }
  const auto median = [](const std::vector<double>& values) { return doskel::bench::quantile(values, 0.5); };
  // Medians: one start that stalls (a bare window once took 1.3 s among
  // starts of 0.42-0.51 s) would otherwise move a mean, and a ratio, by a
  // tenth.
  const double bare_paint = median(bare_ms), program_paint = median(program_ms);
  state.counters["bare_load_ms"] = median(bare_load);
  state.counters["program_load_ms"] = median(program_load);
  state.counters["start_ratio"] = median(program_load) / median(bare_load);
  state.counters["bare_paint_ms"] = bare_paint;
  state.counters["program_paint_ms"] = program_paint;
  state.counters["paint_ratio"] = program_paint / bare_paint;
  state.counters["bare_page_ms"] = median(bare_page);
  state.counters["program_page_ms"] = median(program_page);
  state.counters["bare_before_page_ms"] = bare_paint - median(bare_page);
  state.counters["program_before_page_ms"] = program_paint - median(program_page);
  state.counters["bare_pss_mib"] = median(bare_pss) / 1024;
  state.counters["program_pss_mib"] = median(program_pss) / 1024;
  state.counters["pss_ratio"] = median(program_pss) / median(bare_pss);
  state.counters["tree_pss_ratio"] = median(program_tree) / median(bare_tree);
  state.SetLabel("goal: paint_ratio <= 1.15, pss_ratio <= 1.2");
}
// A start varies by a tenth from one to the next on the same machine: the
// ratio is taken over the medians of fifteen of each.
BENCHMARK(BM_StartAgainstABareWebKitWindow)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) return bare_window();
  self_path = std::filesystem::read_symlink("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
