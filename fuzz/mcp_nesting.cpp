// One line an MCP server writes, built to nest as deeply as the fuzzer
// likes from a short input: "head\nopen\nmiddle\nclose\ntail\ncount" makes
// head + open × count + middle + close × count + tail (count at most
// 100,000); an input with fewer parts is the line itself. Whatever the
// reader accepts never nests deeper than the limit, so copying it and
// writing it out stay shallow; a deeper answer is refused with a text.
#include <charconv>
#include <string>

#include "base/text/json_nesting.hpp"
#include "core/mcp/wire.hpp"
#include "support/fuzz_input.hpp"

namespace mcp = doskel::core::mcp;
using doskel::fuzz::split_at;

namespace {

constexpr std::size_t kMostRepeats = 100'000;

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string nested_line(std::string_view input) {
  auto [head, rest1] = split_at(input, '\n');
  auto [open, rest2] = split_at(rest1, '\n');
  auto [middle, rest3] = split_at(rest2, '\n');
  auto [close, rest4] = split_at(rest3, '\n');
  auto [tail, count_text] = split_at(rest4, '\n');
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
  if (count_text.empty() || error != std::errc() || end != count_text.data() + count_text.size())
    return std::string(input);
  count = std::min(count, kMostRepeats / std::max<std::size_t>(1, open.size() + close.size()));
  return std::string(head) + repeated(open, count) + std::string(middle) + repeated(close, count) +
         std::string(tail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line = nested_line(doskel::fuzz::as_text(data, size));
  auto incoming = mcp::mcp_read_line(line);
  if (auto* request = std::get_if<mcp::McpServerRequest>(&incoming)) {
    FUZZ_CHECK(!doskel::json_nested_deeper_than(request->id.dump()));
    const std::string answer = mcp::mcp_line(mcp::mcp_server_request_answer(*request));
    FUZZ_CHECK(answer.find('\n') == answer.size() - 1);
  }
  auto* answer = std::get_if<mcp::McpAnswer>(&incoming);
  if (!answer) return 0;
  if (!answer->reply) {
    FUZZ_CHECK(!answer->reply.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(!doskel::json_nested_deeper_than(line));
  const nlohmann::json copy = *answer->reply;
  FUZZ_CHECK(
      !doskel::json_nested_deeper_than(copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  return 0;
}
