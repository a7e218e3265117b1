// The readers of a provider's error answer: any status with any body gives
// one error text for the person, and a success status gives none.
#include <nlohmann/json.hpp>

#include "core/llm/llm_error.hpp"
#include "support/fuzz_input.hpp"

namespace llm = doskel::core::llm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = doskel::fuzz::as_text(data, size);
  if (input.size() < 2) return 0;
  const long status = static_cast<unsigned char>(input[0]) * 4 + (static_cast<unsigned char>(input[1]) & 3);
  const std::string_view body = input.substr(2);
  const auto error = llm::llm_check_response(status, body);
  FUZZ_CHECK(error.has_value() == (status < 200 || status > 299));
  if (error) FUZZ_CHECK(!error->message.empty());
  llm::format_busy_message(static_cast<std::uint16_t>(status), body);

  const auto event = nlohmann::json::parse(body, nullptr, false);
  if (!event.is_discarded()) llm::error_event_message(std::nullopt, event);
  return 0;
}
