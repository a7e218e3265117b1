// Store operations of the local library that are not built yet. Each
// refuses with "not available" (the quiet ones report it and answer their
// empty value). An operation moves out of this file into its area's file
// when it is built.
#include "base/diagnostics.hpp"
#include "sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

// Carries just the error, without a value type, so the same call can be returned from operations
// whose results differ, from void to lists.
std::unexpected<StoreError> not_available() { return store_fail("not available"); }

// For an operation whose return type has no place for an error; the log line is then the one trace
// of the refusal.
void report_quiet(const char* name) { log_line(std::string(name) + " failed: not available"); }

}  // namespace

// Parameters are left unnamed throughout because nothing reads them. No id is made up here: a
// caller gets the error and must not go on as if a request had been stored.
StoreResult<std::int64_t> SqliteStore::log_prompt(const std::string&) { return not_available(); }

StoreResult<void> SqliteStore::link_prompt(std::int64_t, std::int64_t, bool) { return not_available(); }

StoreResult<std::int64_t> SqliteStore::insert_app(const std::string&, const std::string&, const std::string&,
                                                  const std::string&, const std::string&,
                                                  const std::string&) {
  return not_available();
}

StoreResult<void> SqliteStore::set_prompt(std::int64_t, const std::string&, const std::string&) {
  return not_available();
}

StoreResult<bool> SqliteStore::set_app_title(std::int64_t, const std::string&) { return not_available(); }

StoreResult<bool> SqliteStore::set_app_completed(std::int64_t, bool) { return not_available(); }

// Refuses instead of answering false, which a caller would take for a real "not completed".
StoreResult<bool> SqliteStore::app_completed(std::int64_t) { return not_available(); }

StoreResult<void> SqliteStore::update_app(std::int64_t, const std::string&, const std::string&,
                                          const std::string&, const std::string&) {
  return not_available();
}

// The result has three outcomes to keep apart: an error, an empty optional, and a bool. The
// refusal uses the error, so it can't be mistaken for either of the other two.
StoreResult<std::optional<bool>> SqliteStore::edit_app(std::int64_t, const std::string&, const std::string&,
                                                       const std::optional<std::string>&) {
  return not_available();
}

StoreResult<std::optional<AppSource>> SqliteStore::app_source(std::int64_t, std::optional<std::int64_t>) {
  return not_available();
}

// Returns a plain optional, so it can't pass on the refusal. A caller sees the same empty value
// whatever ids it gives, and only the log shows that no lookup took place.
std::optional<std::int64_t> SqliteStore::version_row(std::int64_t, std::int64_t) {
  report_quiet("version_row");
  return std::nullopt;
}

StoreResult<std::optional<VersionList>> SqliteStore::versions(std::int64_t) { return not_available(); }

StoreResult<std::optional<VersionDiff>> SqliteStore::version_diff(std::int64_t, std::int64_t) {
  return not_available();
}

// An error, not an empty optional: the caller learns that the step was not tried, and no version
// is changed.
StoreResult<std::optional<std::int64_t>> SqliteStore::restore_version(std::int64_t, std::int64_t) {
  return not_available();
}

StoreResult<std::optional<std::int64_t>> SqliteStore::step_version(std::int64_t, std::int64_t) {
  return not_available();
}

StoreResult<void> SqliteStore::touch(std::int64_t) { return not_available(); }

StoreResult<std::optional<CachedApp>> SqliteStore::get(std::int64_t) { return not_available(); }

// Nothing is searched, so the answer must not be read as "no app has this page"; that would be an
// empty optional inside a successful result.
StoreResult<std::optional<std::int64_t>> SqliteStore::find_by_html(const std::string&) {
  return not_available();
}

StoreResult<std::optional<AppMeta>> SqliteStore::meta(std::int64_t) { return not_available(); }

StoreResult<bool> SqliteStore::set_app_public(std::int64_t, bool) { return not_available(); }

StoreResult<bool> SqliteStore::app_public(std::int64_t) { return not_available(); }

// Fails instead of giving an empty list, which would look like a library without categories.
StoreResult<std::vector<std::string>> SqliteStore::categories() { return not_available(); }

StoreResult<bool> SqliteStore::set_app_category(std::int64_t, const std::string&) { return not_available(); }

StoreResult<bool> SqliteStore::set_app_design_system(std::int64_t, const std::optional<std::string>&) {
  return not_available();
}

StoreResult<bool> SqliteStore::set_app_citations(std::int64_t, const std::string&) { return not_available(); }

StoreResult<std::optional<std::string>> SqliteStore::app_citations(std::int64_t) { return not_available(); }

StoreResult<bool> SqliteStore::set_app_anon_readable(std::int64_t, bool) { return not_available(); }

// A caller that decides about access has to handle the error case, as no yes or no is given here.
StoreResult<bool> SqliteStore::app_anon_readable(std::int64_t) { return not_available(); }

StoreResult<bool> SqliteStore::set_app_prompts_public(std::int64_t, bool) { return not_available(); }

StoreResult<bool> SqliteStore::app_prompts_public(std::int64_t) { return not_available(); }

StoreResult<bool> SqliteStore::set_app_description(std::int64_t, const std::string&) {
  return not_available();
}

StoreResult<std::optional<std::string>> SqliteStore::app_description(std::int64_t) { return not_available(); }

StoreResult<bool> SqliteStore::set_app_thumb(std::int64_t, const std::optional<std::string>&) {
  return not_available();
}

StoreResult<std::optional<std::string>> SqliteStore::app_thumb(std::int64_t) { return not_available(); }

// The error replaces the whole list, so there is no partial result to use.
StoreResult<std::vector<std::pair<std::int64_t, std::string>>> SqliteStore::app_thumbs() {
  return not_available();
}

StoreResult<std::vector<std::pair<std::int64_t, std::string>>> SqliteStore::app_thumb_revs() {
  return not_available();
}

StoreResult<void> SqliteStore::set_windows(std::int64_t, const Windows&) { return not_available(); }

// Nothing is deleted before the refusal, so a caller may leave its own view of the app unchanged.
StoreResult<std::optional<DeleteOutcome>> SqliteStore::delete_current(std::int64_t) {
  return not_available();
}

StoreResult<std::optional<std::string>> SqliteStore::restore_deleted(std::int64_t,
                                                                     std::optional<std::int64_t>) {
  return not_available();
}

StoreResult<std::vector<DeletedItem>> SqliteStore::deleted_items() { return not_available(); }

StoreResult<bool> SqliteStore::purge(std::int64_t, std::optional<std::int64_t>) { return not_available(); }

// Reports an error and not a count of 0, which would mean that a purge ran and found nothing to
// remove.
StoreResult<std::uint64_t> SqliteStore::purge_all() { return not_available(); }

StoreResult<bool> SqliteStore::delete_app(std::int64_t) { return not_available(); }

}  // namespace doskel::store
