#include "app/platform/debug/clarifier_log.hpp"

#include <nlohmann/json.hpp>

namespace doskel::app {

core::ClarifierLogHook make_clarifier_log_hook(ClarifierLogTargets targets) {
  return [targets = std::move(targets)](const std::string& endpoint, const std::string& model,
                                        const std::string& purpose, const nlohmann::json& body) {
    if (!targets.endpoint_needs_privacy || !targets.endpoint_needs_privacy(endpoint)) return;
    std::string text;
    try {
      text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
      text.clear();  // invalid UTF-8 in the body: logged as the empty text
    }
    if (targets.privacy_log_write)
      targets.privacy_log_write(0, "clarifier", purpose, "clarifier/" + model, text);
  };
}

}  // namespace doskel::app
