// What a page or a model sends as a call: the method name on the first
// line, its JSON arguments after it, read into a checked operation; and the
// person's approval decision as it comes over the wire. A refusal is one
// error text; nothing is run.
#include <nlohmann/json.hpp>

#include "app/agent/approval/approval_decision.hpp"
#include "app/agent/tools/ops/operations.hpp"
#include "app/agent/tools/sysop/parse_sysop.hpp"
#include "support/fuzz_input.hpp"

namespace app = doskel::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [name, arguments] = doskel::fuzz::split_at(doskel::fuzz::as_text(data, size), '\n');
  const auto args = nlohmann::json::parse(arguments, nullptr, false);
  if (args.is_discarded()) return 0;

  static const std::vector<doskel::store::Folder> folders = {{"Photos", "/nonexistent/fuzz/photos"},
                                                             {"Notes", "/nonexistent/fuzz/notes"}};
  if (const auto op = app::sysop::parse_sysop(name, args, folders); !op)
    FUZZ_CHECK(!op.error().message.empty());

  const auto decision = app::parse_approval_decision(args);
  const bool one_of_three = args.is_string() && (args == "once" || args == "session" || args == "deny");
  const bool keyed = args.is_object() && args.size() == 1 && args.begin().value().is_null() &&
                     (args.contains("once") || args.contains("session") || args.contains("deny"));
  FUZZ_CHECK(decision.has_value() == (one_of_three || keyed));
  return 0;
}
