/*
 * Reads the privacy log back for display, search and clearing. Calls that touch the store go
 * through with_log_store, which locks the slot, opens the store, runs the caller's work and saves
 * before the lock is released. Sent texts are unsealed in memory with the store's seal key; the
 * list needs them only for prompt summaries, while one entry and the search scan them for
 * placeholders and look up real values through the store. The summary and JSON layout helpers work
 * on text alone and need no lock.
 */
#include "core/privacy/privacy_log_view.hpp"

#include <map>
#include <optional>

#include "base/text/ascii.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/privacy/placeholder_pattern.hpp"
#include "core/privacy/privacy_log.hpp"
#include "core/privacy/reveal.hpp"

namespace doskel::core::privacy {
namespace {

// Passed with the seal key at every unseal of a log row here. Sealing and unsealing have to agree
// on it, so changing it would leave rows already stored unreadable.
constexpr std::string_view kLogAd = "privacy/log";

// Runs `work` on the open store under the slot's lock, then saves.
template <typename Work>
auto with_log_store(const PrivacyAccess& access, Work&& work)
    -> decltype(work(std::declval<PrivacyStore&>())) {
  // The lock lives in this local until the function returns, so opening, work and save form one
  // exclusive stretch. The mutex is not recursive: `work` must not call lock_privacy_store or
  // another function built on this one, or the thread would wait for itself.
  auto slot = lock_privacy_store();
  TRY(store, privacy_open_in_slot(slot.slot(), access));
  // The answer is held by value and the save runs whether the work succeeded or failed.
  auto answer = work(*store);
  privacy_save_or_report(*store);
  return answer;
}

// The look at the first character spares plain prose a JSON parse. A text that was cut when stored
// no longer parses as JSON, so it is returned unchanged; indent_json_text gets only input that
// accept() has passed.
std::string text_to_show(const std::string& sent) {
  const std::string_view rest = trim_unicode_space_start(sent);
  if (rest.empty() || (rest.front() != '{' && rest.front() != '[')) return sent;
  if (!nlohmann::json::accept(sent)) return sent;
  return indent_json_text(sent);
}

// Every placeholder and every "[withheld]" of a logged text.
template <typename Each>
void for_each_match(std::string_view text, Each&& each) {
  for_each_pattern_match(placeholder_or_withheld_pattern(), text, std::forward<Each>(each));
}

}  // namespace

std::string privacy_log_prompt_summary(std::string_view text) {
  // Trimming the start first also drops blank leading lines, so the cut at the newline finds a
  // line with content: "\n\n  Hello \nmore" gives "Hello". With no newline, find returns npos and
  // the whole text is the line.
  std::string_view line = trim_unicode_space_start(text);
  line = line.substr(0, line.find('\n'));
  line = trim_unicode_space(line);
  // The limit counts characters, not bytes, so a multi-byte character is not split; a cut summary
  // is 160 characters plus the ellipsis.
  if (utf8_length(line) > 160) return std::string(utf8_prefix(line, 160)) + "\u2026";
  return std::string(line);
}

// Works on the characters instead of parsing and dumping, so member order, number spelling and
// escapes stay exactly as sent. Only whitespace outside strings changes. For {"a":[1,2]} the
// members 1 and 2 land on lines of their own, indented by four spaces at depth two.
std::string indent_json_text(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 4);
  int depth = 0;
  bool in_string = false, escaped = false;
  const auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out.push_back(c);
      // The character after a backslash is copied without being examined, so an escaped quote does
      // not end the string and an escaped backslash does not escape what follows it.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        out.push_back(c);
        in_string = true;
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out.append(": ");
        break;
      case '{':
      case '[':
        out.push_back(c);
        // A closer that is the very next byte is taken along here, which keeps {} and [] on one
        // line and leaves the depth untouched.
        if (i + 1 < json.size() && (json[i + 1] == '}' || json[i + 1] == ']')) {
          out.push_back(json[++i]);
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        // Depth is held at zero or above because newline() casts it to an unsigned size, where a
        // negative value would ask for an enormous indent.
        depth = depth > 0 ? depth - 1 : 0;
        newline();
        out.push_back(c);
        break;
      default:
        // Whitespace from the input is dropped outside strings, so text that was already indented
        // does not get doubled spacing.
        if (!json_is_space(c)) out.push_back(c);
    }
  }
  return out;
}

