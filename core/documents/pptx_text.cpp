/*
 * Collects the text of a presentation's slides and their notes. The presentation part gives the
 * slide ids in order and its relationships turn them into paths; if that yields no slides, the
 * archive's numbered slide entries are used instead. Each slide is converted by xml_to_text, and
 * its own relationships then lead to its notes. Slides or notes absent from the archive are passed
 * over, but one that cannot be read or parsed fails the whole extraction.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "base/text/utf8.hpp"
#include "core/documents/document_parts.hpp"
#include "core/documents/office_archive.hpp"
#include "core/documents/xml_events.hpp"

namespace doskel::documents {
namespace {

using Relationships = std::vector<std::pair<std::string, std::string>>;

// The pointer refers into `attributes` and is valid only as long as they are. Names are compared
// whole, prefix included, unlike the element names, which callers reduce with local_name first.
const std::string* attribute(const XmlAttributes& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Slide paths in the order the presentation lists them.
std::vector<std::string> listed_slides(std::string_view presentation, const Relationships& relationships) {
  std::vector<std::string> slides;
  auto on_element = [&](std::string_view name, const XmlAttributes& attributes) {
    if (local_name(name) != "sldId") return;
    const std::string* id = attribute(attributes, "r:id");
    if (!id) return;
    const auto found = std::find_if(relationships.begin(), relationships.end(),
                                    [&](const auto& relationship) { return relationship.first == *id; });
    // An id without a matching relationship adds nothing, so the slides after it move up by one in
    // the list and in the headings.
    if (found != relationships.end()) slides.push_back(resolve_part_path("ppt", found->second));
  };
  walk_xml(presentation, XmlHandlers{on_element, nullptr, on_element, nullptr});
  return slides;
}

// ppt/slides/slide<N>.xml entries by N, then by name, for a presentation
// that does not list its slides.
std::vector<std::string> list_numbered_slides(const OfficeArchive& archive) {
  constexpr std::string_view kPrefix = "ppt/slides/slide", kSuffix = ".xml";
  std::vector<std::pair<std::uint32_t, std::string>> numbered;
  for (auto& name : archive.entry_names()) {
    std::string_view rest = name;
    // Requiring more than the two lengths together leaves at least one character for the number
    // and keeps the subtraction below from wrapping around.
    if (rest.size() <= kPrefix.size() + kSuffix.size() || !rest.starts_with(kPrefix) ||
        !rest.ends_with(kSuffix)) {
      continue;
    }
    rest = rest.substr(kPrefix.size(), rest.size() - kPrefix.size() - kSuffix.size());
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // A number too large for 32 bits, such as 4294967296, makes from_chars report an error, and
    // the entry is skipped.
    if (ec != std::errc{} || end != rest.data() + rest.size()) continue;
    // The name is moved only now because `rest` is a view into it.
    numbered.emplace_back(number, std::move(name));
  }
  // Comparing numbers puts slide2.xml before slide10.xml, which plain name order would reverse.
  // The name decides only between equal numbers, as with slide01.xml and slide1.xml.
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> slides;
  for (auto& [number, name] : numbered) slides.push_back(std::move(name));
  return slides;
}

// The first target with "notesSlide" anywhere in it wins. The pointer refers into `relationships`,
// which must outlive its use.
const std::string* find_notes_target(const Relationships& relationships) {
  for (const auto& [id, target] : relationships) {
    if (target.find("notesSlide") != std::string::npos) return &target;
  }
  return nullptr;
}

}  // namespace

Relationships read_relationships(std::string_view xml) {
  Relationships pairs;
  auto on_element = [&](std::string_view name, const XmlAttributes& attributes) {
    if (local_name(name) != "Relationship") return;
    const std::string* id = attribute(attributes, "Id");
    const std::string* target = attribute(attributes, "Target");
    // An element lacking either attribute is dropped, so both halves of a pair were present in the
    // markup.
    if (id && target) pairs.emplace_back(*id, *target);
  };
  walk_xml(xml, XmlHandlers{on_element, nullptr, on_element, nullptr});
  return pairs;
}

std::string resolve_part_path(std::string_view folder, std::string_view target) {
  // A leading slash means the path counts from the archive's root: the folder is ignored and the
  // rest is returned without resolving dots.
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::vector<std::string_view> segments;
  auto take = [&](std::string_view path, bool navigate) {
    std::size_t start = 0;
    while (start <= path.size()) {
      const auto slash = path.find('/', start);
      const auto piece =
          path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (!piece.empty() && !(navigate && piece == ".")) {
        if (navigate && piece == "..") {
          // With nothing left to remove, ".." has no effect, so the path stays within the
          // archive's root.
          if (!segments.empty()) segments.pop_back();
        } else {
          segments.push_back(piece);
        }
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  };
  // Only the target is navigated; dots in the folder count as ordinary names. Folder "ppt/slides"
  // with target "../notesSlides/notesSlide1.xml" drops "slides" and gives
  // "ppt/notesSlides/notesSlide1.xml".
  take(folder, false);
  take(target, true);
  std::string joined;
  for (const auto piece : segments) {
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  return joined;
}

DocumentText extract_pptx_text(std::string_view bytes) {
  const auto archive = OfficeArchive::open(bytes);
  if (!archive) return std::unexpected(DocumentTextError::Unreadable);
  const auto presentation = archive->entry_text("ppt/presentation.xml", kMaxEntryBytes);
  const auto relationships = archive->entry_text("ppt/_rels/presentation.xml.rels", kMaxEntryBytes);
  // Only parts that cannot be read stop here. Either may be absent, which leaves the list empty
  // and leads to the numbered entries.
  if (!presentation || !relationships) return std::unexpected(DocumentTextError::Unreadable);
  std::vector<std::string> slides;
  if (*presentation && *relationships)
    slides = listed_slides(**presentation, read_relationships(**relationships));
  if (slides.empty()) slides = list_numbered_slides(*archive);

  std::string out;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    const std::string& path = slides[i];
    const auto slide = archive->entry_text(path, kMaxEntryBytes);
    if (!slide) return std::unexpected(slide.error());
    // The heading uses the position in the list, so a missing slide leaves a gap: without the
    // second of three, the headings read 1 and 3.
    if (!*slide) continue;
    out += "\n\n--- Slide " + std::to_string(i + 1) + " ---\n";
    const auto text = xml_to_text(**slide, PPTX_TEXT_RULES);
    if (!text) return text;
    out += *text;

    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // A part's relationships sit in a "_rels" folder beside it: "ppt/slides/slide1.xml" has
    // "ppt/slides/_rels/slide1.xml.rels".
    const auto slide_rels = archive->entry_text(folder + "/_rels/" + file + ".rels", kMaxEntryBytes);
    if (!slide_rels) return std::unexpected(slide_rels.error());
    if (!*slide_rels) continue;
    const Relationships slide_relationships = read_relationships(**slide_rels);
    const std::string* notes_target = find_notes_target(slide_relationships);
    if (!notes_target) continue;
    // The notes target is relative to the slide's own folder, not to "ppt" as the slide targets
    // are.
    const auto notes = archive->entry_text(resolve_part_path(folder, *notes_target), kMaxEntryBytes);
    if (!notes) return std::unexpected(notes.error());
    if (!*notes) continue;
    const auto notes_text = xml_to_text(**notes, PPTX_TEXT_RULES);
    if (!notes_text) return notes_text;
    // Blank notes get no heading, while a slide without text keeps its own.
    if (!utf8_is_blank(*notes_text)) out += "\nNotes:\n" + *notes_text;
  }
  return out;
}

}  // namespace doskel::documents
