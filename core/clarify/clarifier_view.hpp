// What one answered clarifier exchange says about a request: the kind of
// app for the coach, the tool sections it needs and how to answer it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/coach/suggestion.hpp"

namespace doskel::core {

enum class ClarifierRoute { Scholar, Form, App };

// "scholar", "form", "app"; null for no route.
nlohmann::json route_json(const std::optional<ClarifierRoute>& route);

// What the answer says for the prompt coach.
struct AppKind {
  enum class Reading {
    Unknown,       // no usable answer, or a rule the coach does not have
    NothingToAsk,  // not a request for an app, or it says enough
    Suggest,       // the suggestion below
  };
  Reading reading = Reading::Unknown;
  std::optional<Suggestion> suggestion;

  static AppKind unknown() { return {}; }
  static AppKind nothing_to_ask() { return {Reading::NothingToAsk, std::nullopt}; }
  static AppKind suggest(Suggestion s) { return {Reading::Suggest, std::move(s)}; }
};

struct ClarifierView {
  std::string request;   // as passed in, untrimmed
  std::string language;  // as passed in
  AppKind kind;
  // Tool-section id to the probability that the request needs its tools;
  // none when no needs question was answered.
  std::optional<std::map<std::string, double>> needs;
  std::optional<ClarifierRoute> route;
};

}  // namespace doskel::core
