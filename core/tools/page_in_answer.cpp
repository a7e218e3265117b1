#include "core/tools/page_in_answer.hpp"

#include <array>
#include <span>

#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core {
namespace {

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

constexpr std::size_t kShortestFencedPage = 21;
constexpr std::size_t kShortestLoosePage = 201;

std::optional<PageInAnswer> fenced_page(std::string_view text, std::string_view lower) {
  const std::size_t fence = lower.find("```html");
  if (fence == std::string_view::npos) return std::nullopt;
  const std::size_t line_end = text.find('\n', fence);
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::size_t start = line_end + 1;
  const std::size_t close = text.find("```", start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string page = trimmed(text.substr(start, close - start));
  if (page.size() < kShortestFencedPage) return std::nullopt;
  const std::string joined = std::string(text.substr(0, fence)) + std::string(text.substr(close + 3));
  return PageInAnswer{std::move(page), trimmed(joined)};
}

bool starts_with_any(std::string_view text, std::span<const std::string_view> markers) {
  for (auto marker : markers)
    if (text.starts_with(marker)) return true;
  return false;
}

}  // namespace

std::optional<PageInAnswer> extract_page_from_text(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower.find("```html") != std::string::npos) return fenced_page(text, lower);

  static constexpr std::array<std::string_view, 2> kWholePage{"<!doctype html", "<html"};
  if (starts_with_any(trim_unicode_space_start(lower), kWholePage)) return PageInAnswer{trimmed(text), ""};

  static constexpr std::array<std::string_view, 6> kPageStart{"<!doctype html", "<html", "<style",
                                                              "<div",           "<main", "<section"};
  const std::string_view all(lower);
  for (std::size_t line = 0; line < all.size();) {
    std::size_t end = all.find('\n', line);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view content = trim_unicode_space_start(all.substr(line, end - line));
    if (starts_with_any(content, kPageStart)) {
      const std::size_t start = static_cast<std::size_t>(content.data() - all.data());
      std::string page = trimmed(text.substr(start));
      if (page.size() < kShortestLoosePage || !page.ends_with('>') || page.find("</") == std::string::npos)
        return std::nullopt;
      return PageInAnswer{std::move(page), trimmed(text.substr(0, start))};
    }
    line = end + 1;
  }
  return std::nullopt;
}

}  // namespace doskel::core
