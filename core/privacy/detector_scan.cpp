#include "core/privacy/detector_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace doskel::core::privacy {
namespace {

// Byte properties. Every byte outside ASCII counts as a possible digit:
// RE2 and ICU may not agree on every script's digits, and a stretch that is
// too wide only costs time.
enum : std::uint8_t {
  kDigit = 1 << 0,   // may begin a decimal digit
  kEmail = 1 << 1,   // may be part of an address
  kCard = 1 << 2,    // may be part of a card number
  kPhone = 1 << 3,   // may follow the "+" of a phone number
  kIban = 1 << 4,    // may be part of an IBAN
  kUpper = 1 << 5,   // A to Z
  kStarts = 1 << 6,  // begins a character (no UTF-8 continuation byte)
  kAnchor = 1 << 7,  // a digit, "@" or "+": where the pass stops to look
};

constexpr std::array<std::uint8_t, 256> byte_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint8_t bits = 0;
    const bool ascii_digit = b >= '0' && b <= '9';
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    const bool digit = ascii_digit || b >= 0x80;
    if (digit) bits |= kDigit | kCard | kPhone | kIban | kAnchor;
    if ((b & 0xC0) != 0x80) bits |= kStarts;
    if (ascii_digit || upper || lower || b == '.' || b == '_' || b == '%' || b == '+' || b == '-' || b == '@')
      bits |= kEmail;
    if (b == ' ' || b == '-') bits |= kCard;
    if (b == ' ' || b == '.' || b == '-' || b == '(' || b == ')') bits |= kPhone;
    if (upper) bits |= kIban | kUpper;
    if (b == ' ') bits |= kIban;
    if (b == '@' || b == '+') bits |= kAnchor;
    table[b] = bits;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kBytes = byte_table();

struct Stretches {
  std::vector<TextSpan> email, iban, card, phone, id;
};

class StretchFinder {
 public:
  explicit StretchFinder(std::string_view text)
      : bytes_(reinterpret_cast<const unsigned char*>(text.data())), size_(text.size()) {}

  Stretches find() {
    Stretches found;
    for (std::size_t i = next_anchor(0); i < size_; i = next_anchor(i)) {
      if (bytes_[i] == '@') {
        if (i >= email_end_) email_end_ = add(found.email, run_left(i, kEmail), run_right(i, kEmail));
        ++i;
        continue;
      }
      if (bytes_[i] == '+') {
        // Only a phone number starts with "+", so a stretch starts there.
        if (i + 1 < size_ && has(i + 1, kDigit)) found.phone.push_back({i, run_right(i + 1, kPhone)});
        ++i;
        continue;
      }
      // `i` starts a run of possible digits: the pass goes on after each run.
      std::size_t digits = 0;
      const std::size_t run_end = count_right(i, kDigit, digits);
      if (digits >= 9) found.id.push_back({i, run_end});
      if (i >= card_end_) {
        std::size_t card_digits = digits;
        card_end_ = count_right(run_end, kCard, card_digits);
        if (card_digits >= 13) found.card.push_back({i, card_end_});
      }
      // An IBAN's first digits follow two capitals, so they start a run.
      if (i >= 2 && has(i - 2, kUpper) && has(i - 1, kUpper) && i + 1 < size_ && has(i + 1, kDigit) &&
          i - 2 >= iban_end_)
        iban_end_ = add(found.iban, run_left(i - 2, kIban), run_right(run_end, kIban));
      i = run_end;
    }
    return found;
  }

 private:
  std::uint8_t has(std::size_t i, std::uint8_t bits) const { return kBytes[bytes_[i]] & bits; }

  std::size_t run_left(std::size_t i, std::uint8_t bits) const {
    while (i > 0 && has(i - 1, bits)) --i;
    return i;
  }
  std::size_t run_right(std::size_t i, std::uint8_t bits) const {
    while (i < size_ && has(i, bits)) ++i;
    return i;
  }

