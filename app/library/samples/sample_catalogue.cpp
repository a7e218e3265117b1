#include "app/library/samples/sample_catalogue.hpp"

#include <array>
#include <stdexcept>
#include <string>

#include "embedded/sample_pages.hpp"

namespace doskel::app {

namespace {

std::string_view page(std::string_view file) {
  for (const auto& text : samples::embedded::embedded_texts())
    if (text.name == file) return text.text;
  throw std::logic_error("sample page missing from the build: " + std::string(file));
}

}  // namespace

std::span<const SampleApp> sample_catalogue() {
  static const std::array<SampleApp, 4> catalogue{{
      {"fireworks", "Fireworks", page("fireworks.html")},
      {"cat-catch", "Cat Catch", page("cat-catch.html")},
      {"loan", "Loan Calculator", page("loan.html")},
      {"split", "Dinner Bill Splitter", page("split.html")},
  }};
  return catalogue;
}

std::optional<SampleApp> find_sample(std::string_view id) {
  for (const SampleApp& sample : sample_catalogue())
    if (sample.id == id) return sample;
  return std::nullopt;
}

}  // namespace doskel::app
