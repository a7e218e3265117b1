/*
 * Covers listening models and voices as the front end uses them: status, choice, deletion, and the
 * offer that asks the user before it downloads a model. An offer blocks until its approval card is
 * answered, so tests that expect a card run it on another thread, wait for the card through
 * SeenEvents, answer it and only then collect the result. Downloads come from an HTTP double that
 * serves the fixture's own bytes. Download flags and the loaded voice are reached through free
 * functions rather than the fixture, so a test that enters a flag also removes it.
 */
#include "app/speech/listening_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include "app/agent/approval/resolve_answers.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/speech/speech_download.hpp"
#include "app/speech/transcription.hpp"
#include "app/speech/voice_synthesis.hpp"
#include "app/state/app_state.hpp"
#include "app/state/events/events.hpp"
#include "app/tests/support/command_harness.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "base/sha256.hpp"
#include "base/text/base64.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// One byte is enough for the tests that only need a model to be present.
void put_listening_file(const fs::path& path, std::string_view bytes = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The payloads of one event name, as the front end would see them.
class SeenEvents {
 public:
  // Must be created before the action under test, since events sent earlier are not seen. The
  // callback can run on the thread that sends the event, so the queue is filled under the lock.
  explicit SeenEvents(std::string name) {
    id_ = event_hub().listen(name, [this](const json& payload) {
      {
        std::lock_guard hold(mutex_);
        seen_.push_back(payload);
      }
      // Called after the lock is released, so the woken thread can take it at once.
      ready_.notify_all();
    });
  }
  // The callback holds `this`, so it is taken off the hub before the members it uses are
  // destroyed.
  ~SeenEvents() { event_hub().unlisten(id_); }
  // Takes the oldest event out of the queue and waits for one if there is none. The wait has no
  // time limit, so call it only where an event is sure to come.
  json next() {
    std::unique_lock hold(mutex_);
    // The condition covers both an event that arrived before the wait and a wake-up without one.
    ready_.wait(hold, [&] { return !seen_.empty(); });
    json front = seen_.front();
    seen_.pop_front();
    return front;
  }
  // A copy of the events not yet taken by next(); it neither waits nor empties the queue.
  std::vector<json> all() {
    std::lock_guard hold(mutex_);
    return {seen_.begin(), seen_.end()};
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<json> seen_;
  EventHub::ListenerId id_ = 0;
};

class ListeningCommands : public ::testing::Test {
 protected:
  ListeningCommands() {
    env.set("BRISEL_HOME", home.path().string());
    speech = app_speech_folder();
    voices = app_voices_folder();
    // Both folders share one catalogue object, which holds the listening models and the voices as
    // separate texts.
    speech.catalogues = &catalogues;
    voices.catalogues = &catalogues;
    auto opened = store::SqliteStore::open((home.path() / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
  }

  // Built at run time because the server's address is only known then. Size and hash are those of
  // `model`, the bytes the server hands out. The address of whisper-base is a mere filler, as no
  // test downloads it.
  std::string listening_catalogue() const {
    return "[[model]]\nid = \"whisper-tiny\"\nname = \"Whisper Tiny\"\nsize = " +
           std::to_string(model.size()) + "\nurl = \"" + server.url() + "/tiny.bin\"\nsha256 = \"" +
           sha256_hex(model) +
           "\"\nlanguages = \"multi\"\n[[model]]\nid = \"whisper-base\"\nname = \"Whisper Base\"\nsize = 50\n"
           "url = \"u\"\nsha256 = \"s\"\nlanguages = \"multi\"\n";
  }

  // The async policy is needed: a deferred call would not start before get(), and a test waiting
  // for the card first would wait forever.
  std::future<Result<nlohmann::ordered_json>> offer() {
    return std::async(std::launch::async,
                      [this] { return offer_listening_model(state, 7, "page-1", speech, voices); });
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  testing::HttpDouble server;
  // 700,000 bytes is less than one megabyte and the card rounds down, which is why it says "(0
  // MB)".
  const std::string model = std::string(700000, 'w');
  // Members are initialised in the order they are declared, so this has to stand after `server`
  // and `model`, which it reads, and before `catalogues`, which takes it.
  std::string listening_text = listening_catalogue();
  core::Catalogues catalogues{{
      .listening = listening_text,
      .voices = "[[model]]\nid = \"kokoro\"\nname = \"Kokoro\"\nsize = 10\nurl = \"u\"\nsha256 = \"s\"\n"
                "languages = \"en,zh\"\n[[model]]\nid = \"piper-en-gb-slate\"\nname = \"Slate\"\nsize = 10\n"
                "url = \"u\"\nsha256 = \"s\"\nlanguages = \"en-GB\"\n",
  }};
  SpeechFolder speech;
  SpeechFolder voices;
  AppState state;
};

TEST_F(ListeningCommands, StatusUseAndSystemVoicesChangeOnlyTheirSetting) {
  auto status = speech_status_json(state, speech);
  EXPECT_FALSE(status["ready"].get<bool>());
  EXPECT_TRUE(status["model"].is_null());
  ASSERT_EQ(status["models"].size(), 2u);
  for (const auto& row : status["models"]) EXPECT_FALSE(row["installed"].get<bool>());

  // A model that is listed but has no file and an id that is not listed get different answers.
  // Neither may change the setting.
  EXPECT_EQ(speech_use(state, speech, voices, "whisper-base").error().message, kDownloadFirstText);
  EXPECT_EQ(speech_use(state, speech, voices, "nothing").error().message, "No speech model by that name.");
  EXPECT_EQ(current_speech_model(state), std::nullopt);

  // A listening model is a single .bin file, while a voice is a folder with a model.onnx in it.
  put_listening_file(speech.path / "whisper-base.bin");
  put_listening_file(voices.path / "kokoro" / "model.onnx");
  ASSERT_TRUE(speech_use(state, speech, voices, "whisper-base"));
  // The same call serves both kinds. The id decides which setting changes, so the listening model
  // chosen just before stays.
  const auto view = speech_use(state, speech, voices, "kokoro");
  ASSERT_TRUE(view);
  EXPECT_EQ(current_voice_model(state), "kokoro");
  EXPECT_EQ(current_speech_model(state), "whisper-base");
  EXPECT_TRUE((*view)["voices"][0]["current"].get<bool>());
  status = speech_status_json(state, speech);
  EXPECT_TRUE(status["ready"].get<bool>());
  EXPECT_EQ(status["model"], "whisper-base");

  // Going back to the system's voices clears the voice setting alone.
  ASSERT_TRUE(speech_use_system_voices(state, speech, voices));
  EXPECT_EQ(current_voice_model(state), std::nullopt);
  EXPECT_EQ(current_speech_model(state), "whisper-base");
}

TEST_F(ListeningCommands, DeletingTheModelInUseClearsItAndTranscriptionThenHasNone) {
  put_listening_file(speech.path / "whisper-tiny.bin");
  put_listening_file(speech.path / "whisper-base.bin");
  ASSERT_TRUE(set_speech_model(state, "whisper-tiny"));

  // Another model goes; the one in use stays.
  ASSERT_TRUE(speech_delete(state, speech, voices, "whisper-base"));
  EXPECT_EQ(current_speech_model(state), "whisper-tiny");
  EXPECT_FALSE(fs::exists(speech.path / "whisper-base.bin"));

  // Entering the flag by hand stands for a running download, during which the model must not be
  // deleted. It is removed again below, or the real deletion after it would be refused too.
  auto flag = speech_download_flags().enter("whisper-tiny");
  ASSERT_TRUE(flag);
  EXPECT_EQ(speech_delete(state, speech, voices, "whisper-tiny").error().message,
            kDeleteWhileDownloadingText);
  speech_download_flags().remove("whisper-tiny");
  EXPECT_TRUE(fs::exists(speech.path / "whisper-tiny.bin"));

  const auto view = speech_delete(state, speech, voices, "whisper-tiny");
  ASSERT_TRUE(view);
  EXPECT_EQ(current_speech_model(state), std::nullopt);
  // The catalogue row stays, not downloaded.
  EXPECT_EQ((*view)["models"][0]["id"], "whisper-tiny");
  EXPECT_FALSE((*view)["models"][0]["installed"].get<bool>());
  auto runtime = testing::make_test_runtime();
  // Silence will do, since the expected answer is that there is no model.
  const std::string second = encode_base64(std::string(32000, '\0'));
  EXPECT_EQ(transcribe_audio(state, *runtime, second, std::nullopt, std::nullopt).error().message,
            kNoListeningModel);
}

// The real voice engine on the test Piper voice of the build tree.
TEST_F(ListeningCommands, DeletingAVoiceLetsTheEngineGoOfItAndDropsTheSharedData) {
  const fs::path voice = voices.path / "piper-en-gb-slate";
  fs::create_directories(voice);
  const fs::path from = fs::path(DOSKEL_TEST_MODELS_DIR) / "voices" / "test-piper";
  fs::copy_file(from / "tokens.txt", voice / "tokens.txt");
  fs::copy_file(from / "model.onnx", voice / "model.onnx");
  // The espeak-ng data sits beside the voices, not inside one, because they share it.
  fs::copy(DOSKEL_ESPEAK_NG_DATA, voices.path / "espeak-ng-data", fs::copy_options::recursive);
  ASSERT_TRUE(set_voice_model(state, "piper-en-gb-slate"));
  // Speaking once loads the engine. Without it, the check after the deletion that no engine is
  // held would prove nothing.
  const auto said =
      run_voice_synthesis(voice, "piper-en-gb-slate", "piper-en-gb-slate", "Hello there.", std::nullopt);
  ASSERT_TRUE(said) << said.error().message;
  ASSERT_TRUE(loaded_voice().has_engine());

  // With no voice left in the folder, the shared data goes along with the voice, the engine and
  // the setting.
  ASSERT_TRUE(speech_delete(state, speech, voices, "piper-en-gb-slate"));
  EXPECT_FALSE(loaded_voice().has_engine());
  EXPECT_FALSE(fs::exists(voice));
  EXPECT_FALSE(fs::exists(voices.path / "espeak-ng-data"));
  EXPECT_EQ(current_voice_model(state), std::nullopt);
}

// The offer is called directly, not on another thread: nobody answers a card here, so one that
// asked would not return.
TEST_F(ListeningCommands, AnOfferWithAModelInUseAnswersAtOnce) {
  SeenEvents cards("approval://request");
  put_listening_file(speech.path / "whisper-base.bin");
  ASSERT_TRUE(set_speech_model(state, "whisper-base"));
  // A voice downloading does not keep the page waiting.
  auto voice_download = speech_download_flags().enter("kokoro");
  ASSERT_TRUE(voice_download);
  const auto answered = offer_listening_model(state, 7, "page-1", speech, voices);
  // Removed before the assertion, so that a failure does not leave the flag set for later tests.
  speech_download_flags().remove("kokoro");
  ASSERT_TRUE(answered);
  EXPECT_TRUE((*answered)["ready"].get<bool>());
  EXPECT_TRUE(cards.all().empty());
}

TEST_F(ListeningCommands, AnOfferAsksThenDownloadsOrReportsWhyNot) {
  SeenEvents cards("approval://request");
  SeenEvents offers("speech://offer");

  // Declined: nothing downloaded, not ready.
  auto asked = offer();
  // Waits until the offer's thread has sent its card; the card's id is what the decision below
  // refers to.
  json card = cards.next();
  EXPECT_EQ(card["title"], "Download a speech model");
  EXPECT_EQ(
      card["detail"],
      "This app wants to listen to you, and that takes a speech model. Download Whisper Tiny (0 MB)? It runs "
      "on this computer: nothing you say leaves it. You can choose another in /speech.");
  // The decision has to come before get(), which waits for the offer to end.
  resolve_approval_body(state, card["id"], ApprovalDecision::Deny);
  auto answer = asked.get();
  ASSERT_TRUE(answer);
  EXPECT_FALSE((*answer)["ready"].get<bool>());
  EXPECT_TRUE(server.requests().empty());

  // A failed download says so by name; the offer itself does not fail.
  server.serve_download("/tiny.bin", model, testing::DownloadMode::missing);
  asked = offer();
  resolve_approval_body(state, cards.next()["id"], ApprovalDecision::Once);
  answer = asked.get();
  ASSERT_TRUE(answer);
  EXPECT_FALSE((*answer)["ready"].get<bool>());
  // Progress events may come first and are skipped. Taking the error out of the queue also matters
  // later, where the cancelled download is checked for having sent none.
  json failed = offers.next();
  while (!failed.contains("error")) failed = offers.next();
  EXPECT_EQ(failed,
            (json{{"name", "Whisper Tiny"}, {"error", "Could not download the speech model: HTTP 404"}}));

  // A cancelled one sends no error.
  server.serve_download("/tiny.bin", model, testing::DownloadMode::slow);
  asked = offer();
  resolve_approval_body(state, cards.next()["id"], ApprovalDecision::Once);
  // Cancelled once part of the file is kept, so the next offer resumes.
  json progress = offers.next();
  while (progress.value("done", 0) == 0) progress = offers.next();
  EXPECT_EQ(progress["name"], "Whisper Tiny");
  // Cancelled while the server still holds the rest back, and only then released, so the download
  // cannot finish first.
  speech_download_flags().cancel("whisper-tiny");
  server.release();
  answer = asked.get();
  ASSERT_TRUE(answer);
  EXPECT_FALSE((*answer)["ready"].get<bool>());
  // Holds whatever next() has not taken, which would include an error sent for the cancelled
  // download.
  for (const json& seen : offers.all()) EXPECT_FALSE(seen.contains("error")) << seen.dump();

  // Allowed: the model downloads (resuming what the cancel kept) and is in use.
  server.serve_download("/tiny.bin", model, testing::DownloadMode::matching);
  asked = offer();
  resolve_approval_body(state, cards.next()["id"], ApprovalDecision::Once);
  answer = asked.get();
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["ready"].get<bool>()) << json(offers.all()).dump();
  EXPECT_EQ((*answer)["model"], "whisper-tiny");
  EXPECT_EQ(current_speech_model(state), "whisper-tiny");
  // A range header on the last request shows that the download went on from the kept part instead
  // of starting over.
  EXPECT_TRUE(server.requests().back().headers.contains("range"));
}

}  // namespace
}  // namespace doskel::app
