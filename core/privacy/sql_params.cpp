/*
 * Turns placeholders in a tool call's `params` into real values, on a copy of the arguments. The
 * shape test over all arguments comes first, then the refusal of a placeholder in the SQL, so the
 * store is opened only when there may be something to resolve. One lock covers the whole call,
 * since the lookups read the store it guards.
 */
#include "core/privacy/sql_params.hpp"

#include "base/try.hpp"
#include "core/privacy/placeholder_pattern.hpp"
#include "core/privacy/reveal.hpp"
#include "core/privacy/scrub.hpp"

namespace doskel::core::privacy {
namespace {

// The text is one placeholder: the pattern's first match covers all of it.
bool is_one_placeholder(const std::string& text) {
  if (text.empty() || text.front() != '[') return false;
  re2::StringPiece found;
  const re2::StringPiece whole(text.data(), text.size());
  // The match may start anywhere, so its place and length are compared afterwards: a trailing
  // space alone makes `found` shorter than the text and the answer false.
  if (!placeholder_pattern().Match(whole, 0, text.size(), re2::RE2::UNANCHORED, &found, 1)) return false;
  return found.data() == text.data() && found.size() == text.size();
}

bool sql_has_placeholder(const nlohmann::json& args) {
  if (!args.is_object()) return false;
  const auto sql = args.find("sql");
  return sql != args.end() && sql->is_string() &&
         privacy_text_has_placeholder(sql->get_ref<const std::string&>());
}

// Rewrites the params in place; the first unknown placeholder stops the walk.
Result<void> resolve_params(nlohmann::json& args, const PrivacyStore& store) {
  if (!args.is_object()) return {};
  const auto params = args.find("params");
  if (params == args.end() || !params->is_array()) return {};
  for (nlohmann::json& param : *params) {
    if (!param.is_string()) continue;
    const std::string text = param.get<std::string>();
    if (is_one_placeholder(text)) {
      const auto real = store.reveal.find(text);
      if (real == store.reveal.end())
        return fail("`" + text + "` is not a placeholder this device made; use one from a query result.");
      // The stored JSON value is assigned, not its text, so a value kept as the number 42 is
      // passed as 42 and not "42".
      param = real->second;
    } else if (privacy_text_has_placeholder(text)) {
      // Inside a longer text an unknown placeholder stays as written; only one standing alone is
      // an error.
      param = privacy_reveal_in_text(text, store);
    }
  }
  return {};
}

}  // namespace

Result<nlohmann::json> privacy_resolve_sql_params(const PrivacyAccess& access, const nlohmann::json& args) {
  auto slot = lock_privacy_store();
  privacy_store_set_path(slot.slot(), access.path);
  if (!privacy_text_has_placeholder(args.dump())) return args;
  if (sql_has_placeholder(args)) return fail(std::string(kPlaceholderInSqlText));
  TRY(store, privacy_open_in_slot(slot.slot(), access));
  nlohmann::json rewritten = args;
  const Result<void> resolved = resolve_params(rewritten, *store);
  // Runs before the result is checked, so the save is tried even when a param was refused.
  privacy_save_or_report(*store);
  if (!resolved) return std::unexpected(resolved.error());
  return rewritten;
}

}  // namespace doskel::core::privacy
