#include "app/library/layouts/open_layout.hpp"

#include "app/state/events/agent_events.hpp"
#include "app/agent/screen/screen_windows.hpp"
#include "app/agent/screen/window_zero.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "app/state/app_state.hpp"
#include "core/openui/app_on_screen.hpp"

namespace doskel::app {

std::filesystem::path layouts_folder() { return app_data_dir() / "layouts"; }

void open_layout_in_task(AppState& state, std::uint64_t task_id, core::layout_file::LayoutRecord record,
                         const LayoutTexts& texts, bool keep_name) {
  auto session = task_session(state, task_id);
  // The name changes under its own lock before the screen lock is awaited.
  session->renew_session_name();
  auto held = session->conversation_state.lock();
  ConversationState& c = *held;
  c = ConversationState{};
  c.requests.push_back(texts.request);

  (void)show_in_window_zero(state, task_id, record.app_html,
                            {.title = record.app_title, .cached = true, .keep = false});
  c.screen = std::move(record.screen);
  c.screen.pending.reset();
  for (std::uint64_t n = 1; n <= c.screen.windows.size(); ++n)
    emit_screen_windows(state, task_id, c.screen, n);
  core::openui::record_app_on_screen(c.messages, texts.request, texts.id, texts.reason, texts.closing,
                                     record.app_title, record.app_html, c.screen.windows);
  if (keep_name) c.saved_layout_name = record.name;
  (void)emit_done(task_id, {.text = texts.reply});
}

}  // namespace doskel::app
