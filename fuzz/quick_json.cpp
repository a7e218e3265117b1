// The quick reader of the account server's answers: what it accepts, the
// general parser accepts too, and to the same kinds and values wherever no
// object repeats a key (the general parser keeps one entry of those).
#include <cmath>

#include "store/store/records/account.hpp"
#include "store/store/records/quick_json.hpp"
#include "support/fuzz_input.hpp"

namespace store = doskel::store;

namespace {

bool repeats_a_key(const store::ojson& value) {
  if (value.is_array()) {
    for (const auto& item : value)
      if (repeats_a_key(item)) return true;
    return false;
  }
  if (!value.is_object()) return false;
  const auto& entries = value.get_ref<const store::ojson::object_t&>();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    for (auto before = entries.begin(); before != it; ++before)
      if (before->first == it->first) return true;
    if (repeats_a_key(it->second)) return true;
  }
  return false;
}

bool same_json(const store::ojson& a, const store::ojson& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float())
    return a.get<double>() == b.get<double>() &&
           std::signbit(a.get<double>()) == std::signbit(b.get<double>());
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.get_ref<const store::ojson::object_t&>();
    const auto& y = b.get_ref<const store::ojson::object_t&>();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
      if (i->first != j->first || !same_json(i->second, j->second)) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = doskel::fuzz::as_text(data, size);
  const auto quick = store::read_json_quickly(input, store::kAnswerDepthLimit);
  if (!quick) return 0;
  const auto general = store::ojson::parse(input, nullptr, false);
  FUZZ_CHECK(!general.is_discarded());
  if (!repeats_a_key(*quick)) FUZZ_CHECK(same_json(*quick, general));
  return 0;
}