Result<nlohmann::ordered_json> privacy_log_list(const PrivacyAccess& access, bool on) {
  return with_log_store(access, [&](PrivacyStore& store) -> Result<nlohmann::ordered_json> {
    TRY(rows,
        store::fetch_rows(
            store.db, "SELECT id, at, task, kind, source, model, counts FROM log ORDER BY id DESC LIMIT ?1",
            {store::cell_int(kLogViewRows)}));
    // A row that privacy_log_row_json rejects fails the whole list, while a request text that
    // cannot be unsealed only costs its entries their "prompt".
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    std::map<std::int64_t, std::string> summaries;  // request row id -> summary, opened once per call
    // Sums over the rows listed, at most kLogViewRows, not over the whole log. The ordered map
    // puts the keys of "total" in byte order.
    std::map<std::string, std::uint64_t> total;
    for (const auto& row : rows) {
      TRY(entry, privacy_log_row_json(row));
      const auto task = entry["task"].get<std::uint64_t>();
      if (task != 0) {
        // Takes the newest request of the same task at or before this row, since one task may log
        // several. With requests at ids 10 and 20, row 15 gets the prompt of 10 and row 25 that of
        // 20; a request row finds itself.
        TRY(request,
            store::fetch_rows(store.db,
                              "SELECT id, sent FROM log WHERE kind = 'request' AND task = ?1 AND id <= ?2 "
                              "ORDER BY id DESC LIMIT 1",
                              {store::cell_int(static_cast<std::int64_t>(task)),
                               store::cell_int(entry["id"].get<std::int64_t>())}));
        if (!request.empty()) {
          const auto* request_id = std::get_if<std::int64_t>(&request[0][0]);
          const auto* sealed = std::get_if<std::string>(&request[0][1]);
          if (!request_id || !sealed) return fail("a privacy log row cannot be read");
          // Rows of one request share a single unseal. An empty summary is cached too, so a text
          // that failed to open is not tried again in this call.
          auto cached = summaries.find(*request_id);
          if (cached == summaries.end()) {
            auto opened = store::unseal_secret(store.seal_key, kLogAd, *sealed);
            cached = summaries.emplace(*request_id, opened ? privacy_log_prompt_summary(*opened) : "").first;
          }
          if (!cached->second.empty()) entry["prompt"] = cached->second;
        }
      }
      // A count that is negative or not an integer adds zero, yet its key still appears in
      // "total".
      for (const auto& [key, value] : entry["counts"].items())
        if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0))
          total[key] += value.get<std::uint64_t>();
        else
          total[key] += 0;
      entries.push_back(std::move(entry));
    }
    nlohmann::ordered_json answer;
    answer["entries"] = std::move(entries);
    answer["total"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : total) answer["total"][key] = value;
    answer["keep_days"] = kLogKeepDays;
    answer["on"] = on;
    return answer;
  });
}

Result<nlohmann::ordered_json> privacy_log_entry(const PrivacyAccess& access, std::int64_t id, bool reveal) {
  return with_log_store(access, [&](PrivacyStore& store) -> Result<nlohmann::ordered_json> {
    // The first seven columns keep the order privacy_log_row_json expects; the sealed text is
    // added last, at index 7.
    TRY(rows, store::fetch_rows(
                  store.db, "SELECT id, at, task, kind, source, model, counts, sent FROM log WHERE id = ?1",
                  {store::cell_int(id)}));
    if (rows.empty()) return fail(std::string(kLogEntryGoneText));
    TRY(entry, privacy_log_row_json(rows[0]));
    const auto* sealed = std::get_if<std::string>(&rows[0][7]);
    if (!sealed) return fail("a privacy log row cannot be read");
    TRY(sent, store::unseal_secret(store.seal_key, kLogAd, *sealed));
    const std::string shown = text_to_show(sent);
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    // End of the last match handled, as an offset into `shown`. Text between it and the next match
    // becomes a plain part, so the parts in order cover the whole text: "Hi [name-1a2b3c4d]!"
    // gives "Hi ", the placeholder and "!".
    std::size_t copied = 0;
    for_each_match(shown, [&](std::size_t begin, std::string_view match) {
      if (begin > copied) parts.push_back({{"text", shown.substr(copied, begin - copied)}});
      copied = begin + match.size();
      if (match == "[withheld]") {
        parts.push_back({{"text", match}, {"kind", "withheld"}});
        return;
      }
      // Without `reveal` no lookup is made. A placeholder with no stored value keeps its own text,
      // and "real" is false in both cases.
      const auto real = reveal ? privacy_lookup_token(store, match) : std::nullopt;
      // The kind is what stands between the bracket and the first dash: in "[name-1a2b3c4d]" the
      // dash is at 5, so substr(1, 4) gives "name".
      parts.push_back({{"text", real ? *real : std::string(match)},
                       {"kind", match.substr(1, match.find('-') - 1)},
                       {"placeholder", match},
                       {"real", real.has_value()}});
    });
    if (copied < shown.size()) parts.push_back({{"text", shown.substr(copied)}});
    entry["parts"] = std::move(parts);
    return entry;
  });
}

Result<std::vector<std::int64_t>> privacy_log_search(const PrivacyAccess& access, std::string_view query) {
  // Needle and searched text go through the same lowering, which makes plain find case-blind. A
  // blank query returns no ids before the store is opened.
  const std::string needle = unicode_lower_lossy(trim_unicode_space(query));
  if (needle.empty()) return std::vector<std::int64_t>{};
  return with_log_store(access, [&](PrivacyStore& store) -> Result<std::vector<std::int64_t>> {
    TRY(rows, store::fetch_rows(store.db, "SELECT id, sent FROM log ORDER BY id DESC LIMIT ?1",
                                {store::cell_int(kLogViewRows)}));
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) {
      const auto* id = std::get_if<std::int64_t>(&row[0]);
      const auto* sealed = std::get_if<std::string>(&row[1]);
      if (!id || !sealed) return fail("a privacy log row cannot be read");
      auto sent = store::unseal_secret(store.seal_key, kLogAd, *sealed);
      // A text that cannot be unsealed is passed over, whereas a column of the wrong type ends the
      // search with an error.
      if (!sent) continue;
      // The text as sent is tried first; real values are looked up only when it does not match.
      // The callback cannot stop the walk, so it returns early once something is found.
      bool found = unicode_lower_lossy(*sent).find(needle) != std::string::npos;
      if (!found)
        for_each_match(*sent, [&](std::size_t, std::string_view match) {
          if (found) return;
          if (auto real = privacy_lookup_token(store, match))
            found = unicode_lower_lossy(*real).find(needle) != std::string::npos;
        });
      if (found) ids.push_back(*id);
    }
    return ids;
  });
}

Result<void> privacy_log_clear(const PrivacyAccess& access) {
  return with_log_store(access, [&](PrivacyStore& store) -> Result<void> {
    TRY_VOID(store::execute_sql(store.db, "DELETE FROM log"));
    return {};
  });
}

}  // namespace doskel::core::privacy
