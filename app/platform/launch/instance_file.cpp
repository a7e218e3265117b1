/*
 * Writes, reads and removes the small JSON record of a running instance, and makes the random key
 * stored in it. Reading is strict, and removal goes through the same parser, so a file that does
 * not parse is left alone. The key lives once per process behind a once flag, and a separate
 * atomic lets the exit path ask whether it exists without creating it.
 */
#include "app/platform/launch/instance_file.hpp"

#include <uuid/uuid.h>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/platform/settings/bounded_read.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "base/error.hpp"
#include "base/files/atomic_file.hpp"
#include "base/text/hex.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {
namespace fs = std::filesystem;
using nlohmann::json;

std::string serialize_instance(const Instance& instance) {
  nlohmann::ordered_json out;
  out["port"] = instance.port;
  out["key"] = instance.key;
  return out.dump();
}

Result<Instance> deserialize_instance(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("instance file is not UTF-8");
  int ports = 0;
  int keys = 0;
  // Counting the top-level names as they are read: the parsed object keeps
  // only one value per name, and a file that names one twice is refused.
  json::parser_callback_t count_names = [&](int depth, json::parse_event_t event, json& parsed) {
    // Top-level names arrive at depth 1, so a "key" inside a nested object is not counted.
    // {"port":1,"port":2,"key":"k"} gives two ports and is refused below.
    if (event == json::parse_event_t::key && depth == 1) {
      if (parsed == "port") ++ports;
      if (parsed == "key") ++keys;
    }
    return true;
  };
  // The last argument turns exceptions off; malformed text comes back as a discarded value
  // instead.
  const json parsed = json::parse(text.begin(), text.end(), count_names, false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail("instance file is not a JSON object");
  // Once this passes, both at() calls below find their field and cannot throw.
  if (ports != 1 || keys != 1) return fail("instance file needs one port and one key");
  const json& port = parsed.at("port");
  const json& key = parsed.at("key");
  // Negative and fractional numbers are not unsigned and fail here. The range test must come
  // before the narrowing cast, which would turn 65536 into 0.
  if (!port.is_number_unsigned() || port.get<std::uint64_t>() > 65535) return fail("bad port");
  if (!key.is_string()) return fail("bad key");
  return Instance{static_cast<std::uint16_t>(port.get<std::uint64_t>()), key.get<std::string>()};
}

fs::path instance_file_path() { return config_file_path().replace_filename("instance.json"); }

Result<void> write_instance_file(const fs::path& path, const Instance& instance) {
  // A bare file name has no folder to create.
  if (path.has_parent_path()) {
    if (auto made = create_private_dir(path.parent_path()); !made) return made;
  }
  return write_file_atomically(path, serialize_instance(instance), 0600);
}

void remove_instance_file_if_ours(const fs::path& path, std::string_view key) {
  if (key.empty()) return;
  auto text = read_small_regular_file(path, kMaxInstanceFileBytes);
  if (!text || !*text) return;
  auto instance = deserialize_instance(**text);
  if (!instance || instance->key != key) return;
  std::error_code ignored;
  fs::remove(path, ignored);
}

namespace {
std::once_flag key_once;
std::atomic<bool> key_made{false};
std::string key_cell;
}  // namespace

const std::string& run_key() {
  std::call_once(key_once, [] {
    uuid_t id;
    uuid_generate_random(id);
    key_cell = hex_encode(id, sizeof id);
    // Set only after the key is filled in, so whoever sees true finds a finished key.
    key_made.store(true);
  });
  return key_cell;
}

std::optional<std::string> made_run_key() {
  if (!key_made.load()) return std::nullopt;
  return run_key();
}

void forget_instance_file() {
  if (auto key = made_run_key()) remove_instance_file_if_ours(instance_file_path(), *key);
}

}  // namespace doskel::app
