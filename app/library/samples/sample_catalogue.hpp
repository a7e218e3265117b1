// The four sample apps built into the program, shown before a model is
// connected so the person can see what the assistant makes.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace doskel::app {

struct SampleApp {
  std::string_view id;
  std::string_view title;
  std::string_view html;
};

// In catalogue order: fireworks, cat-catch, loan, split.
std::span<const SampleApp> sample_catalogue();

// The entry with exactly this id (letter case counts).
std::optional<SampleApp> find_sample(std::string_view id);

}  // namespace doskel::app
