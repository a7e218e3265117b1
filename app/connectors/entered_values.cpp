#include "app/connectors/entered_values.hpp"

#include <algorithm>
#include <cstdint>

#include "app/connectors/connector_settings.hpp"
#include "base/text/utf8.hpp"
#include "core/connectors/connector_list.hpp"

namespace doskel::app {
namespace {

using core::connectors::ConnectorField;
using core::connectors::FieldKind;

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Decimal digits with an optional leading "+", at most 4294967295.
bool is_whole_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 4294967295ULL) return false;
  }
  return true;
}

// None when the trimmed text fits the field's kind.
std::optional<std::string> kind_problem(const ConnectorField& field, const std::string& text) {
  if (text.empty()) return std::nullopt;
  switch (field.kind) {
    case FieldKind::Number:
      if (!is_whole_number(text)) return field.label + " must be a number.";
      break;
    case FieldKind::Bool:
      if (text != "true" && text != "false") return field.label + " must be on or off.";
      break;
    case FieldKind::Select:
      if (std::ranges::find(field.options, text) == field.options.end())
        return field.label + ": choose one of " + joined(field.options) + ".";
      break;
    case FieldKind::Text:
    case FieldKind::Password:
      break;
  }
  return std::nullopt;
}

bool listed(const std::vector<std::pair<std::string, bool>>& keys, const std::string& key) {
  return std::ranges::any_of(keys, [&](const auto& entry) { return entry.first == key; });
}

}  // namespace

std::optional<std::string> fill_in_text(const std::vector<ConnectorField>& fields,
                                        const core::connectors::ConnectorValues& values) {
  const auto missing = core::connectors::missing_required_labels(fields, values);
  if (missing.empty()) return std::nullopt;
  return "Fill in: " + joined(missing) + ".";
}

Result<MergedValues> merge_entered_values(AppState& state, const core::connectors::Connector& connector,
                                          const EnteredValues& entered) {
  auto saved = load_connector_values_with_unreadable(state, connector);
  if (!saved) return std::unexpected(saved.error());
  MergedValues merged{saved->values, {}};
  const auto fields = connector.settings_fields();
  for (const ConnectorField& field : fields) {
    const auto found = entered.find(field.key);
    if (found == entered.end()) continue;
    std::string text(trim_unicode_space(found->second));
    const bool secret = field.kind == FieldKind::Password;
    if (secret) {
      if (text.empty()) continue;
      const auto open = saved->values.find(field.key);
      const bool unreadable = std::ranges::find(saved->unreadable, field.key) != saved->unreadable.end();
      auto merged_secret = connector.merge_secret_value(
          field.key, open != saved->values.end() ? std::optional(open->second) : std::nullopt, unreadable,
          text);
      if (!merged_secret) return std::unexpected(merged_secret.error());
      text = std::move(*merged_secret);
    } else if (auto problem = kind_problem(field, text)) {
      return fail(*problem);
    }
    merged.values[field.key] = std::move(text);
    merged.keys_to_store.emplace_back(field.key, secret);
  }

  for (const std::string& key : connector.upgrade_stored_values(merged.values)) {
    const auto field = std::ranges::find(fields, key, &ConnectorField::key);
    if (field != fields.end() && !listed(merged.keys_to_store, key))
      merged.keys_to_store.emplace_back(key, field->kind == FieldKind::Password);
  }
  if (auto missing = fill_in_text(fields, merged.values)) return fail(*missing);
  if (auto invalid = connector.validate_values(merged.values)) return fail(*invalid);
  return merged;
}

}  // namespace doskel::app
