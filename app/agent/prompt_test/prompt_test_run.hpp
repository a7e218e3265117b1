// A prompt test's run: one request sent twice in a single model call each,
// once with a chosen system prompt whole and once as the clarifier composes
// it, then the report page registered for the task and announced. Runs on a
// pool thread in the task's turn slot; a stop ends it without a report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/clarify/clarifier.hpp"
#include "core/llm/model_endpoint.hpp"
#include "core/prompt_test/prompt_test_report.hpp"

namespace doskel::app {

struct AppState;

// What the run needs from outside the command layer.
struct PromptTestServices {
  // Registers the report page for the task and answers its id. None: the
  // state's page registry, which never refuses.
  std::function<Result<std::string>(std::uint64_t task, std::string html)> register_page;
  // Makes an app's page carry everything it needs (the shell's export
  // parts); none: the page as the model wrote it.
  std::function<std::string(std::string_view html)> self_contained;
  // Masks personal data before a request leaves for a remote address; none
  // while privacy protection is not built, and then such a test is refused.
  std::function<Result<std::string>(std::string_view text)> privacy_scrub;
  // One privacy-log entry per side sent with privacy applying.
  std::function<void(std::uint64_t task, std::string_view kind, std::string_view provider,
                     std::string_view model, std::string_view text)>
      privacy_log_request;
};

struct PromptTestInput {
  std::uint64_t task_id = 0;
  core::llm::ModelEndpoint endpoint;
  std::string model_name;  // "<provider>:<model>" as the report shows it
  std::filesystem::path prompts_folder;
  std::string prompt_id;
  bool parallel = true;
  std::string text;  // trimmed, masked when privacy applies
  std::string language;
  bool privacy = false;
};

// One side: "Manual" when `manual`, else "Automatic".
core::prompt_test::PromptTestMetrics compose_prompt_test_case(AppState& state,
                                                              const PromptTestServices& services,
                                                              const PromptTestInput& input, bool manual,
                                                              core::Clarifier* clarifier,
                                                              std::stop_token stop);

// `finishing` runs just before the report or error goes out, so whoever acts
// on that event already finds the task free.
void run_prompt_test(AppState& state, const PromptTestServices& services, const PromptTestInput& input,
                     std::stop_token stop, const std::function<void()>& finishing = {});

}  // namespace doskel::app
