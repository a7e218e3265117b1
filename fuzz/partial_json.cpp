// The reader of a JSON string still arriving in a streaming tool call. What
// it reads from a string JSON itself accepts is that string; and reading a
// first part, then going on from where it stopped, gives what reading the
// whole gives.
#include <string>

#include <nlohmann/json.hpp>

#include "core/openui/partial_json.hpp"
#include "support/fuzz_input.hpp"

using doskel::core::read_partial_json_string;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = doskel::fuzz::as_text(data, size);
  if (input.empty()) return 0;
  const std::size_t cut = static_cast<unsigned char>(input.front());
  input.remove_prefix(1);
  const auto whole = read_partial_json_string(input);
  if (!whole) return 0;
  FUZZ_CHECK(whole->consumed <= input.size());

  if (whole->complete) {
    FUZZ_CHECK(input[whole->consumed] == '"');
    const auto parsed =
        nlohmann::json::parse("\"" + std::string(input.substr(0, whole->consumed + 1)), nullptr, false);
    if (parsed.is_string()) FUZZ_CHECK(parsed.get<std::string>() == whole->text);
  }

  const std::string_view first = input.substr(0, std::min(cut, input.size()));
  const auto start = read_partial_json_string(first);
  FUZZ_CHECK(start.has_value());
  FUZZ_CHECK(whole->text.starts_with(start->text));
  if (!start->complete) {
    const auto rest = read_partial_json_string(input.substr(start->consumed));
    FUZZ_CHECK(rest.has_value());
    FUZZ_CHECK(start->text + rest->text == whole->text);
    FUZZ_CHECK(rest->complete == whole->complete);
  }
  return 0;
}
