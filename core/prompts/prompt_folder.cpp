/*
 * Resolves prompt ids to parts and keeps the person's changes as files in one folder. A read tries
 * the saved JSON, then an older Markdown file, then the recipe of a built-in prompt. The functions
 * that change the index share one pattern: take folder_lock, read the index afresh, alter that
 * copy and hand it to write_prompt_index. Reads run without the lock until they meet something to
 * convert. A custom prompt has to be in the index before its parts can be written or read, so
 * adding comes before writing, and deleting takes the entry out before the files.
 */
#include "core/prompts/prompt_folder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "base/clock.hpp"
#include "base/diagnostics.hpp"
#include "base/files/atomic_file.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/prompts/markdown_prompt.hpp"
#include "core/prompts/recipes.hpp"

namespace doskel::core::prompts {
namespace {

namespace fs = std::filesystem;

// Octal 0600: the owner may read and write, group and others get nothing.
constexpr mode_t kFileMode = 0600;
// The low 48 bits, which is exactly what 12 hex digits can show (12 x 4 bits).
constexpr std::uint64_t kIdMask = (std::uint64_t{1} << 48) - 1;

// Every writer of the folder, and the one-time conversions any reader may
// start, run under this lock: two first readers import "system.md" once,
// and two commands adding prompts never lose each other's index entry.
// Recursive because a writer calls other writers (create = add + save).
std::recursive_mutex& folder_lock() {
  // A local static is built on first use, and the language guarantees that this happens once even
  // when threads race to get here.
  static std::recursive_mutex lock;
  return lock;
}

fs::path index_path(const fs::path& folder) { return folder / "index.json"; }
fs::path saved_path(const fs::path& folder, std::string_view id) {
  return folder / (std::string(id) + ".json");
}
fs::path markdown_path(const fs::path& folder, std::string_view id) {
  return folder / (std::string(id) + ".md");
}

// "<name>.md" becomes "<name>.md.migrated"; a failure leaves it in place.
void move_migrated(const fs::path& file) {
  // The error_code overload reports a failure instead of throwing, so a rename that does not work
  // cannot break the read that led here.
  std::error_code ignored;
  fs::rename(file, fs::path(file).concat(".migrated"), ignored);
}

// Folds a failed read and a read that yields no text into the same empty answer. Callers therefore
// cannot tell the two apart and treat both as nothing there.
std::optional<std::string> read_text(const fs::path& file) {
  auto text = read_whole_file(file);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

std::string_view trimmed(std::string_view text) { return trim_unicode_space(text); }

// Pads with zeros to 12 digits, so 255 becomes "p-0000000000ff". The mask keeps the number within
// 12 digits, and those plus the terminator take 13 of the 16 bytes.
std::string format_custom_id(std::uint64_t number) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%012llx", static_cast<unsigned long long>(number & kIdMask));
  return "p-" + std::string(buffer);
}

// A clock set before 1970 gives a negative count, which becomes 0 here rather than wrapping to a
// huge unsigned number.
std::uint64_t clock_nanoseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

bool index_has(const Index& index, std::string_view id) {
  return std::ranges::any_of(index.prompts, [&](const Custom& c) { return c.id == id; });
}

// An index that exists but cannot be read is the person's data in a form
// we do not understand: keep it beside the folder's files instead of
// overwriting it, and say where it went.
void move_unreadable_index_aside(const fs::path& folder) {
  // Must run before a new index is written, because read_prompt_index shows an unreadable index as
  // an empty one and the new content would not include its entries.
  const fs::path index = index_path(folder);
  std::error_code error;
  if (!fs::exists(index, error)) return;
  // An index that reads and parses stays where it is; the steps below are for one that fails
  // either test.
  if (const auto text = read_text(index); text && parse_index_json(*text)) return;
  const std::string base = "index.json.unreadable-" + std::to_string(now_unix_seconds());
  fs::path aside = folder / base;
  // Two moves within the same second would share a name, so a counter is added: "...-1700000000",
  // then "...-1700000000-2", then "-3", until a name is free.
  for (int n = 2; fs::exists(aside, error); ++n) aside = folder / (base + "-" + std::to_string(n));
  fs::rename(index, aside, error);
  if (error)
    log_line("the prompt index " + index.string() +
             " cannot be read and could not be moved aside: " + error.message());
  else
    log_line("the prompt index " + index.string() + " could not be read; it was kept as " + aside.string());
}

// Creates the folder first, so the very first save works before anything else has made it. A
// failure there is returned and no file is written.
Result<void> write_file(const fs::path& folder, const fs::path& file, std::string_view bytes) {
  TRY_VOID(create_private_dir(folder));
  return write_file_atomically(file, bytes, kFileMode);
}

// The usable parts of "<id>.json": none when it is missing, unreadable or
// all its parts vanish (it is then passed over, never rewritten).
std::optional<std::vector<Part>> read_saved(const fs::path& folder, std::string_view id) {
  const auto text = read_text(saved_path(folder, id));
  if (!text) return std::nullopt;
  auto parts = parse_saved_json(*text);
  if (!parts) return std::nullopt;
  // Normalizing on read lets a block saved with its own unchanged text follow the built-in again,
  // and drops parts whose block id is no longer known and that have no text.
  std::vector<Part> kept = normalize_parts(std::move(*parts));
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Converts an older "<id>.md" into "<id>.json"; none when there is none or
// it cannot be saved. A reader that waited for another's conversion finds
// the saved file instead.
std::optional<std::vector<Part>> convert_markdown(const fs::path& folder, std::string_view id,
                                                  const std::vector<Part>& reference) {
  std::scoped_lock lock(folder_lock());
  // Looks again under the lock: between the caller's own check and this point another thread may
  // have finished the same conversion and renamed the Markdown file.
  if (auto saved = read_saved(folder, id)) return saved;
  const fs::path markdown = markdown_path(folder, id);
  const auto text = read_text(markdown);
  if (!text || utf8_is_blank(*text)) return std::nullopt;
  std::vector<Part> parts = parse_markdown_prompt(*text, reference);
  // Saving comes before the rename, so a failed save leaves the Markdown file in place for a later
  // read. The call takes its own copy of the parts, which keeps `parts` intact for the return, and
  // locks again, which the recursive mutex allows.
  if (!write_custom_prompt(folder, id, parts)) return std::nullopt;
  move_migrated(markdown);
  return parts;
}

}  // namespace

Result<void> ensure_prompt_exists(const fs::path& folder, std::string_view id) {
  // Built-in ids are tested first, so the index file is not read for them.
  if (find_builtin_recipe(id) || find_custom_prompt(folder, id)) return {};
  return fail("There is no system prompt \"" + std::string(id) + "\".");
}

Index read_prompt_index(const fs::path& folder) {
  const auto text = read_text(index_path(folder));
  if (!text) return {};
  // Malformed JSON gives the same empty index as a missing file. Code that must tell them apart,
  // such as move_unreadable_index_aside, has to parse the text itself.
  return parse_index_json(*text).value_or(Index{});
}

Result<void> write_prompt_index(const fs::path& folder, const Index& index) {
  std::scoped_lock lock(folder_lock());
  // The order matters: once the new index is in place, the unreadable one could no longer be kept.
  move_unreadable_index_aside(folder);
  return write_file(folder, index_path(folder), index_json(index));
}

std::optional<Custom> find_custom_prompt(const fs::path& folder, std::string_view id) {
  // The index is a local, so the entry is returned as a copy and later changes on disk do not
  // reach it.
  const Index index = read_prompt_index(folder);
  const auto found = std::ranges::find(index.prompts, id, &Custom::id);
  if (found == index.prompts.end()) return std::nullopt;
  return *found;
}

std::optional<std::vector<Part>> read_custom_prompt(const fs::path& folder, std::string_view id) {
  return read_custom_prompt(folder, read_prompt_index(folder), id);
}

std::optional<std::vector<Part>> read_custom_prompt(const fs::path& folder, const Index& index,
                                                    std::string_view id) {
  // An id that is neither built in nor listed reads as none even if a file with its name lies in
  // the folder, for example one left behind by a deletion.
  if (!find_builtin_recipe(id) && !index_has(index, id)) return std::nullopt;
  return read_listed_prompt(folder, id);
}

std::optional<std::vector<Part>> read_listed_prompt(const fs::path& folder, std::string_view id) {
  std::optional<std::vector<Part>> fallback;
  // Serves two purposes: the answer when no file gives usable parts, and the reference handed to
  // the Markdown parser. For a custom prompt it stays empty, so the final answer can be none.
  if (const auto recipe = find_builtin_recipe(id)) fallback = recipe_parts(*recipe);
  if (auto saved = read_saved(folder, id)) return saved;
  if (auto converted = convert_markdown(folder, id, fallback.value_or(std::vector<Part>{}))) return converted;
  return fallback;
}

Result<void> write_custom_prompt(const fs::path& folder, std::string_view id, std::vector<Part> parts) {
  std::scoped_lock lock(folder_lock());
  // Checked under the lock, so no other thread of this process can delete the prompt between this
  // test and the write.
  TRY_VOID(ensure_prompt_exists(folder, id));
  // Comes before the comparison and the save, so what is judged is also what is stored.
  parts = normalize_parts(std::move(parts));
  const std::string text = parts_text(parts);
  if (const auto builtin = builtin_prompt_text(id)) {
    // A built-in prompt that is emptied, or that matches its original apart from surrounding
    // space, counts as unedited. No copy is kept, and so the prompt goes on following the built-in
    // blocks.
    if (parts.empty() || trimmed(text) == trimmed(*builtin)) {
      std::error_code error;
      // Removing a file that does not exist is not an error for this call, so resetting a prompt
      // that was never edited succeeds too.
      fs::remove(saved_path(folder, id), error);
      if (error) return fail(Error::io(error.message()));
      return {};
    }
  } else if (utf8_is_blank(text)) {
    // A custom prompt has no built-in text to fall back on, so blank content is refused instead of
    // meaning a reset.
    return fail("A system prompt cannot be empty.");
  }
  return write_file(folder, saved_path(folder, id), saved_json(parts));
}

std::optional<std::string> custom_prompt_text(const fs::path& folder, std::string_view id) {
  const auto parts = read_custom_prompt(folder, id);
  if (!parts) return std::nullopt;
  return parts_text(*parts);
}

std::optional<std::string> prompt_name(const fs::path& folder, std::string_view id) {
  // A built-in name comes from its recipe, even if the index should hold an entry with the same
  // id.
  if (const auto recipe = find_builtin_recipe(id)) return recipe->name;
  if (const auto custom = find_custom_prompt(folder, id)) return custom->name;
  return std::nullopt;
}

std::string custom_prompt_id(const Index& index, std::uint64_t nanoseconds) {
  // The low 48 bits of a nanosecond count repeat after about 78 hours, so an id may already be
  // taken. The loop then steps on: with "p-00000000000a" in the index the answer is
  // "p-00000000000b", and after "p-ffffffffffff" the mask wraps it to zero.
  std::uint64_t number = nanoseconds & kIdMask;
  while (index_has(index, format_custom_id(number))) number = (number + 1) & kIdMask;
  return format_custom_id(number);
}

Result<std::string> add_custom_prompt(const fs::path& folder, std::string_view name) {
  const std::string_view clean = trimmed(name);
  if (clean.empty()) return fail("Give the prompt a name.");
  // Held from reading the index to writing it; otherwise two additions could start from the same
  // list and the later write would drop the earlier entry.
  std::scoped_lock lock(folder_lock());
  Index index = read_prompt_index(folder);
  const std::string id = custom_prompt_id(index, clock_nanoseconds());
  index.prompts.push_back(Custom{id, std::string(clean)});
  TRY_VOID(write_prompt_index(folder, index));
  return id;
}

Result<std::string> create_custom_prompt(const fs::path& folder, std::string_view name) {
  std::scoped_lock lock(folder_lock());
  // The entry has to exist first, because write_custom_prompt refuses an id that is not in the
  // index.
  TRY(id, add_custom_prompt(folder, name));
  std::vector<Part> starting;
  for (const char* block : {"intro", "how-to-respond", "building-the-interface", "fixing-reported-errors",
                            "your-tools", "themes", "design-systems"})
    starting.push_back(Part{block, std::nullopt});
  TRY_VOID(write_custom_prompt(folder, id, std::move(starting)));
  return id;
}

Result<void> delete_custom_prompt(const fs::path& folder, std::string_view id) {
  std::scoped_lock lock(folder_lock());
  Index index = read_prompt_index(folder);
  const auto removed = std::erase_if(index.prompts, [&](const Custom& c) { return c.id == id; });
  // No entry removed means the id is built in or unknown; both get this message and nothing is
  // written.
  if (removed == 0) return fail("Built-in prompts cannot be deleted.");
  // A deleted prompt must not stay the default, so the choice is cleared in the same index write.
  if (index.default_id == id) index.default_id.reset();
  // If this write fails the function returns here with the prompt's files untouched, so the entry
  // still on disk keeps its content.
  TRY_VOID(write_prompt_index(folder, index));
  // Errors are ignored from here on: with the entry gone, read_custom_prompt no longer finds a
  // leftover file of a custom prompt.
  std::error_code ignored;
  fs::remove(saved_path(folder, id), ignored);
  fs::remove(markdown_path(folder, id), ignored);
  return {};
}

Result<void> rename_custom_prompt(const fs::path& folder, std::string_view id, std::string_view name) {
  const std::string_view clean = trimmed(name);
  if (clean.empty()) return fail("Give the prompt a name.");
  std::scoped_lock lock(folder_lock());
  Index index = read_prompt_index(folder);
  const auto entry = std::ranges::find(index.prompts, id, &Custom::id);
  if (entry == index.prompts.end()) return fail("Built-in prompts cannot be renamed.");
  entry->name = std::string(clean);
  return write_prompt_index(folder, index);
}

Result<void> set_default_prompt(const fs::path& folder, std::string_view id) {
  std::scoped_lock lock(folder_lock());
  // Done under the lock, so another thread of this process cannot delete the prompt before it is
  // recorded as the default.
  TRY_VOID(ensure_prompt_exists(folder, id));
  Index index = read_prompt_index(folder);
  index.default_id = std::string(id);
  return write_prompt_index(folder, index);
}

std::string resolve_default_prompt_id(const fs::path& folder) {
  const Index index = read_prompt_index(folder);
  // The stored default is checked on each call, since a hand-edited index can name a prompt that
  // does not exist. The index itself is left as it is.
  if (index.default_id && ensure_prompt_exists(folder, *index.default_id)) return *index.default_id;
  return "compact";
}

std::vector<PromptListEntry> list_prompts(const fs::path& folder) {
  // The index is read once for the whole list, not once per prompt.
  const Index index = read_prompt_index(folder);
  // The same rule as resolve_default_prompt_id, but tested against the index already in hand
  // instead of reading the file again.
  const std::string default_id =
      index.default_id && (find_builtin_recipe(*index.default_id) || index_has(index, *index.default_id))
          ? *index.default_id
          : "compact";
  std::vector<PromptListEntry> entries;
  const auto add = [&](const std::string& id, const std::string& name, bool builtin) {
    const auto parts = read_custom_prompt(folder, index, id);
    // A prompt without usable parts stays in the list with a length of 0, so it can still be seen,
    // renamed or deleted.
    const auto text = parts ? std::optional<std::string>(parts_text(*parts)) : std::nullopt;
    PromptListEntry entry{id, name, text ? utf8_length(*text) : 0, builtin, false, id == default_id};
    // Compares with the built-in text exactly, not trimmed. For the person's own prompts the flag
    // stays false, as they have no original to differ from.
    if (builtin) entry.edited = text && text != builtin_prompt_text(id);
    entries.push_back(std::move(entry));
  };
  for (const Recipe& recipe : builtin_recipes()) add(recipe.id, recipe.name, true);
  for (const Custom& custom : index.prompts) add(custom.id, custom.name, false);
  return entries;
}

fs::path open_system_prompts(const fs::path& folder) {
  std::scoped_lock lock(folder_lock());
  // The older file lies next to the prompts folder, not in it, hence the parent path.
  const fs::path system = folder.parent_path() / "system.md";
  const auto text = read_text(system);
  if (!text) return folder;
  const auto original = builtin_prompt_text("original");
  // A blank file or one that matches the "original" prompt apart from surrounding space holds
  // nothing of the person's own, so it is renamed without adding a prompt.
  if (!utf8_is_blank(*text) && trimmed(*text) != trimmed(original.value_or(""))) {
    auto id = add_custom_prompt(folder, "My prompt");
    if (!id) return folder;
    if (!write_custom_prompt(folder, *id, parse_markdown_prompt(*text, {}))) return folder;
    if (!set_default_prompt(folder, *id)) return folder;
  }
  // Comes last: the new name marks the import as finished, while the early returns above leave
  // "system.md" to be found by the next call.
  move_migrated(system);
  return folder;
}

}  // namespace doskel::core::prompts