  static std::size_t add(std::vector<TextSpan>& list, std::size_t begin, std::size_t end) {
    list.push_back({begin, end});
    return end;
  }

  // The end of the run from `i`, counting the bytes that may begin a digit.
  std::size_t count_right(std::size_t i, std::uint8_t bits, std::size_t& digits) const {
    for (; i < size_ && has(i, bits); ++i)
      if ((kBytes[bytes_[i]] & (kDigit | kStarts)) == (kDigit | kStarts)) ++digits;
    return i;
  }

  // The first digit, "@", "+" or byte outside ASCII at or after `i`; prose
  // is skipped eight bytes at a time.
  std::size_t next_anchor(std::size_t i) const {
#ifdef __SSE2__
    // Sixteen bytes at a time: a digit is a byte whose distance from "0" is
    // at most 9, and a byte outside ASCII has its top bit set.
    const __m128i zero_digit = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const __m128i at_sign = _mm_set1_epi8('@'), plus = _mm_set1_epi8('+');
    while (i + 16 <= size_) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_ + i));
      const __m128i from_zero = _mm_sub_epi8(block, zero_digit);
      const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, nine), from_zero);
      const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(block, at_sign), _mm_cmpeq_epi8(block, plus));
      const auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digit, sign), block)));
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
      i += 16;
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101u, high = 0x8080808080808080u, low7 = ~high;
    const auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & high) != 0; };
    const auto may_hold_anchor = [&](std::uint64_t w) {
      if ((w & high) != 0) return true;
      // A byte between "/" and ":", for words with no high bit.
      const bool digit =
          ((ones * (127 + ':') - (w & low7)) & ~w & ((w & low7) + ones * (127 - '/')) & high) != 0;
      return digit || has_zero(w ^ (ones * '@')) || has_zero(w ^ (ones * '+'));
    };
    for (;;) {
      while (i + 8 <= size_) {
        std::uint64_t word;
        std::memcpy(&word, bytes_ + i, 8);
        if (may_hold_anchor(word)) break;
        i += 8;
      }
      const std::size_t stop = std::min(size_, i + 8);
      while (i < stop && has(i, kAnchor) == 0) ++i;
      if (i < stop || i == size_) return i;
    }
  }

  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t email_end_ = 0, iban_end_ = 0, card_end_ = 0;
};

const std::vector<TextSpan>* stretches_of(const Stretches& stretches, PrivacyKind kind) {
  switch (kind) {
    case PrivacyKind::Email:
      return &stretches.email;
    case PrivacyKind::Iban:
      return &stretches.iban;
    case PrivacyKind::Card:
      return &stretches.card;
    case PrivacyKind::Phone:
      return &stretches.phone;
    case PrivacyKind::Id:
      return &stretches.id;
    default:
      return nullptr;
  }
}

}  // namespace

std::vector<DetectorMatch> detector_find_all(std::string_view text) {
  std::vector<DetectorMatch> matches;
  const Stretches stretches = StretchFinder(text).find();
  const auto& detectors = privacy_detectors();
  for (std::size_t d = 0; d < detectors.size(); ++d) {
    const auto search = [&](std::size_t begin, std::size_t end) {
      // Every detector's match holds a byte at least: a stretch used up
      // needs no search that would only find nothing.
      for (std::size_t from = begin; from < end;) {
        const auto span = detector_find_within(detectors[d], text, from, end);
        if (!span) break;
        matches.push_back({d, *span});
        from = std::max(span->end, span->begin + 1);
      }
    };
    const std::vector<TextSpan>* list = stretches_of(stretches, detectors[d].kind);
    if (!list) {
      search(0, text.size());  // a detector this pass knows nothing about
      continue;
    }
    for (const TextSpan& stretch : *list) search(stretch.begin, stretch.end);
  }
  return matches;
}

}  // namespace doskel::core::privacy
