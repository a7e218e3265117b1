// The account-server double as a program, for end-to-end tests: it listens
// on 127.0.0.1, writes its port to the file given, prints each request as
// one JSON line and serves until it is stopped. A test scripts its answers
// and reads its requests over HTTP under "/_double/" (account_double.hpp).
//
//   account-double --port-file <file> [--https] [--health <json>]
//                  [--account <token>=<id>,<email>,<name>,<role>]...
//                  [--thumb-pause-ms <n>]
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account_double/account_double.hpp"

namespace {

int usage() {
  std::cerr << "usage: account-double --port-file <file> [--https] [--health <json>] "
               "[--account <token>=<id>,<email>,<name>,<role>]... [--thumb-pause-ms <n>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file, health;
  int thumb_pause_ms = 0;
  bool https = false;
  std::vector<std::pair<std::string, doskel::store::AuthUser>> accounts;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--https") {
      https = true;
    } else if (arg == "--port-file" && has_value) {
      port_file = argv[++i];
    } else if (arg == "--thumb-pause-ms" && has_value) {
      thumb_pause_ms = std::stoi(argv[++i]);
    } else if (arg == "--health" && has_value) {
      health = argv[++i];
    } else if (arg == "--account" && has_value) {
      const std::string spec = argv[++i];
      const auto equals = spec.find('=');
      if (equals == std::string::npos) return usage();
      std::vector<std::string> parts;
      std::size_t start = equals + 1;
      while (true) {
        const auto comma = spec.find(',', start);
        parts.push_back(spec.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (parts.size() != 4) return usage();
      accounts.emplace_back(
          spec.substr(0, equals),
          doskel::store::AuthUser{parts[0], parts[1], parts[2], doskel::store::read_account_role(parts[3])});
    } else {
      return usage();
    }
  }
  if (port_file.empty()) return usage();

  // Blocked before the server's threads start, so only the wait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  doskel::testing::AccountDouble server(https);
  server.take_control_over_http();
  if (!health.empty()) server.set_health(health);
  server.set_thumb_pause(std::chrono::milliseconds(thumb_pause_ms));
  for (const auto& [token, user] : accounts) server.add_account(token, user);
  server.watch([](const doskel::testing::SeenRequest& seen) {
    nlohmann::ordered_json line = {{"method", seen.method},   {"path", seen.path}, {"query", seen.query},
                                   {"headers", seen.headers}, {"body", seen.body}, {"account", seen.account}};
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  });
  {
    // Written whole under another name first, so a reader never sees half a number.
    const std::string partial = port_file + ".part";
    std::ofstream(partial) << server.port() << "\n";
    std::rename(partial.c_str(), port_file.c_str());
  }
  if (https) std::cout << R"({"ca_file":)" << nlohmann::json(server.ca_file()).dump() << "}" << std::endl;
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  return 0;
}
