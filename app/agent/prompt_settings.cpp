/*
 * Maps the settings to short texts in the library's meta values and back. The yes-or-no settings
 * pass through one reader and one writer that hide storage failures, so their getters fall back to
 * manual or off. The list of tools turned off also takes its key's lock, because reading it can
 * write.
 */
#include "app/agent/prompt_settings.hpp"

#include "app/looks/design/library_meta.hpp"
#include "base/text/utf8.hpp"
#include "core/prompts/connectors_section.hpp"
#include "core/tools/tool_names.hpp"

namespace doskel::app {
namespace {

// Folds a failed read and a missing value into the same empty result.
std::optional<std::string> read_meta(AppState& state, std::string_view key) {
  auto stored = library_meta_get(state, std::string(key));
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

void write_meta(AppState& state, std::string_view key, const std::string& value) {
  (void)library_meta_set(state, std::string(key), value);
}

}  // namespace

// " auto " counts as automatic, while "Auto" and a missing value do not.
bool reads_as_auto(const std::optional<std::string>& stored) {
  return stored && trim_unicode_space(*stored) == "auto";
}

bool reads_as_on(const std::optional<std::string>& stored) { return stored && *stored == "1"; }

bool prompt_mode_auto(AppState& state) { return reads_as_auto(read_meta(state, kPromptModeKey)); }
bool prompt_parts_review_on(AppState& state) { return reads_as_on(read_meta(state, kPromptPartsReviewKey)); }
bool model_tools_review_on(AppState& state) { return reads_as_on(read_meta(state, kModelToolsReviewKey)); }

void set_prompt_mode_auto(AppState& state, bool automatic) {
  write_meta(state, kPromptModeKey, automatic ? "auto" : "manual");
}
void set_prompt_parts_review(AppState& state, bool on) {
  write_meta(state, kPromptPartsReviewKey, on ? "1" : "0");
}
void set_model_tools_review(AppState& state, bool on) {
  write_meta(state, kModelToolsReviewKey, on ? "1" : "0");
}

std::vector<std::string> model_tools_off(AppState& state) {
  // Reading may write the one-time default; the key's lock keeps that from
  // crossing a change the person makes at the same moment.
  auto held = lock_meta_key(kModelToolsOffKey);
  // The reader passes the library's own result through instead of using read_meta, so a failed
  // read is not disguised as a value that was never stored.
  return core::prompts::read_model_tools_off(
      [&](const std::string& key) { return library_meta_get(state, key); },
      [&](const std::string& key, const std::string& value) { write_meta(state, key, value); });
}

// Takes the same lock as the getter, so the getter's one-time default cannot land on top of this
// list.
void set_model_tools_off(AppState& state, std::span<const std::string> names) {
  auto held = lock_meta_key(kModelToolsOffKey);
  write_meta(state, kModelToolsOffKey, core::model_tools_off_json(names));
}

}  // namespace doskel::app
