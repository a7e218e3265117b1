#include "core/privacy/scrub.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/privacy/detector_scan.hpp"
#include "core/privacy/detectors.hpp"
#include "core/privacy/placeholder_pattern.hpp"

namespace doskel::core::privacy {
namespace {

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A detector's hit to replace.
struct Candidate {
  std::size_t begin = 0;
  std::size_t end = 0;
  PrivacyKind kind = PrivacyKind::Value;
};

std::vector<Span> placeholder_spans(std::string_view text) {
  std::vector<Span> spans;
  for_each_placeholder(text, [&](std::size_t begin, std::string_view match) {
    spans.push_back({begin, begin + match.size()});
  });
  return spans;
}

// The spans are in order and apart, so the one that could overlap is the
// first ending after `begin`.
bool overlaps(const std::vector<Span>& spans, std::size_t begin, std::size_t end) {
  const auto after = std::upper_bound(spans.begin(), spans.end(), begin,
                                      [](std::size_t at, const Span& span) { return at < span.end; });
  return after != spans.end() && after->begin < end;
}

bool ascii_word_byte(unsigned char byte) {
  return byte == '_' || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
         (byte >= 'A' && byte <= 'Z');
}

// Letters, digits of any script and "_" around a known value mean it is
// part of a longer word.
bool word_char_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  if (const auto byte = static_cast<unsigned char>(text[at - 1]); byte < 0x80) return ascii_word_byte(byte);
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const std::u32string chars = utf8_decode_lossy(text.substr(start, at - start));
  return !chars.empty() && (chars.back() == U'_' || is_unicode_alphanumeric(chars.back()));
}

bool word_char_after(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  if (const auto byte = static_cast<unsigned char>(text[at]); byte < 0x80) return ascii_word_byte(byte);
  std::size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  const std::u32string chars = utf8_decode_lossy(text.substr(at, end - at));
  return !chars.empty() && (chars.front() == U'_' || is_unicode_alphanumeric(chars.front()));
}

bool ascii_digit(std::string_view text, std::size_t at) {
  return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

// "123456789.50" is an amount, not an id: a match with "," or "." and a
// digit on either side sits inside a decimal number.
bool inside_decimal_number(std::string_view text, std::size_t begin, std::size_t end) {
  const auto separator = [&](std::size_t at) { return text[at] == ',' || text[at] == '.'; };
  if (begin >= 2 && separator(begin - 1) && ascii_digit(text, begin - 2)) return true;
  return end + 1 < text.size() && separator(end) && ascii_digit(text, end + 1);
}

// The known values found in the text that count, in order of their start,
// apart: whole words, outside placeholders already there.
const std::vector<AutomatonMatch>& known_value_matches(PrivacySlot& slot, std::string_view text,
                                                       const std::vector<Span>& protected_spans) {
  refresh_known_values(slot.known, *slot.store);
  std::vector<AutomatonMatch>& matches = slot.known.matches;
  matches.clear();
  if (!slot.known.automaton) return matches;
  slot.known.automaton->find_all(text, matches);
  std::erase_if(matches, [&](const AutomatonMatch& match) {
    return word_char_before(text, match.begin) || word_char_after(text, match.end) ||
           overlaps(protected_spans, match.begin, match.end);
  });
  return matches;
}

// In order of their start, apart: where two detectors' hits overlap, the
// earlier start wins, then the longer one, then the earlier detector.
std::vector<Candidate> detector_candidates(std::string_view text, const std::vector<Span>& protected_spans) {
  std::vector<Candidate> hits;
  const auto& detectors = privacy_detectors();
  for (const DetectorMatch& match : detector_find_all(text)) {
    const Detector& detector = detectors[match.detector];
    const auto [begin, end] = match.span;
    const bool numeric = detector.kind == PrivacyKind::Card || detector.kind == PrivacyKind::Id;
    if (numeric && inside_decimal_number(text, begin, end)) continue;
    if (detector.check && !detector.check(text.substr(begin, end - begin))) continue;
    hits.push_back({begin, end, detector.kind});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Candidate& a, const Candidate& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    return a.end - a.begin > b.end - b.begin;
  });
  std::size_t kept = 0;
  std::size_t last_end = 0;
  for (const auto& hit : hits) {
    if (hit.begin < last_end) continue;
    last_end = hit.end;
    if (overlaps(protected_spans, hit.begin, hit.end)) continue;
    hits[kept++] = hit;
  }
  hits.resize(kept);
  return hits;
}

}  // namespace

