// A person's "mcp.toml" as the folder scan reads and checks it: any text
// gives a manifest or one error text, and one that passes has an id of the
// allowed shape, a guide, and no password field in its arguments.
#include "app/connectors/mcp/mcp_manifest_check.hpp"
#include "support/fuzz_input.hpp"

namespace mcp = doskel::app::mcp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = mcp::read_mcp_manifest(doskel::fuzz::as_text(data, size));
  if (!read) {
    FUZZ_CHECK(!read.error().message.empty());
    return 0;
  }
  const auto checked = mcp::check_mcp_manifest(std::move(*read));
  if (!checked) {
    FUZZ_CHECK(!checked.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(!checked->id.empty() && checked->id.size() <= 24);
  FUZZ_CHECK(!checked->guide.empty());
  for (const auto& field : checked->fields)
    if (field.kind == "password")
      for (const auto& arg : checked->args)
        FUZZ_CHECK(arg.find("{{" + field.key + "}}") == std::string::npos);
  FUZZ_CHECK(mcp::mcp_review_command(*checked).starts_with(checked->command));
  return 0;
}
