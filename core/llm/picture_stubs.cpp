/*
 * Swaps the base64 payload of large embedded pictures for a short key and later puts the stored
 * address back. Both text scans keep two cursors: `copied` marks how much input has been written
 * out, `search` where the next match may begin. The JSON versions apply the same scans to string
 * values at any depth. Keys derive from the payload alone, so a repeated picture gets the same
 * stub.
 */
#include "core/llm/picture_stubs.hpp"

#include "base/siphash.hpp"
#include "base/text/hex.hpp"

#include <cstdio>
#include <cstring>

namespace doskel::core::llm {
namespace {

constexpr std::string_view kDataImage = "data:image/";
constexpr std::string_view kBase64Mark = ";base64,";
constexpr std::string_view kStub = "doskel-img-";

// Covers subtypes such as "svg+xml". A ";" ends the run, so an address with a parameter before
// ";base64," is not matched and stays inline.
bool is_subtype_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool is_payload_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

}  // namespace

std::string picture_stub_key(std::string_view payload) {
  std::string bytes(payload);
  bytes += '\xFF';
  char hex[17];
  // Padding to 16 digits keeps leading zeros, so the 12 digits taken are the top 48 bits and a key
  // has a fixed length.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash(bytes, 0, 0, 1, 3)));
  return std::string(hex, 12);
}

std::string stub_data_images(std::string_view text, StubMap& map) {
  if (text.find(kDataImage) == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t copied = 0;  // end of the previous replacement
  std::size_t search = 0;
  bool replaced = false;
  while (true) {
    const std::size_t start = text.find(kDataImage, search);
    if (start == std::string_view::npos) break;
    std::size_t i = start + kDataImage.size();
    const std::size_t subtype_start = i;
    while (i < text.size() && is_subtype_char(text[i])) ++i;
    if (i == subtype_start) {
      search = i;
      continue;
    }
    if (text.substr(i, kBase64Mark.size()) != kBase64Mark) {
      search = i;
      continue;
    }
    const std::size_t payload_start = i + kBase64Mark.size();
    std::size_t end = payload_start;
    while (end < text.size() && is_payload_char(text[end])) ++end;
    // Moves on before the length test, so a short payload is not scanned again. `copied` stays
    // behind, and the skipped address is written out unchanged with the next stretch.
    search = end;
    // 999 characters stay inline, 1000 are replaced. Text already stubbed passes through
    // untouched, since its payload run is just "doskel" and ends at the "-".
    if (end - payload_start < kMinStubbedPayload) continue;
    const std::string key = picture_stub_key(text.substr(payload_start, end - payload_start));
    // Stores the whole address with its prefix, while the output below keeps the prefix and
    // replaces only the payload.
    if (map.find(key) == map.end()) map.emplace(key, std::string(text.substr(start, end - start)));
    if (!replaced) out.reserve(std::min<std::size_t>(text.size(), 65536));
    replaced = true;
    out.append(text.substr(copied, payload_start - copied));
    out.append(kStub);
    out.append(key);
    copied = end;
  }
  if (!replaced) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string restore_stubbed_images(std::string_view text, const StubMap& map) {
  if (text.find(kStub) == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  bool replaced = false;
  while (true) {
    const std::size_t at = text.find(kStub, search);
    if (at == std::string_view::npos) break;
    std::size_t end = at + kStub.size();
    while (end < text.size() && is_hex_digit(text[end])) ++end;
    // The bare marker without digits is ordinary text and stays. Otherwise the whole run of hex
    // digits is the key, so a stub with a digit lost or added is not found and becomes
    // kUnknownStubPicture.
    if (end == at + kStub.size()) {
      search = end;
      continue;
    }
    const std::string_view key = text.substr(at + kStub.size(), end - at - kStub.size());
    const auto found = map.find(key);
    const std::string_view replacement =
        found == map.end() ? kUnknownStubPicture : std::string_view(found->second);

    // When the stub sits in a whole stubbed address, the stored address
    // (which has its own prefix) replaces all of it.
    std::size_t span_start = at;
    // The size test comes first because the subtraction would wrap around for a stub near the
    // start of the text.
    if (at >= kBase64Mark.size() && text.substr(at - kBase64Mark.size(), kBase64Mark.size()) == kBase64Mark) {
      const std::size_t mark = at - kBase64Mark.size();
      const std::size_t prefix = text.substr(0, mark).rfind(kDataImage);
      // A prefix before `copied` belongs to text already written; starting there would make the
      // length of the append below wrap around.
      if (prefix != std::string_view::npos && prefix >= copied) {
        std::size_t i = prefix + kDataImage.size();
        while (i < mark && is_subtype_char(text[i])) ++i;
        // Only an unbroken "data:image/<subtype>;base64," directly before the stub is absorbed.
        // Without this the result would read "data:image/png;base64,data:image/png;base64,...".
        if (i == mark && mark > prefix + kDataImage.size()) span_start = prefix;
      }
    }
    replaced = true;
    out.append(text.substr(copied, span_start - copied));
    out.append(replacement);
    copied = end;
    // Continues in the input after the stub, so inserted addresses are never searched for stubs
    // themselves.
    search = end;
  }
  if (!replaced) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

nlohmann::json stub_json_images(const nlohmann::json& value, StubMap& map) {
  if (value.is_string()) return stub_data_images(value.get_ref<const std::string&>(), map);
  if (value.is_array() || value.is_object()) {
    nlohmann::json copy = value;
    // Iterating an object yields its values, so member names are left as they are.
    for (auto& element : copy) element = stub_json_images(element, map);
    return copy;
  }
  return value;
}

void restore_json_images(nlohmann::json& value, const StubMap& map) {
  if (value.is_string()) {
    // The restored string is complete before the assignment overwrites the one it was read from.
    value = restore_stubbed_images(value.get_ref<const std::string&>(), map);
  } else if (value.is_array() || value.is_object()) {
    for (auto& element : value) restore_json_images(element, map);
  }
}

}  // namespace doskel::core::llm
