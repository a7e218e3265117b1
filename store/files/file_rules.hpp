// What a stored file or folder may be called, which files may be added, the
// MIME type a file gets from its name, sizes as the person reads them, and a
// stored file as the front end and tools show it. No state, no database.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "store/store/records/files.hpp"

namespace doskel::store {

inline constexpr std::string_view kBadEntryNameText =
    "A name cannot be empty, `.` or `..`, or contain `/` or `\\`.";
inline constexpr std::string_view kUploadKindText =
    "Only images, text (txt, md, csv) and Excel files can be added.";

// Refuses a name that is blank, "." or "..", or holds "/" or "\". Names are
// taken as given, never trimmed.
Result<void> check_entry_name(std::string_view name);
// A name from outside (an archive entry, a file of the computer, a page's
// save) as it is stored: line breaks and other control characters, the
// line and paragraph separators and the bidirectional embeddings,
// overrides, isolates and marks become visible stand-ins, so that no
// stored name can hide or reorder what follows it; broken UTF-8 becomes
// U+FFFD. A control below U+0020 becomes its control picture (U+2400 on),
// DEL becomes U+2421, any other "<U+XXXX>", as the approval cards show
// them. Everything else is kept as it is.
std::string visible_entry_name(std::string_view name);
// Pictures, plain text (txt, md, csv) and spreadsheets, by extension.
Result<void> check_upload_kind(std::string_view name);
// Refuses a size above the limit (equal passes).
Result<void> check_file_size(std::uint64_t size, std::uint64_t limit);
// A byte count in megabytes with one decimal, "25 MB", "1.5 MB".
std::string megabytes_text(std::uint64_t bytes);

// The lower-cased extension of a name's last path component ("" for none).
std::string file_extension_lower(std::string_view name);
// A stored file's class from its MIME type and name: "image", "audio",
// "video", "text", "archive", "document" or "other".
std::string vfile_kind(std::string_view mime, std::string_view name);

// The MIME type of the common kinds of file by their extension;
// "application/octet-stream" for any other and for a name without one.
std::string mime_from_extension(std::string_view name);
// mime_from_extension, first extended by office, archive, audio and picture
// types that stored files often have.
std::string mime_for_name(std::string_view name);

// The file as JSON with its folder's name (from `folder_names`, else "")
// under "folder" in place of its folder id.
ojson vfile_json(const VFile& file, const std::map<std::int64_t, std::string>& folder_names);

}  // namespace doskel::store
