#include "app/commands/speech_commands.hpp"

#include <optional>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/speech/listening_commands.hpp"
#include "app/speech/speech_adding.hpp"
#include "app/speech/speech_disk.hpp"
#include "app/speech/speech_download.hpp"
#include "app/speech/transcription.hpp"
#include "app/speech/voice_lists.hpp"
#include "app/speech/voice_synthesis.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

void register_speech_commands(Dispatcher& dispatcher, FileDialogHooks dialogs) {
  dispatcher.add("speech_status", [](CommandContext& ctx) -> CommandResult {
    return speech_status_json(ctx.state, app_speech_folder());
  });
  dispatcher.add("speech_list", [](CommandContext& ctx) -> CommandResult {
    return speech_view_json(build_speech_view(ctx.state));
  });
  dispatcher.add("speech_use", args(arg<std::string>("id")),
                 [](CommandContext& ctx, std::string id) -> CommandResult {
                   return speech_use(ctx.state, app_speech_folder(), app_voices_folder(), id);
                 });
  dispatcher.add("speech_delete", args(arg<std::string>("id")),
                 [](CommandContext& ctx, std::string id) -> CommandResult {
                   return speech_delete(ctx.state, app_speech_folder(), app_voices_folder(), id);
                 });
  dispatcher.add("speech_use_system_voices", [](CommandContext& ctx) -> CommandResult {
    return speech_use_system_voices(ctx.state, app_speech_folder(), app_voices_folder());
  });
  // The page bridge names the asking page, whose grants the question counts.
  dispatcher.add(
      "speech_offer", args(arg<std::uint64_t>("task"), arg<std::optional<std::string>>("page")),
      [](CommandContext& ctx, std::uint64_t task, std::optional<std::string> page) -> CommandResult {
        return offer_listening_model(ctx.state, task, page.value_or(""), app_speech_folder(),
                                     app_voices_folder());
      });
  dispatcher.add("speech_add_link", args(arg<std::string>("kind"), arg<std::string>("url")),
                 [](CommandContext& ctx, std::string kind, std::string url) -> CommandResult {
                   return speech_add_link(ctx.state, app_speech_folder(), app_voices_folder(), kind, url);
                 });
  dispatcher.add("speech_add_file", args(arg<std::string>("kind")),
                 [dialogs = std::move(dialogs)](CommandContext& ctx, std::string kind) -> CommandResult {
                   const SpeechFilePicker pick = [&dialogs](const std::string& title,
                                                            const std::string& filter,
                                                            const std::vector<std::string>& extensions) {
                     return pick_open_path(dialogs, title, FileFilter{filter, extensions});
                   };
                   return speech_add_file(ctx.state, app_speech_folder(), app_voices_folder(), kind, pick);
                 });
  dispatcher.add("voices_status",
                 [](CommandContext& ctx) -> CommandResult { return voices_list_json(ctx.state); });
  dispatcher.add("speech_transcribe",
                 args(arg<std::string>("pcm"), arg<std::optional<std::string>>("lang"),
                      arg<std::optional<std::string>>("prompt")),
                 [](CommandContext& ctx, std::string pcm, std::optional<std::string> lang,
                    std::optional<std::string> prompt) -> CommandResult {
                   return transcribe_audio(ctx.state, ctx.runtime, pcm, std::move(lang), std::move(prompt));
                 });
  dispatcher.add("speech_download", args(arg<std::string>("id")),
                 [](CommandContext& ctx, std::string id) -> CommandResult {
                   const SpeechFolder speech = app_speech_folder();
                   const SpeechFolder voices = app_voices_folder();
                   auto entry = find_speech_entry(speech, voices, id);
                   if (!entry) return std::unexpected(entry.error());
                   if (auto done = run_speech_download(ctx.state, speech, voices, *entry, false); !done)
                     return std::unexpected(done.error());
                   return speech_view_json(build_speech_view(ctx.state, speech, voices));
                 });
  dispatcher.add("speech_cancel", args(arg<std::string>("id")),
                 [](CommandContext&, std::string id) -> CommandResult {
                   speech_download_flags().cancel(id);
                   return nullptr;
                 });
  dispatcher.add(
      "voices_say",
      args(arg<std::string>("voice"), arg<std::string>("text"), arg<std::optional<double>>("speed")),
      [](CommandContext& ctx, std::string voice, std::string text,
         std::optional<double> speed) -> CommandResult {
        std::optional<float> said;
        if (speed) said = static_cast<float>(*speed);
        return speak_text(ctx.state, ctx.runtime, std::move(voice), std::move(text), said);
      });
}

}  // namespace doskel::app
