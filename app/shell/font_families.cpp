#include "app/shell/font_families.hpp"

#include <fontconfig/fontconfig.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/text/ascii.hpp"

namespace doskel::app {
namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

Pattern configured(std::string_view family) {
  Pattern pattern(FcPatternCreate());
  if (!pattern) return nullptr;
  const std::string name(family);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  return pattern;
}

std::string first_family(FcPattern* pattern) {
  FcChar8* family = nullptr;
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) != FcResultMatch || !family) return {};
  return reinterpret_cast<const char*>(family);
}

bool same_name(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// The engine takes a match for the family it asked for when one of the
// matched font's family names is the one the configuration put first, or
// is bound to the request strongly; otherwise it goes on to the next family
// of the stack.
bool ask_fontconfig(std::string_view family) {
  const Pattern pattern = configured(family);
  if (!pattern) return false;
  const std::string after_configuration = first_family(pattern.get());
  FcResult result = FcResultNoMatch;
  const Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  // No font at all: the engine skips every family alike, so none is dropped.
  if (!match || after_configuration.empty()) return false;
  FcValue value;
  FcValueBinding binding = FcValueBindingWeak;
  bool named = false;
  for (int id = 0; FcPatternGetWithBinding(match.get(), FC_FAMILY, id, &value, &binding) == FcResultMatch; ++id) {
    if (value.type != FcTypeString) return false;
    named = true;
    const std::string_view name = reinterpret_cast<const char*>(value.u.s);
    if (binding == FcValueBindingStrong || same_name(name, after_configuration) || same_name(name, family))
      return false;
  }
  return named;
}

// The engine tries the other name of each of these pairs when a family is
// not found under one.
constexpr std::pair<std::string_view, std::string_view> kOtherNames[] = {
    {"arial", "Helvetica"}, {"helvetica", "Arial"},     {"times", "Times New Roman"},
    {"times new roman", "Times"}, {"courier", "Courier New"}, {"courier new", "Courier"}};

bool missing_under_every_name(std::string_view family) {
  if (!ask_fontconfig(family)) return false;
  const std::string lower = ascii_lower(family);
  for (const auto& [name, other] : kOtherNames)
    if (lower == name) return ask_fontconfig(other);
  return true;
}

}  // namespace

bool font_family_missing(std::string_view family) {
  static std::mutex lock;
  static std::map<std::string, bool, std::less<>> known;
  {
    const std::lock_guard hold(lock);
    if (const auto found = known.find(family); found != known.end()) return found->second;
  }
  const bool missing = missing_under_every_name(family);
  const std::lock_guard hold(lock);
  known.emplace(std::string(family), missing);
  return missing;
}

}  // namespace doskel::app
