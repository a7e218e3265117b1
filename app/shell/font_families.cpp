#include "app/shell/font_families.hpp"

#include <fontconfig/fontconfig.h>
#include <webkit2/webkit2.h>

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

// The engine takes a match for the family it asked for when one of the
// matched font's family names is the one the configuration put first, or
// is bound to the request strongly; otherwise it goes on to the next family
// of the stack.
bool engine_skips(std::string_view family) {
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
  for (int id = 0; FcPatternGetWithBinding(match.get(), FC_FAMILY, id, &value, &binding) == FcResultMatch;
       ++id) {
    if (value.type != FcTypeString) return false;
    named = true;
    const std::string_view name = reinterpret_cast<const char*>(value.u.s);
    if (binding == FcValueBindingStrong || ascii_iequals(name, after_configuration) ||
        ascii_iequals(name, family))
      return false;
  }
  return named;
}

// The engine tries the other name of each of these pairs when a family is
// not found under one, at the same place in the stack.
constexpr std::pair<std::string_view, std::string_view> kOtherNames[] = {
    {"arial", "Helvetica"},       {"helvetica", "Arial"},     {"times", "Times New Roman"},
    {"times new roman", "Times"}, {"courier", "Courier New"}, {"courier new", "Courier"}};

// The engine series whose handling of the system keywords was measured: it
// asks fontconfig for system-ui and -apple-system like for any family (they
// draw in the family a fontconfig alias names, and are skipped without
// one). Other series may take them as generic families, which are never
// skipped, so there they stay.
bool engine_asks_fontconfig_for_system_keywords() {
  return webkit_get_major_version() == 2 && webkit_get_minor_version() == 50;
}

std::string served_name(std::string_view family) {
  const std::string lower = ascii_lower(family);
  if ((lower == "system-ui" || lower == "-apple-system") && !engine_asks_fontconfig_for_system_keywords())
    return std::string(family);
  if (!engine_skips(family)) return std::string(family);
  for (const auto& [name, other] : kOtherNames)
    if (lower == name) return engine_skips(other) ? std::string() : std::string(other);
  return {};
}

}  // namespace

std::string served_font_family(std::string_view family) {
  static std::mutex lock;
  static std::map<std::string, std::string, std::less<>> known;
  {
    const std::lock_guard hold(lock);
    if (const auto found = known.find(family); found != known.end()) return found->second;
  }
  std::string served = served_name(family);
  const std::lock_guard hold(lock);
  known.emplace(std::string(family), served);
  return served;
}

}  // namespace doskel::app
