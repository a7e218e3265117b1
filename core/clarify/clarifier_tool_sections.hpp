// Narrowing the offered tools by the clarifier's view of the tool sections
// when the prompt itself is not composed by the clarifier: a tool goes only
// when every section that lists it is ruled out.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/prompts/block_catalogue.hpp"

namespace doskel::core {

namespace llm {
class HttpClient;
}
class Clarifier;

struct ToolSectionDecision {
  std::string name;
  std::string code;  // used, always, unanswered, silent, not_needed, needed
  bool answered = false;
  std::optional<double> p;  // the highest probability among its answered sections
  bool operator==(const ToolSectionDecision&) const = default;
};

struct ToolSectionsView {
  std::vector<std::string> dropped;  // in offering order
  std::vector<ToolSectionDecision> decisions;
};

// A probability below 0.2; exactly 0.2 keeps the section.
bool section_ruled_out(double p);

// The decisions for `offered` given the sections' needs; none when the
// clarifier gave no answer.
ToolSectionsView decide_tool_sections(std::span<const prompts::ToolSection> sections,
                                      std::span<const std::string> offered,
                                      std::span<const std::string> called,
                                      const std::optional<std::map<std::string, double>>& needs);

// The "tools" debug event, its keys in the order the debug window shows.
nlohmann::ordered_json tool_sections_event(std::span<const prompts::ToolSection> sections,
                                           std::string_view request, bool asked,
                                           std::span<const std::string> offered,
                                           std::span<const std::string> called,
                                           const std::optional<std::map<std::string, double>>& needs,
                                           const ToolSectionsView& view);

// Asks the clarifier, when there is one, which sections the request needs,
// records the "tools" event and answers the decisions; never fails.
ToolSectionsView clarifier_tool_sections(std::chrono::milliseconds timeout, Clarifier* handle,
                                         llm::HttpClient& client, std::span<const std::string> offered,
                                         std::span<const std::string> called, std::string_view request,
                                         std::string_view language);

}  // namespace doskel::core
