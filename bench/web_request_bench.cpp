// A 20 MiB answer fetched through the model's http_request executor (with
// the shared client, the size limit and the answer shaping) against a plain
// libcurl download of the same body from the same loopback server. The
// counter "ratio" is the executor's time over the plain download's, with
// the body answered as text; "ratio_base64" with the base64 answer the
// turn's hand-over asks for.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/agent/tools/exec/web_request.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using doskel::app::tools::HttpRequestArgs;
using doskel::app::tools::WebClient;

constexpr std::size_t kBody = 20 * 1024 * 1024;

std::size_t keep(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::string plain_download(CURL* curl, const std::string& url) {
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(curl) != CURLE_OK) throw std::runtime_error("plain download failed");
  return body;
}

void BM_HttpRequestBody(benchmark::State& state) {
  httplib::Server server;
  const std::string body(kBody, 'a');
  server.Get("/body",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/body";

  WebClient client;
  CURL* curl = curl_easy_init();
  Clock::duration plain{}, text{}, base64{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(plain_download(curl, url));
    auto t1 = Clock::now();
    auto as_text = doskel::app::tools::exec_http_request(client, HttpRequestArgs{url, "GET", {}, {}, false});
    auto t2 = Clock::now();
    auto as_base64 = doskel::app::tools::exec_http_request(client, HttpRequestArgs{url, "GET", {}, {}, true});
    auto t3 = Clock::now();
    if (!as_text || !as_base64) throw std::runtime_error("http_request failed");
    benchmark::DoNotOptimize(as_text);
    benchmark::DoNotOptimize(as_base64);
    plain += t1 - t0;
    text += t2 - t1;
    base64 += t3 - t2;
  }
  curl_easy_cleanup(curl);
  server.stop();
  serving.join();
  state.counters["ratio"] = std::chrono::duration<double>(text) / std::chrono::duration<double>(plain);
  state.counters["ratio_base64"] =
      std::chrono::duration<double>(base64) / std::chrono::duration<double>(plain);
}

BENCHMARK(BM_HttpRequestBody)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
