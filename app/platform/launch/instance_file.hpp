// "instance.json": how a second start finds the running instance. It names
// the loopback port of the running instance's listener and the key a
// hand-off line must carry, so it is readable by its owner only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel::app {

struct Instance {
  std::uint16_t port = 0;
  std::string key;
  bool operator==(const Instance&) const = default;
};

// Read only as a regular file of at most this size, without waiting on a
// pipe put in its place.
inline constexpr std::size_t kMaxInstanceFileBytes = 64 * 1024;

// Compact JSON, `port` first: {"port":N,"key":"..."}.
std::string serialize_instance(const Instance& instance);
// Needs both fields, each exactly once; other fields are ignored.
Result<Instance> deserialize_instance(std::string_view text);

// Beside the settings file, in the data directory.
std::filesystem::path instance_file_path();

// Creates the folder if need be and replaces the file (mode 0600).
Result<void> write_instance_file(const std::filesystem::path& path, const Instance& instance);

// For the orderly exit: removes the file only while it holds `key`, so that
// the exit of an older instance leaves a newer one's file in place.
void remove_instance_file_if_ours(const std::filesystem::path& path, std::string_view key);
// The same for this run's own file and key (nothing when no key was made).
void forget_instance_file();

// The key of this run: 32 lower-case hex digits of a random version-4 UUID,
// made on first use.
const std::string& run_key();
// The key when this run has made one (the orderly exit removes nothing
// otherwise).
std::optional<std::string> made_run_key();

}  // namespace doskel::app
