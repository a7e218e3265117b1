// A request thread as the prompt bar keeps it: the text, its follow-ups and
// what each model took to answer it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::store {

using ojson = nlohmann::ordered_json;

struct PromptCost {
  std::int64_t ms = 0;
  std::int64_t tokens = 0;
  std::optional<std::string> model;  // the writer leaves the key out when absent
  bool operator==(const PromptCost&) const = default;
};

template <>
struct Shape<PromptCost> {
  static constexpr const char* name = "PromptCost";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 2, max_len = 3;
  static constexpr auto fields = std::tuple{
      field("ms", &PromptCost::ms),
      field("tokens", &PromptCost::tokens),
      field("model", &PromptCost::model, Presence::omitted),
  };
};

struct PromptThread {
  std::string text;
  std::vector<std::string> follow_ups;
  std::map<std::string, PromptCost> costs;  // keys in ascending byte order
  bool operator==(const PromptThread&) const = default;
};

template <>
struct Shape<PromptThread> {
  static constexpr const char* name = "PromptThread";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 2, max_len = 3;
  static constexpr auto fields = std::tuple{
      field("text", &PromptThread::text),
      field("follow_ups", &PromptThread::follow_ups),
      field("costs", &PromptThread::costs, Presence::defaulted),
  };
};

Result<PromptCost> read_prompt_cost(const ojson& value);
Result<PromptThread> read_prompt_thread(const ojson& value);

ojson to_json(const PromptCost& v);
ojson to_json(const PromptThread& v);

}  // namespace doskel::store
