/*
 * Passes an app id to an instance that is already running: its file gives the port and key, a
 * loopback connection carries the line, and the answer decides. Each step returns false on
 * failure, so a stale file costs at most the limits' waits.
 */
#include "app/platform/launch/hand_off.hpp"

#include "app/platform/launch/app_arg.hpp"
#include "app/platform/launch/instance_file.hpp"
#include "app/platform/launch/launch_line.hpp"
#include "app/platform/launch/socket_line.hpp"
#include "app/platform/settings/bounded_read.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

bool hand_off_app(std::int64_t app_id, const std::filesystem::path& instance_path, HandOffLimits limits) {
  auto text = read_small_regular_file(instance_path, kMaxInstanceFileBytes);
  // A failed read and a read that yields no text both end here.
  if (!text || !*text) return false;
  auto instance = deserialize_instance(**text);
  if (!instance) return false;
  auto socket = connect_loopback(instance->port, limits.connect);
  if (!socket) return false;
  if (!send_all(*socket, launch_line(instance->key, app_id))) return false;
  auto reply = read_line(*socket, limits.reply, kMaxLaunchLineBytes);
  if (!reply || !is_valid_utf8(*reply)) return false;
  return trim_unicode_space(*reply) == "ok";
}

bool hand_off_to_running_instance(std::span<const std::string> args) {
  const auto app_id = parse_app_arg(args);
  // Without an app id, no file is read and no connection made.
  return app_id && hand_off_app(*app_id, instance_file_path());
}

}  // namespace doskel::app
