// The RtMidi layer against real MIDI ports: a JACK server of the test's own
// (the dummy back end, no sound card) with a test client whose virtual
// ports stand for a device: "keys out" sends to us, "synth in" is played.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/midi/device_layer.hpp"
#include "app/midi/midi_input.hpp"
#include "app/midi/midi_output.hpp"
#include "app/midi/midi_sessions.hpp"
#include "app/midi/midi_state.hpp"
#include "app/midi/port_watcher.hpp"
#include "app/tests/midi/midi_fakes.hpp"
#include "app/tests/support/scoped_env.hpp"

extern char** environ;

namespace doskel::app {
namespace {

using JackBytes = std::vector<std::uint8_t>;

// The tests' JACK server, stopped with the object. Servers that start at
// the same moment in several processes fail to register (three of four at
// once, measured), so the tests' servers run one at a time, under a lock
// every test process shares.
class JackServer {
 public:
  JackServer() {
    const std::filesystem::path lock_path = std::filesystem::temp_directory_path() / "doskel-jack-tests.lock";
    lock_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) flock(lock_, LOCK_EX);
    // One name for every test's server: JACK frees a registry entry that a
    // killed server left only when a server of the same name starts, and it
    // holds eight, so names of their own would fill it for good.
    const std::string name = "doskel-midi-test";
    env_.set("JACK_DEFAULT_SERVER", name);
    env_.set("JACK_NO_START_SERVER", "1");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"jackd", "--no-realtime", "-n", name.c_str(), "-d", "dummy", nullptr};
    started_ = posix_spawnp(&pid_, "jackd", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~JackServer() {
    if (started_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (lock_ >= 0) close(lock_);
  }

  // Whether a client reaches the server: asked again until it answers, or
  // the server has ended.
  bool ready() {
    if (!started_) return false;
    for (int tries = 0; tries < 2000; ++tries) {
      bool failed = false;
      {
        RtMidiOut probe(RtMidi::UNIX_JACK, "probe");
        probe.setErrorCallback(
            [](RtMidiError::Type, const std::string&, void* f) { *static_cast<bool*>(f) = true; }, &failed);
        probe.getPortCount();
      }
      if (!failed) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        started_ = false;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int lock_ = -1;
  doskel::app::testing::ScopedEnv env_;
  pid_t pid_ = 0;
  bool started_ = false;
};

// The test's stand-in for a device.
class JackDevice {
 public:
  JackDevice() : keys_(RtMidi::UNIX_JACK, "Device keys"), synth_(RtMidi::UNIX_JACK, "Device synth") {
    keys_.openVirtualPort("keys out");
    synth_.ignoreTypes(false, false, false);
    synth_.setCallback(&JackDevice::heard_one, this);
    synth_.openVirtualPort("synth in");
  }
  void send(JackBytes bytes) { keys_.sendMessage(&bytes); }
  std::vector<JackBytes> wait_for(std::size_t count) {
    std::unique_lock held(lock_);
    if (!grew_.wait_for(held, std::chrono::seconds(20), [&] { return heard_.size() >= count; }))
      ADD_FAILURE() << "the device heard " << heard_.size() << " of " << count << " messages";
    return heard_;
  }

 private:
  static void heard_one(double, std::vector<unsigned char>* bytes, void* self) {
    auto* device = static_cast<JackDevice*>(self);
    std::lock_guard guard(device->lock_);
    device->heard_.emplace_back(bytes->begin(), bytes->end());
    device->grew_.notify_all();
  }
  RtMidiOut keys_;
  RtMidiIn synth_;
  std::mutex lock_;
  std::condition_variable grew_;
  std::vector<JackBytes> heard_;
};

std::string number_of(const std::vector<MidiEndpoint>& endpoints, const std::string& name) {
  const auto found =
      std::find_if(endpoints.begin(), endpoints.end(), [&](const MidiEndpoint& e) { return e.name == name; });
  EXPECT_NE(found, endpoints.end()) << name;
  return found == endpoints.end() ? "" : midi_unique_id_text(found->unique_id);
}

class MidiJackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ready()) << "the JACK server did not start"; }

  JackServer server;
  std::shared_ptr<MidiDeviceLayer> layer = make_rtmidi_layer(MidiSystem::Jack);
};

TEST_F(MidiJackTest, ListsTheDevicesPortsByNameUnderIdsThatOutliveTheLayerAndTheDevice) {
  auto device = std::make_unique<JackDevice>();
  const std::string keys = number_of(layer->sources(), "keys out");
  const std::string synth = number_of(layer->destinations(), "synth in");
  EXPECT_NE(keys, synth);
  EXPECT_EQ(number_of(make_rtmidi_layer(MidiSystem::Jack)->sources(), "keys out"), keys);

  device.reset();  // unplugged
  EXPECT_TRUE(layer->sources().empty());
  EXPECT_TRUE(layer->destinations().empty());
  device = std::make_unique<JackDevice>();
  EXPECT_EQ(number_of(layer->sources(), "keys out"), keys);
  EXPECT_EQ(number_of(layer->destinations(), "synth in"), synth);
}

TEST_F(MidiJackTest, AnOpenedOutputPlaysTheDeviceAtOnceAndOnTime) {
  JackDevice device;
  Midi midi(layer);
  const auto output = open_output_connection(*layer, number_of(layer->destinations(), "synth in"));
  ASSERT_TRUE(output) << output.error();
  ASSERT_TRUE(send_midi_now(**output, JackBytes{144, 60, 100}));
  ASSERT_TRUE(send_midi_now(**output, JackBytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
  ASSERT_TRUE(schedule_midi_send(midi, {.bytes = {128, 60, 0},
                                        .due = midi.clock->now() + std::chrono::milliseconds(20),
                                        .connection = *output,
                                        .seq = midi.sequence.fetch_add(1)}));
  EXPECT_EQ(device.wait_for(3),
            (std::vector<JackBytes>{{144, 60, 100}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {128, 60, 0}}));
}

TEST_F(MidiJackTest, AnOpenedInputSendsTheDevicesMessagesToItsSessionsWindowOnly) {
  midi_testing::WindowEvents events;
  JackDevice device;
  Midi midi(layer);
  const std::string keys = number_of(layer->sources(), "keys out");
  const std::string id = "in:" + keys;
  auto input =
      open_input_connection(*layer, keys, {.port_id = id, .window = "main", .client = "t2:1", .sysex = true});
  ASSERT_TRUE(input) << input.error();
  midi.clients.with([&](auto& clients) {
    clients["t2:1"] = MidiSession{.window = "main", .open_ports = {{id, *input}}, .sysex = true};
    clients["dw:deskwidget-1"] = MidiSession{.window = "deskwidget-1", .sysex = true};
  });
  input->reset();

  device.send({144, 60, 100});
  device.send({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
  const auto message = [&](nlohmann::json data) {
    return midi_testing::WindowEvents::Heard{
        "main",
        "midi://event",
        {{"client", "t2:1"}, {"msg", {{"ev", "message"}, {"id", id}, {"data", data}}}}};
  };
  EXPECT_EQ(events.wait_for(2), (std::vector<midi_testing::WindowEvents::Heard>{
                                    message({144, 60, 100}), message({240, 126, 127, 6, 1, 247})}));
  close_midi_port(midi, "t2:1", id);
}

// The ports events of one client as (inputs' names and states, outputs'),
// each port as "name state connection".
std::vector<std::string> jack_port_lines(const nlohmann::json& view) {
  std::vector<std::string> lines;
  for (const char* list : {"inputs", "outputs"})
    for (const auto& port : view[list])
      lines.push_back(port["name"].get<std::string>() + " " + port["state"].get<std::string>() + " " +
                      port["connection"].get<std::string>());
  return lines;
}

TEST_F(MidiJackTest, TheWatcherTellsEachClientOfPortsThatComeAndGoAndEndsAfterTheLastRelease) {
  midi_testing::WindowEvents events;
  auto midi = std::make_shared<Midi>(layer);
  const MidiApproval allow = [](bool) { return true; };
  const auto access = midi_run_method(midi, allow, "t1:1", "main", "midi_access", nlohmann::json::object());
  ASSERT_TRUE(access) << access.error();
  EXPECT_EQ(*access, nlohmann::ordered_json::parse(R"({"inputs": [], "outputs": []})"));
  ASSERT_TRUE(midi_run_method(midi, allow, "dw:deskwidget-1", "deskwidget-1", "midi_access", {}));
  ASSERT_TRUE(midi->watching);

  auto device = std::make_unique<JackDevice>();
  auto heard = events.wait_for(2);
  std::map<std::string, nlohmann::json> last;
  for (const auto& [window, name, payload] : heard) {
    EXPECT_EQ(name, "midi://event");
    EXPECT_EQ(payload["msg"]["ev"], "ports");
    last[window + " " + payload["client"].get<std::string>()] = payload["msg"];
  }
  ASSERT_EQ(last.size(), 2u);
  const std::vector<std::string> plugged{"keys out connected closed", "synth in connected closed"};
  EXPECT_EQ(jack_port_lines(last["main t1:1"]), plugged);
  EXPECT_EQ(jack_port_lines(last["deskwidget-1 dw:deskwidget-1"]), plugged);

  const std::string synth = last["main t1:1"]["outputs"][0]["id"];
  ASSERT_TRUE(midi_run_method(midi, allow, "t1:1", "main", "midi_open", {{"id", synth}}));
  EXPECT_EQ(jack_port_lines(*midi_run_method(midi, allow, "t1:1", "main", "midi_access", {}))[1],
            "synth in connected open");

  // Unplugged: the open port shows disconnected and closed and leaves the
  // session; one list later it is gone.
  events.clear();
  device.reset();
  heard = events.wait_for(4);
  std::vector<std::vector<std::string>> seen_by_t1;
  for (const auto& [window, name, payload] : heard)
    if (payload["client"] == "t1:1") seen_by_t1.push_back(jack_port_lines(payload["msg"]));
  EXPECT_EQ(seen_by_t1, (std::vector<std::vector<std::string>>{
                            {"keys out disconnected closed", "synth in disconnected closed"}, {}}));
  const auto sent =
      midi_run_method(midi, allow, "t1:1", "main", "midi_send", {{"id", synth}, {"data", {144, 60, 1}}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Open the MIDI output before sending.");
  const auto reopened = midi_run_method(midi, allow, "t1:1", "main", "midi_open", {{"id", synth}});
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error(), "That MIDI port is not available.");

  // Nothing changes from here: no event until the watcher ends, within a
  // period of the last release.
  midi_release_client(*midi, "t1:1");
  midi_release_client(*midi, "dw:deskwidget-1");
  for (int waited = 0; midi->watching && waited < 200; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(midi->watching);
  EXPECT_EQ(events.all().size(), 4u);
  EXPECT_FALSE(scan_midi_ports(*midi));
}

TEST(MidiAlsaTest, WithoutASequencerTheLayerListsNothingAndOpensNothing) {
  if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has an ALSA sequencer";
  const auto layer = make_rtmidi_layer(MidiSystem::Alsa);
  EXPECT_TRUE(layer->sources().empty());
  EXPECT_TRUE(layer->destinations().empty());
  const auto output = open_output_connection(*layer, "0");
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "That MIDI port is not available.");
  const auto input = open_input_connection(*layer, "0", {});
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error(), "That MIDI port is not available.");
}

}  // namespace
}  // namespace doskel::app
