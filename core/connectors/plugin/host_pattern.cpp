/*
 * Turns host names written by people into one canonical lower-case form, and tests a host against
 * such a pattern by plain text comparison. The matcher neither trims, folds case nor checks
 * syntax, so patterns must go through the normaliser first and hosts must arrive in lower case. A
 * list is normalised entry by entry and given up at the first bad one.
 */
#include "core/connectors/plugin/host_pattern.hpp"

#include <optional>

#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::connectors::plugin {
namespace {

// Capitals are left out because the entry is lower-cased before its labels are checked. A colon or
// slash fails too, which turns away ports and paths.
bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The labels of a host name, or none when one is empty, starts or ends with
// "-", or holds anything but a-z, 0-9 and "-".
std::optional<std::size_t> count_host_labels(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::size_t labels = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    // An empty label means a leading, trailing or doubled dot: in `a..b` the second label starts
    // at 2, where the next dot already is.
    if (label.empty() || label.front() == '-' || label.back() == '-') return std::nullopt;
    for (char c : label)
      if (!is_label_char(c)) return std::nullopt;
    ++labels;
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

}  // namespace

Result<std::string> normalize_host_pattern(std::string_view entry) {
  std::string pattern = ascii_lower(trim_unicode_space(entry));
  // Accepted before the label check, which would refuse its brackets and colons.
  if (pattern == "[::1]") return pattern;
  const bool wildcard = pattern.starts_with("*.");
  const auto labels = count_host_labels(wildcard ? std::string_view(pattern).substr(2) : pattern);
  if (!labels)
    return fail(
        "`" + pattern +
        "` is not a host name (write `api.example.com` or `*.example.com`, without https:// or a path).");
  // `*.com` leaves one label and is refused, `*.example.com` leaves two; without the wildcard a
  // single label such as `localhost` passes.
  if (wildcard && *labels < 2) return fail("`" + pattern + "` would match a whole top-level domain.");
  return pattern;
}

Result<std::vector<std::string>> normalize_host_patterns(std::span<const std::string> entries) {
  std::vector<std::string> patterns;
  patterns.reserve(entries.size());
  for (const std::string& entry : entries) {
    auto pattern = normalize_host_pattern(entry);
    if (!pattern) return std::unexpected(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

bool host_matches_pattern(std::string_view host, std::string_view pattern) {
  if (pattern.starts_with("*.")) {
    // The kept dot stops `badexample.com` from matching `*.example.com`.
    const std::string_view rest = pattern.substr(1);  // ".<rest>"
    return host.size() > rest.size() && host.ends_with(rest);
  }
  return host == pattern;
}

}  // namespace doskel::core::connectors::plugin