std::string privacy_cannot_save_text(std::string_view error) {
  return "Privacy is on, but its placeholders can't be saved (" + std::string(error) + "). Nothing was sent.";
}

bool privacy_text_has_placeholder(std::string_view text) {
  return text.find('[') != std::string_view::npos &&
         re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), placeholder_pattern());
}

std::string privacy_scrub_in_slot(PrivacySlot& slot, std::string_view text) {
  if (text.empty()) return {};
  const std::vector<Span> protected_spans = placeholder_spans(text);
  const std::vector<AutomatonMatch>& known = known_value_matches(slot, text, protected_spans);
  const std::vector<Candidate> detected = detector_candidates(text, protected_spans);

  // Both lists are in order: merging them is the order of their starts,
  // the longer first, a known value before a detector's hit on the same
  // span, and a value overlapping one already replaced stays. The merge runs
  // twice, the same way: first to learn the output's size and make the
  // detected values' placeholders (only those replaced get one), then to
  // write the output once into memory of that size.
  const auto merge = [&](auto&& replace) {
    std::size_t copied = 0;
    std::size_t k = 0;
    std::size_t d = 0;
    while (k < known.size() || d < detected.size()) {
      const bool known_first =
          d == detected.size() ||
          (k < known.size() && (known[k].begin != detected[d].begin ? known[k].begin < detected[d].begin
                                                                    : known[k].end >= detected[d].end));
      const std::size_t begin = known_first ? known[k].begin : detected[d].begin;
      const std::size_t end = known_first ? known[k].end : detected[d].end;
      if (begin >= copied) {
        if (known_first)
          replace(begin, end, &slot.known.placeholders[known[k].pattern], nullptr);
        else
          replace(begin, end, nullptr, &detected[d]);
        copied = end;
      }
      (known_first ? k : d)++;
    }
  };
  std::vector<std::string> made;
  std::size_t out_size = text.size();
  merge([&](std::size_t begin, std::size_t end, const std::string* placeholder, const Candidate* hit) {
    if (!placeholder) {
      const std::string value(text.substr(begin, end - begin));
      made.push_back(privacy_make_placeholder(*slot.store, hit->kind, nlohmann::json(value)));
      placeholder = &made.back();
    }
    out_size = out_size - (end - begin) + placeholder->size();
  });

  std::string out;
  out.reserve(out_size);
  std::size_t copied = 0;
  std::size_t next_made = 0;
  merge([&](std::size_t begin, std::size_t end, const std::string* placeholder, const Candidate*) {
    out.append(text.substr(copied, begin - copied));
    out.append(placeholder ? *placeholder : made[next_made++]);
    copied = end;
  });
  out.append(text.substr(copied));
  return out;
}

Result<std::string> privacy_scrub_text(const PrivacyAccess& access, std::string_view text) {
  auto slot = lock_privacy_store();
  TRY(store, privacy_open_in_slot(slot.slot(), access));
  std::string scrubbed = privacy_scrub_in_slot(slot.slot(), text);
  if (auto saved = privacy_save_tokens(*store); !saved) {
    // One retry: a busy file (another process's transaction) often clears.
    if (auto again = privacy_save_tokens(*store); !again)
      return fail(privacy_cannot_save_text(again.error().message));
  }
  return scrubbed;
}

}  // namespace doskel::core::privacy
