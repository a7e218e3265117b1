// The presentation engine: a separate program that runs one model-written
// script against the embedded PptxGenJS bundle in JavaScriptCore and prints
// the deck. It runs as a child of the app so that a script that loops
// forever can be killed and one that eats memory meets a resource limit,
// without either touching the app.
//
// Reads the script from standard input up to its end; writes one answer to
// standard output: "O" followed by the deck as base64 text, or "E" followed by
// the error text. The caller enforces the deadline.
#include <JavaScriptCore/JavaScript.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text/ascii.hpp"
#include "embedded/presentation_bundle.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The data limit set in main is what stops a script that eats memory: an
// allocation past it has to fail as it does in the ordinary build, so that
// JavaScriptCore throws its out-of-memory error, instead of the address
// sanitizer ending the engine.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Bytes the engine may add to its data once it is set up. JavaScriptCore
// reserves several GiB of address space for itself at start, so the limit
// counts from there rather than from zero.
constexpr rlim_t kEngineMemoryBytes = 268'435'456;

// What the library expects from a browser, and nothing more. Timers run as
// microtasks in the order they were set, whatever their delay.
constexpr std::string_view kPrelude = R"JS(var self = globalThis;
(function () {
  var next = 0, cleared = {};
  globalThis.setTimeout = function (fn, delay) {
    var id = ++next, args = Array.prototype.slice.call(arguments, 2);
    Promise.resolve().then(function () { if (!cleared[id]) fn.apply(undefined, args); });
    return id;
  };
  globalThis.clearTimeout = function (id) { cleared[id] = true; };
  globalThis.setImmediate = function (fn) { return setTimeout(fn, 0); };
  globalThis.setInterval = function () { return 0; };
  globalThis.clearInterval = function () {};
  var quiet = function () {};
  globalThis.console = { log: quiet, info: quiet, warn: quiet, error: quiet, debug: quiet };
})();)JS";

constexpr std::string_view kStrict = "\"use strict\";\n";

std::string wrapper(const std::string& script) {
  std::string text(kStrict);
  text += "globalThis.__out = null;\nglobalThis.__err = null;\nglobalThis.__pptx = new PptxGenJS();\n";
  text += "(async function (pptx) {\n";
  text += script;
  text += "\n})(globalThis.__pptx)\n";
  text += "  .then(function () { return globalThis.__pptx.write({ outputType: 'base64' }); })\n";
  text += "  .then(function (data) { globalThis.__out = data; },\n";
  text += "        function (e) { globalThis.__err = String(e && e.message || e); });\n";
  return text;
}

std::string copy_text(JSStringRef text) {
  const std::size_t room = JSStringGetMaximumUTF8CStringSize(text);
  std::string out(room, '\0');
  const std::size_t written = JSStringGetUTF8CString(text, out.data(), room);
  out.resize(written > 0 ? written - 1 : 0);
  return out;
}

// The value as text, or none when turning it into text throws.
bool value_text(JSContextRef context, JSValueRef value, std::string& out) {
  JSValueRef thrown = nullptr;
  JSStringRef text = JSValueToStringCopy(context, value, &thrown);
  if (!text || thrown) return false;
  out = copy_text(text);
  JSStringRelease(text);
  return true;
}

JSValueRef global_property(JSContextRef context, const char* name) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSValueRef value = JSObjectGetProperty(context, JSContextGetGlobalObject(context), key, nullptr);
  JSStringRelease(key);
  return value;
}

// The message of a thrown value.
std::string thrown_message(JSContextRef context, JSValueRef thrown) {
  if (JSValueIsString(context, thrown)) {
    std::string text;
    return value_text(context, thrown, text) ? text : "unknown error";
  }
  if (JSValueIsObject(context, thrown)) {
    JSValueRef error_class = global_property(context, "Error");
    const bool is_error = JSValueIsObject(context, error_class) &&
                          JSValueIsInstanceOfConstructor(
                              context, thrown, JSValueToObject(context, error_class, nullptr), nullptr);
    if (is_error) {
      JSValueRef read_failure = nullptr;
      JSStringRef key = JSStringCreateWithUTF8CString("message");
      JSValueRef message =
          JSObjectGetProperty(context, JSValueToObject(context, thrown, nullptr), key, &read_failure);
      JSStringRelease(key);
      std::string text;
      if (read_failure || !message || JSValueIsUndefined(context, message) ||
          JSValueIsNull(context, message) || !value_text(context, message, text))
        return "unknown error";
      return text;
    }
  }
  return "interrupted or out of memory";
}

// Global code in strict mode under the script name the messages carry.
bool evaluate(JSGlobalContextRef context, const std::string& code, std::string& failure) {
  JSStringRef source = JSStringCreateWithUTF8CString(code.c_str());
  JSStringRef name = JSStringCreateWithUTF8CString("eval_script");
  JSValueRef thrown = nullptr;
  JSEvaluateScript(context, source, nullptr, name, 1, &thrown);
  JSStringRelease(source);
  JSStringRelease(name);
  if (!thrown) return true;
  failure = thrown_message(context, thrown);
  return false;
}

long data_bytes_now() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, "VmData:", 7) == 0) kib = std::atol(line + 7);
  std::fclose(status);
  return kib < 0 ? -1 : kib * 1024;
}

int answer(char kind, std::string_view text) {
  std::string out(1, kind);
  out += text;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(1, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int main() {
  // Large buffers then come from fresh mappings that the data limit counts,
  // instead of from regions reserved up front.
  ::setenv("Malloc", "1", 1);
  ::setenv("GIGACAGE_ENABLED", "0", 1);

  std::string script;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return answer('E', "The script could not be read.");
    if (n == 0) break;
    script.append(chunk, static_cast<std::size_t>(n));
  }

  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  if (!context) return answer('E', "The presentation engine could not start.");
  const long base = data_bytes_now();
  if (base < 0) return answer('E', "The presentation engine could not measure its memory.");
  const rlimit limit{static_cast<rlim_t>(base) + kEngineMemoryBytes,
                     static_cast<rlim_t>(base) + kEngineMemoryBytes};
  if (::setrlimit(RLIMIT_DATA, &limit) != 0)
    return answer('E', "The presentation engine could not limit its memory.");

  std::string engine(kStrict);
  engine += kPrelude;
  engine += '\n';
  for (const auto& part : doskel::app::presentation::embedded::embedded_texts()) engine += part.text;

  std::string failure;
  int code = 0;
  if (!evaluate(context, engine, failure)) {
    code = answer('E', "Presentation engine failed to load: " + failure);
  } else if (!evaluate(context, wrapper(script), failure)) {
    // The first run of the script up to its first await happens here, and
    // the pending jobs run as the evaluation returns.
    code = answer('E', "Script error: " + failure);
  } else {
    JSValueRef error = global_property(context, "__err");
    JSValueRef out = global_property(context, "__out");
    std::string text;
    if (error && JSValueIsString(context, error) && value_text(context, error, text))
      code = answer('E', "Script error: " + text);
    else if (out && JSValueIsString(context, out) && value_text(context, out, text))
      code = answer('O', doskel::trim_ascii_space(text));
    else
      code = answer('E', "The script did not finish (a promise never settled).");
  }
  JSGlobalContextRelease(context);
  return code;
}
