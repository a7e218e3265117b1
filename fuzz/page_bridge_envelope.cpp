// The envelope a page posts to the command bridge. What is accepted has a
// name and arguments that, written back as an envelope, read again to the
// same call; a refusal is the one text the page sees.
#include "app/dispatch/command_envelope.hpp"
#include "support/fuzz_input.hpp"

namespace app = doskel::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto envelope = app::read_command_envelope(doskel::fuzz::as_text(data, size));
  if (!envelope) {
    FUZZ_CHECK(envelope.error().message == "invalid command call");
    return 0;
  }
  const nlohmann::json written = {{"name", envelope->name}, {"args", envelope->args}};
  const auto again = app::read_command_envelope(written.dump());
  FUZZ_CHECK(again.has_value() && again->name == envelope->name && again->args == envelope->args);
  return 0;
}
