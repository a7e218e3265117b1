/*
 * Decides which offered tools to withhold from the probabilities the clarifier gave for the tool
 * sections. The entry point obtains those needs, passes them to the decision and then describes
 * both in a debug event, using the same sections and needs throughout so that the event matches
 * what was decided. Missing knowledge keeps a tool: without a clarifier, without an answer, or
 * with one of its sections unanswered, it stays offered.
 */
#include "core/clarify/clarifier_tool_sections.hpp"

#include <algorithm>

#include "core/clarify/clarifier_ask.hpp"
#include "core/prompts/prompt_block.hpp"
#include "core/trace/debug_sink.hpp"

namespace doskel::core {
namespace {

using Needs = std::optional<std::map<std::string, double>>;

// A tool may match the patterns of several sections, so all of them are collected. The pointers
// refer into the caller's span and are valid only as long as its elements.
std::vector<const prompts::ToolSection*> sections_listing(std::span<const prompts::ToolSection> sections,
                                                          std::string_view name) {
  std::vector<const prompts::ToolSection*> out;
  for (const auto& section : sections)
    if (prompts::tool_matches_patterns(section.tools, name)) out.push_back(&section);
  return out;
}

bool listed(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// None means either no needs at all or no answer for this section; callers that must tell the two
// apart test the needs themselves.
std::optional<double> need_of(const Needs& needs, const prompts::ToolSection& section) {
  if (!needs) return std::nullopt;
  const auto found = needs->find(section.id);
  if (found == needs->end()) return std::nullopt;
  return found->second;
}

}  // namespace

bool section_ruled_out(double p) { return p < 0.2; }

ToolSectionsView decide_tool_sections(std::span<const prompts::ToolSection> sections,
                                      std::span<const std::string> offered,
                                      std::span<const std::string> called, const Needs& needs) {
  ToolSectionsView view;
  for (const std::string& name : offered) {
    const auto listing = sections_listing(sections, name);
    ToolSectionDecision decision{name, "", false, std::nullopt};
    // Holds only while each section seen so far was answered and ruled out; one unanswered or
    // needed section clears it for good.
    bool all_ruled_out = !listing.empty() && needs;
    for (const auto* section : listing) {
      const auto p = need_of(needs, *section);
      if (p) {
        decision.answered = true;
        // Keeps the highest value for the record: 0.05 and 0.6 give 0.6. The drop does not rest on
        // it, because a tool with one section at 0.05 and another unanswered shows 0.05 and is
        // still kept as "needed".
        decision.p = std::max(decision.p.value_or(*p), *p);
      }
      if (!p || !section_ruled_out(*p)) all_ruled_out = false;
    }
    // The order of these tests matters. A tool already called stays even when its sections are all
    // ruled out, and "silent", where needs exist but none for this tool's sections, must be caught
    // before the last branch would label it "needed".
    if (listed(called, name))
      decision.code = "used";
    else if (listing.empty())
      decision.code = "always";
    else if (!needs)
      decision.code = "unanswered";
    else if (!decision.answered)
      decision.code = "silent";
    else if (all_ruled_out)
      decision.code = "not_needed";
    else
      decision.code = "needed";
    if (decision.code == "not_needed") view.dropped.push_back(name);
    view.decisions.push_back(std::move(decision));
  }
  return view;
}

// The view must come from the same offered list and needs, as nothing here decides again which
// tools are dropped.
nlohmann::ordered_json tool_sections_event(std::span<const prompts::ToolSection> sections,
                                           std::string_view request, bool asked,
                                           std::span<const std::string> offered,
                                           std::span<const std::string> called, const Needs& needs,
                                           const ToolSectionsView& view) {
  const char* why =
      !asked   ? "no prompt clarifier: every tool is offered"
      : !needs ? "the prompt clarifier gave no answer about the tools (see its clarifier event): "
                 "every tool is offered"
               : "the prompt clarifier's view: the tools of the sections it rules out are not offered";
  nlohmann::ordered_json listed_sections = nlohmann::ordered_json::array();
  for (const auto& section : sections) {
    const bool lists_offered = std::ranges::any_of(offered, [&](const std::string& name) {
      return prompts::tool_matches_patterns(section.tools, name);
    });
    // Sections without an offered tool are left out, since they had no part in the decision.
    if (!lists_offered) continue;
    // Stays null when there were no needs at all. Otherwise an unanswered section counts as
    // needed, in line with its tools being kept: 0.1 gives false, 0.2 gives true, and no answer
    // gives true.
    nlohmann::ordered_json need = nullptr;
    if (needs) {
      const auto p = need_of(needs, section);
      need = !(p && section_ruled_out(*p));
    }
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = section.id;
    entry["title"] = section.title;
    entry["need"] = need;
    listed_sections.push_back(std::move(entry));
  }
  nlohmann::ordered_json event = nlohmann::ordered_json::object();
  event["request"] = request;
  event["asked"] = asked;
  event["why"] = why;
  event["sections"] = std::move(listed_sections);
  event["dropped"] = view.dropped;
  event["kept_called"] = std::vector<std::string>(called.begin(), called.end());
  // Cannot go below zero, because each offered entry adds at most one name to the dropped list.
  event["offered"] = offered.size() - view.dropped.size();
  return event;
}

ToolSectionsView clarifier_tool_sections(std::chrono::milliseconds timeout, Clarifier* handle,
                                         llm::HttpClient& client, std::span<const std::string> offered,
                                         std::span<const std::string> called, std::string_view request,
                                         std::string_view language) {
  Needs needs;
  // Without a handle or an answer the needs stay empty, and the decision below then drops nothing.
  if (handle)
    if (auto view = clarifier_ask(timeout, *handle, client, request, language, "tools")) needs = view->needs;
  const auto sections = prompts::tool_sections();
  ToolSectionsView view = decide_tool_sections(sections, offered, called, needs);
  emit_debug_event("tools", nlohmann::json(tool_sections_event(sections, request, handle != nullptr, offered,
                                                               called, needs, view)));
  return view;
}

}  // namespace doskel::core
