/*
 * Swaps placeholders back for the values the open store knows. The two outer calls first test for
 * a placeholder's shape, and only on a hit take the slot's lock, open the store and hand the work
 * to the inner functions, which expect the lock to be held. Once the store is open, what is still
 * pending is saved before the lock goes.
 */
#include "core/privacy/reveal.hpp"

#include "core/privacy/placeholder_pattern.hpp"
#include "core/privacy/scrub.hpp"

namespace doskel::core::privacy {
namespace {

// The open store when it exists already; opening never makes the file.
PrivacyStore* existing_store(PrivacySlot& slot, const PrivacyAccess& access) {
  privacy_store_set_path(slot, access.path);
  if (!privacy_store_exists(slot)) return nullptr;
  auto store = privacy_open_in_slot(slot, access);
  return store ? *store : nullptr;
}

}  // namespace

std::optional<std::string> privacy_lookup_token(const PrivacyStore& store, std::string_view placeholder) {
  const auto found = store.reveal.find(placeholder);
  if (found == store.reveal.end()) return std::nullopt;
  if (found->second.is_string()) return found->second.get<std::string>();
  return privacy_value_text(found->second);
}

std::string privacy_reveal_in_text(std::string_view text, const PrivacyStore& store) {
  if (text.find('[') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for_each_placeholder(text, [&](std::size_t begin, std::string_view match) {
    out.append(text.substr(copied, begin - copied));
    if (auto real = privacy_lookup_token(store, match))
      out.append(*real);
    else
      out.append(match);
    // Everything before `copied` has been written out. For a match at 3 that is 8 long, characters
    // 0 to 2 and the replacement go out and `copied` becomes 11, where the next gap starts.
    copied = begin + match.size();
  });
  out.append(text.substr(copied));
  return out;
}

void privacy_reveal_json(nlohmann::json& value, const PrivacyStore& store) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // The new string is complete before it is assigned, so `text`, which refers into `value`, is
    // not read after the overwrite.
    if (privacy_text_has_placeholder(text)) value = privacy_reveal_in_text(text, store);
  } else if (value.is_array()) {
    for (auto& element : value) privacy_reveal_json(element, store);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      if (it.key() != "id") privacy_reveal_json(it.value(), store);
  }
}

std::string privacy_reveal_text(const PrivacyAccess& access, std::string_view text) {
  if (!privacy_text_has_placeholder(text)) return std::string(text);
  auto slot = lock_privacy_store();
  PrivacyStore* store = existing_store(slot.slot(), access);
  if (!store) return std::string(text);
  std::string revealed = privacy_reveal_in_text(text, *store);
  privacy_save_or_report(*store);
  return revealed;
}

void privacy_reveal_payload(const PrivacyAccess& access, nlohmann::json& payload) {
  // `replace` keeps bad UTF-8 from throwing here. The dump also holds keys and "id" members, so a
  // hit may still leave the payload unchanged.
  if (!privacy_text_has_placeholder(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))
    return;
  auto slot = lock_privacy_store();
  PrivacyStore* store = existing_store(slot.slot(), access);
  if (!store) return;
  privacy_reveal_json(payload, *store);
  privacy_save_or_report(*store);
}

}  // namespace doskel::core::privacy
