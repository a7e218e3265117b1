// What a prompt test found: one side's figures (the manual prompt sent whole,
// or the prompt the clarifier composed), the report both make, and the page
// that shows it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/llm/conversation.hpp"
#include "core/tools/offered_tool.hpp"

namespace doskel::core::prompt_test {

struct PromptTestMetrics {
  std::string name;    // "Manual" or "Automatic"
  std::string prompt;  // the tested prompt's name, or "composed from every prompt"
  std::string system;
  std::vector<std::string> tools;
  std::uint64_t tools_chars = 0;
  std::vector<std::string> sections;
  std::vector<std::string> left_out;
  nlohmann::ordered_json decisions;  // null on the manual side
  std::optional<double> prompt_ms;
  std::optional<double> first_text_ms;
  std::optional<double> model_ms;
  std::optional<double> total_ms;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::string stop;
  std::optional<std::string> error;
  std::string text;
  std::string app_title;
  std::optional<std::string> app_page;
  std::optional<std::string> app_source;
  bool openui = false;
  std::vector<std::string> calls;
};

struct PromptTestReport {
  std::string request;
  std::string prompt;
  std::string model;
  std::optional<std::string> clarifier;
  bool parallel = false;
  PromptTestMetrics manual;
  PromptTestMetrics automatic;
};

// The keys in their fixed order; a time that is not a finite number is null.
nlohmann::ordered_json metrics_json(const PromptTestMetrics& metrics);
nlohmann::ordered_json report_json(const PromptTestReport& report);

// Render tools first (only render_ui moves), then `tools` and `tools_chars`
// of the metrics: each tool's description plus its compact input schema,
// counted in code points.
void order_and_count_tools(std::vector<ToolSpec>& tools, PromptTestMetrics& metrics);

// The reply's tool calls: the last app call with its text becomes the app,
// every other call is listed with the first 200 characters of its input.
// `self_contained` makes the app's page carry everything it needs.
void read_reply_calls(std::span<const llm::ContentPart> content, PromptTestMetrics& metrics,
                      const std::function<std::string(std::string_view)>& self_contained);

// "Manual: <n> characters, <t> tools, <s> s. Automatic: …".
std::string prompt_test_summary(const PromptTestMetrics& manual, const PromptTestMetrics& automatic);

// Compact JSON that can stand inside a script element: every "<", ">", "&",
// U+2028 and U+2029 written as a \u escape.
std::string script_safe_json(const nlohmann::ordered_json& value);

// The built-in page "Prompt test" with the report as its data.
std::string prompt_test_page(const PromptTestReport& report);

}  // namespace doskel::core::prompt_test
