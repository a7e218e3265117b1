/*
 * Builds the JSON question sets and sends nothing itself. Each set holds the model, a state with
 * the request and its situation, and an object of questions keyed by id. The ids carry the link
 * back: a needs id is derived from a tool section, a fits id from a candidate's position, so
 * whoever reads the answers must form them the same way.
 */
#include "core/clarify/clarifier_questions.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"
#include "core/coach/coach_data.hpp"
#include "core/coach/coach_text.hpp"
#include "core/prompts/block_catalogue.hpp"

namespace doskel::core {
namespace {

// Both sets share this state and differ only in the situation text. An unknown language is left
// out altogether, so the service never gets an empty one.
nlohmann::json question_state(std::string_view request, std::string_view language,
                              std::string_view situation) {
  nlohmann::json state = {{"request", std::string(trim_unicode_space(request))},
                          {"situation", std::string(situation)}};
  if (!language.empty()) state["language"] = std::string(language);
  return state;
}

// The options are keyed by the coach's rule ids, so the chosen option names a coach rule directly,
// and a rule added to the coach data becomes an option with no change here.
nlohmann::json kind_question() {
  const CoachData& data = coach_data();
  const std::vector<std::string> english{"en"};
  nlohmann::json options = nlohmann::json::object();
  // The service reads one language well; the definitions stay English
  // whatever the person writes in.
  for (const RuleDef& rule : data.rules.rules)
    options[rule.id] = coach_text(data, english, rule.id, "definition");
  // Gives the service a way out when no kind fits. It is set after the loop, so a rule with the id
  // "none" would lose its definition to this text.
  options["none"] = "Not a request for an app: a question, a chat, a web page to open";
  return {{"type", "choice"},
          {"instructions", "Which kind of app is the person asking for?"},
          {"criteria", std::move(options)}};
}

// The three descriptions mark each other off: minutes written from what the person tells are
// excluded from "scholar" and named under "app", and simple trackers belong to "form". Change one
// only with the others in view, or a request may fit two options or none.
nlohmann::json route_question() {
  return {
      {"type", "choice"},
      {"instructions", "How should the assistant answer this request?"},
      {"criteria",
       {{"scholar",
         "Something whose answer must cite its sources: research on a topic, a report or summary of facts "
         "found "
         "elsewhere, news and current events, history, science, health, law or statistics, or an app built "
         "on "
         "such facts. Not a document written from what the person tells, such as meeting minutes"},
        {"form",
         "An app that is mostly a simple form or list: fields to fill in, a tracker, a checklist, a table of "
         "entries, a survey, a settings page or a plain dashboard of numbers"},
        {"app",
         "Any other app: one with its own drawing, animation or behaviour, such as a game, a timer, a "
         "drawing "
         "tool, a simulation or a tool with custom logic, or a document to write from what the person gives, "
         "such as meeting minutes, a letter or a report"}}}};
}

// The separator is added only once there is text before it, so "a" and "b" give "a, b", and an
// empty first item leaves no leading separator.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

std::string needs_question_id(std::string_view section_id) {
  std::string id = "needs_" + std::string(section_id);
  // Starts at 6, just past "needs_": "web-search" becomes "needs_web_search". Section ids that
  // differ only in "-" against "_" would share one question id, and the later question would
  // replace the earlier.
  std::replace(id.begin() + 6, id.end(), '-', '_');
  return id;
}

// Puts everything asked about a request into one set: three fixed questions plus one for each tool
// section, so five sections make eight questions.
nlohmann::json request_question_set(std::string_view model, std::string_view request,
                                    std::string_view language) {
  nlohmann::json questions = nlohmann::json::object();
  questions["generic"] = {
      {"type", "noul"},
      {"instructions",
       "Does the request leave out what the app should do, so that whoever builds it would have "
       "to guess?"},
      {"criteria",
       {{"true", "It only names a kind of app, or is vague about what it is for"},
        {"false",
         "It says what the app does and the details that matter, or it is not a request for an app"}}}};
  questions["kind"] = kind_question();
  questions["route"] = route_question();
  // The section's title, tools and summary are written into the question itself, since the service
  // is told nothing else about the tools. The closing sentence keeps a request that merely
  // mentions the assistant from counting as a need.
  for (const auto& section : prompts::tool_sections()) {
    questions[needs_question_id(section.id)] = {
        {"type", "noul"},
        {"instructions",
         "Would answering this request, or the app it asks for, need to use these tools of the "
         "assistant? " +
             section.title + " (" + joined(section.tools, ", ") + "): " + section.summary +
             " A request that only talks about the assistant, its instructions or its system "
             "prompt does not need them."}};
  }
  return {
      {"model", std::string(model)},
      {"state", question_state(request, language,
                               "A request a person types to an assistant that builds small apps on screen, "
                               "or answers in words.")},
      {"questions", std::move(questions)}};
}

// An empty candidate list still gives a well-formed set, with an empty questions object.
nlohmann::json fit_question_set(std::string_view model, std::string_view request, std::string_view language,
                                const std::vector<FitCandidate>& candidates) {
  nlohmann::json questions = nlohmann::json::object();
  for (std::size_t n = 0; n < candidates.size(); ++n) {
    const std::string_view built_for = trim_unicode_space(candidates[n].built_for);
    std::string shown(utf8_prefix(built_for, 400));
    // The sizes differ only when the prefix really cut something, so the ellipsis marks a
    // shortened text: a request of 120 bytes is shown whole and without it.
    if (shown.size() < built_for.size()) shown += "…";
    // The number is the position in the list, so "fits_2" is the third candidate, and the caller
    // must keep the same order until the answers are read.
    questions["fits_" + std::to_string(n)] = {
        {"type", "noul"},
        {"instructions",
         "Does this saved app already do what the request asks? Different wording is fine; a "
         "different purpose or a missing feature the request requires is not. \"" +
             candidates[n].title + "\", built for: " + shown}};
  }
  return {
      {"model", std::string(model)},
      {"state", question_state(request, language,
                               "A request a person types to an assistant that builds small apps on screen, "
                               "and apps that person saved earlier.")},
      {"questions", std::move(questions)}};
}

}  // namespace doskel::core
