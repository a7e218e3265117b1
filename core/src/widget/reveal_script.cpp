/*
 * Builds the script elements that give a page the values behind its placeholders. It returns
 * nothing when the page has no placeholder, the store cannot be used, or no lookup succeeds.
 */
#include "core/widget/reveal_script.hpp"

#include <cstdio>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

namespace doskel::core {
namespace {

const std::regex& placeholder_pattern() {
  static const std::regex pattern(R"(\[[a-z]{2,8}-[0-9a-f]{8,16}\])");
  return pattern;
}

}  // namespace

std::optional<std::string> build_reveal_script(std::string_view html, PlaceholderLookup* store,
                                               std::string_view reveal_body) {
  const auto& pattern = placeholder_pattern();
  using Iter = std::regex_iterator<std::string_view::const_iterator>;
  // The page is searched before the store is asked, so a page without placeholders never touches
  // it.
  if (!store || !std::regex_search(html.begin(), html.end(), pattern) || !store->available())
    return std::nullopt;
  if (!store->open()) return std::nullopt;
  std::map<std::string, std::string> found;
  for (Iter it(html.begin(), html.end(), pattern), end; it != end; ++it) {
    std::string placeholder = it->str();
    if (found.contains(placeholder)) continue;
    if (auto value = store->lookup(placeholder)) found.emplace(std::move(placeholder), std::move(*value));
  }
  // A failed save is only logged; the values already found still reach the page.
  if (auto saved = store->save_pending(); !saved) {
    // This line names the product as the privacy store's own diagnostics do.
    const std::string line = "Doskel: could not save privacy placeholders: " + saved.error().message + "\n";
    std::fputs(line.c_str(), stderr);
  }
  if (found.empty()) return std::nullopt;
  // Invalid UTF-8 in a value is replaced, where the default handler would throw.
  std::string json = nlohmann::json(found).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Keeps a value containing "</script>" from ending the element early. JavaScript reads "<\/" as
  // "</", so the value is unchanged.
  for (std::size_t at = json.find("</"); at != std::string::npos; at = json.find("</", at + 3))
    json.replace(at, 2, "<\\/");
  // The values are assigned in the first script so that they exist when the body runs.
  return "<script>window.__qemoReveal=" + json + ";</script><script>" + std::string(reveal_body) +
         "</script>";
}

}  // namespace doskel::core
