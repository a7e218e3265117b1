#include "app/looks/design/design_library.hpp"

#include <algorithm>

#include "app/looks/design/library_meta.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

namespace ds = core::design;

bool has_id(const std::vector<DesignJson>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const DesignJson& entry) {
    auto it = entry.find("id");
    return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id;
  });
}

DesignJson parse_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return DesignJson::parse(*text, nullptr, false);  // discarded (unreadable) on a parse error
}

Result<DesignChoiceView> read_choice(AppState& state, std::vector<DesignJson>* list_out) {
  TRY(text, library_meta_get(state, kDesignChoiceKey));
  const DesignJson stored = parse_or_null(text);
  TRY(list, list_design_systems(state));
  DesignChoiceView view;
  if (stored.is_object()) {
    if (auto it = stored.find("selected"); it != stored.end() && it->is_string()) {
      view.stored_selected = it->get<std::string>();
      const std::string mapped = ds::current_design_system_id(*view.stored_selected);
      if (has_id(list, mapped)) view.selected = mapped;
    }
    if (auto it = stored.find("skipped"); it != stored.end()) view.skipped = *it == true;
  }
  if (list_out) *list_out = std::move(list);
  return view;
}

}  // namespace

Result<std::vector<DesignJson>> load_saved_design_systems(AppState& state) {
  TRY(text, library_meta_get(state, kDesignSystemsKey));
  std::vector<DesignJson> out;
  const DesignJson parsed = parse_or_null(text);
  if (!parsed.is_array()) return out;
  for (const DesignJson& entry : parsed) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    if (id != entry.end() && id->is_string() && id->get_ref<const std::string&>().starts_with("ds-"))
      out.push_back(entry);
  }
  return out;
}

Result<void> save_design_systems(AppState& state, const std::vector<DesignJson>& list) {
  return library_meta_set(state, kDesignSystemsKey, list_json(list).dump());
}

Result<void> update_saved_design_systems(
    AppState& state, const std::function<Result<void>(std::vector<DesignJson>&)>& change) {
  auto held = lock_meta_key(kDesignSystemsKey);
  TRY(list, load_saved_design_systems(state));
  TRY_VOID(change(list));
  return save_design_systems(state, list);
}

Result<std::vector<DesignJson>> list_design_systems(AppState& state) {
  TRY(saved, load_saved_design_systems(state));
  std::vector<DesignJson> out;
  for (DesignJson& entry : saved)
    if (!ds::is_builtin_design_system_id(entry["id"].get<std::string>())) out.push_back(std::move(entry));
  const auto& builtins = ds::builtin_design_systems();
  out.insert(out.end(), builtins.begin(), builtins.end());
  return out;
}

Result<DesignChoiceView> design_system_choice_view(AppState& state) { return read_choice(state, nullptr); }

Result<std::optional<DesignJson>> read_design_system_choice(AppState& state) {
  std::vector<DesignJson> list;
  TRY(view, read_choice(state, &list));
  if (!view.selected) return std::optional<DesignJson>();
  for (DesignJson& entry : list)
    if (entry["id"] == *view.selected) return std::optional<DesignJson>(std::move(entry));
  return std::optional<DesignJson>();
}

Result<void> write_design_system_choice(AppState& state, const std::optional<std::string>& selected,
                                        bool skipped) {
  DesignJson choice = DesignJson::object();
  choice["selected"] = selected ? DesignJson(*selected) : DesignJson(nullptr);
  choice["skipped"] = skipped;
  return library_meta_set(state, kDesignChoiceKey, choice.dump());
}

DesignJson choice_json(const DesignChoiceView& view) {
  DesignJson out = DesignJson::object();
  out["selected"] = view.selected ? DesignJson(*view.selected) : DesignJson(nullptr);
  out["skipped"] = view.skipped;
  return out;
}

DesignJson list_json(const std::vector<DesignJson>& list) {
  DesignJson out = DesignJson::array();
  for (const DesignJson& entry : list) out.push_back(entry);
  return out;
}

}  // namespace doskel::app
