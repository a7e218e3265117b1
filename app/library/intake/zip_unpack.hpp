// A dropped ZIP archive unpacked into the stored files: a virtual folder
// named after the archive, the archive's folders below it, every file
// through the intake. The archive stays in memory; nothing of it touches the
// disk. Entries are read one at a time and never past the limit plus one
// byte, whatever sizes the archive declares. Blocking (the store, pictures):
// run on the blocking pool. Entries are inflated on a thread of its own,
// a bounded way ahead of the files being stored; the store and the
// progress are only called on the caller's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/library/intake/import_report.hpp"
#include "base/error.hpp"

namespace doskel::app {

inline constexpr std::string_view kNotAZipText = "This is not a zip file, or it is damaged.";
inline constexpr std::string_view kZipTooMuchText = "The zip unpacks to too much.";
// One entry that cannot be unpacked, whatever the reader found wrong with it.
inline constexpr std::string_view kZipEntryDamagedText =
    "This file is damaged in the zip and could not be unpacked.";
// Ends the name of a drop's folder while files go into it, so that a drop
// the program's end cut short leaves a folder that says so; the Files card
// shows it in the person's language.
inline constexpr std::string_view kIncompleteDropSuffix = " (incomplete)";
// Refusals of the whole archive, before anything of it is stored.
inline constexpr std::string_view kZipTooDeepText = "The zip's folders are nested more than 64 deep.";
inline constexpr std::string_view kZipTooManyFoldersText = "The zip holds more than 5,000 folders.";
inline constexpr std::string_view kZipSharedDataText =
    "The zip is damaged: some of its entries share the same data.";

// The folder an archive unpacks into, from its dropped name (already
// decoded): the last path part's stem, trimmed, with visible stand-ins;
// "Unzipped" when that is empty.
std::string zip_folder_name(std::string_view dropped_name);

// The report, or the error that ended the unpacking (an unreadable archive,
// a folder the store would not make); files stored before such an error
// stay stored. An archive that nests its folders more than 64 deep, holds
// more than 5,000 folders (folder entries and the folders its files' paths
// imply alike) or has entries sharing their data is refused whole before
// anything is made. Names are stored as `visible_entry_name` shows them.
Result<ImportReport> unzip_into_folder(store::Store& store, std::optional<std::int64_t> target,
                                       const std::string& folder_name, std::string_view archive,
                                       const ImportLimits& limits, const ImportProgress& progress = {});

}  // namespace doskel::app
