#include "store/files/file_rules.hpp"

#include <algorithm>
#include <cstdio>

#include "base/error.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel::store {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
};

constexpr std::string_view kUploadExtensions[] = {
    "png",  "jpg",  "jpeg", "gif", "webp", "bmp", "svg", "tif",  "tiff", "ico",
    "heic", "heif", "avif", "txt", "md",   "csv", "xls", "xlsx", "xlsm",
};

constexpr MimeEntry kCommonTypes[] = {
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"}, {"png", "image/png"},
    {"gif", "image/gif"},         {"webp", "image/webp"}, {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},     {"avif", "image/avif"}, {"pdf", "application/pdf"},
    {"txt", "text/plain"},        {"log", "text/plain"},  {"md", "text/plain"},
    {"csv", "text/csv"},          {"htm", "text/html"},   {"html", "text/html"},
    {"json", "application/json"}, {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},
    {"mp4", "video/mp4"},         {"webm", "video/webm"},
};

constexpr MimeEntry kStoredFileTypes[] = {
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"rtf", "application/rtf"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
    {"yml", "application/yaml"},
    {"yaml", "application/yaml"},
    {"ogg", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"flac", "audio/flac"},
    {"mov", "video/quicktime"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ico", "image/x-icon"},
};

template <std::size_t N>
std::optional<std::string> lookup(const MimeEntry (&table)[N], std::string_view extension) {
  for (const auto& e : table)
    if (e.extension == extension) return std::string(e.mime);
  return std::nullopt;
}

}  // namespace

std::string file_extension_lower(std::string_view name) {
  std::size_t slash = name.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last == "..") return {};
  std::size_t dot = last.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return unicode_lower_lossy(last.substr(dot + 1));
}

std::string vfile_kind(std::string_view mime, std::string_view name) {
  std::string_view top = mime.substr(0, mime.find('/'));
  if (top == "text" || top == "image" || top == "audio" || top == "video") return std::string(top);
  std::string ext = file_extension_lower(name);
  for (const char* e : {"7z", "gz", "zip", "rar", "tar"})
    if (ext == e) return "archive";
  for (const char* e :
       {"pdf", "doc", "xls", "ppt", "odt", "ods", "odp", "rtf", "docx", "xlsx", "pptx", "epub"})
    if (ext == e) return "document";
  for (const char* e : {"xml", "yml", "json", "yaml", "toml"})
    if (ext == e) return "text";
  return "other";
}

Result<void> check_entry_name(std::string_view name) {
  if (trim_unicode_space(name).empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos)
    return fail(std::string(kBadEntryNameText));
  return {};
}

std::string visible_entry_name(std::string_view name) {
  const auto hidden = [](char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  };
  const std::u32string chars = utf8_decode_lossy(name);
  if (std::ranges::none_of(chars, hidden)) return utf8_encode(chars);
  std::u32string out;
  out.reserve(chars.size());
  for (const char32_t c : chars) {
    if (!hidden(c)) {
      out += c;
    } else if (c < 0x20) {
      out += char32_t(0x2400 + c);
    } else if (c == 0x7F) {
      out += char32_t(0x2421);
    } else {
      char code[16];
      std::snprintf(code, sizeof code, "<U+%04X>", unsigned(c));
      for (const char* at = code; *at; ++at) out += char32_t(*at);
    }
  }
  return utf8_encode(out);
}

Result<void> check_upload_kind(std::string_view name) {
  std::string extension = file_extension_lower(name);
  for (auto allowed : kUploadExtensions)
    if (extension == allowed) return {};
  return fail(std::string(kUploadKindText));
}

Result<void> check_file_size(std::uint64_t size, std::uint64_t limit) {
  if (size <= limit) return {};
  return fail("File is too large (" + megabytes_text(size) + "); the limit is " + megabytes_text(limit) +
              ".");
}

std::string megabytes_text(std::uint64_t bytes) {
  // printf rounds the exact binary value to the nearest, a tie to even.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  std::string text = buf;
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + " MB";
}

std::string mime_from_extension(std::string_view name) {
  return lookup(kCommonTypes, file_extension_lower(name)).value_or("application/octet-stream");
}

std::string mime_for_name(std::string_view name) {
  if (auto mime = lookup(kStoredFileTypes, file_extension_lower(name))) return *mime;
  return mime_from_extension(name);
}

ojson vfile_json(const VFile& file, const std::map<std::int64_t, std::string>& folder_names) {
  std::string folder;
  if (file.folder_id)
    if (auto it = folder_names.find(*file.folder_id); it != folder_names.end()) folder = it->second;
  ojson json = to_json(file);
  json.erase("folder_id");
  json["folder"] = folder;
  return json;
}

}  // namespace doskel::store
