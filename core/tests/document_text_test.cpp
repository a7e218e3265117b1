/*
 * Checks how the text of a document is extracted from its bytes, with the file name's extension
 * choosing the reader. Small builders make real inputs in memory: ZIP archives through libzip for
 * the office formats and PDFs through cairo. Most tests go through `extract_document_text` and
 * compare either the exact text or the error kind; a few call the parts beneath it, to see markup
 * rules, size limits and path handling without the final tidying. One test depends on running
 * before any other PDF is read in the same process.
 */
#include "core/documents/document_text.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "core/documents/document_parts.hpp"
#include "temp_dir.hpp"

namespace doskel::documents {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A real ZIP archive holding `entries`, as office programs write them.
std::string zip_of(const Entries& entries) {
  // libzip writes the archive to a named file here, so the bytes go through a temporary folder and
  // are read back.
  doskel::testing::TempDir dir;
  const auto path = (dir / "a.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, body] : entries) {
    // The last argument 0 leaves the data with the caller, and libzip does not copy it. The
    // strings in `entries` must therefore stay alive until `zip_close`.
    zip_source_t* source = zip_source_buffer(archive, body.data(), body.size(), 0);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  // The entries are read and the archive is written only here, so the file can't be opened for
  // reading any earlier.
  zip_close(archive);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string word_document(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         std::string(body) + "</w:body></w:document>";
}

// Adds a slide number field holding 99 after the text. No expected result contains 99, so every
// test using this also checks that fields are left out.
std::string slide(std::string_view text) {
  return "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:txBody><a:p><a:r><a:t>" + std::string(text) +
         "</a:t></a:r><a:fld type=\"slidenum\"><a:t>99</a:t></a:fld></a:p></p:txBody></p:sld>";
}

// Gives a bare error the same type as a result, so that tables and comparisons can hold either.
DocumentText error(DocumentTextError e) { return std::unexpected(e); }

TEST(DocumentText, PlainTextDecodingAndItsLimits) {
  // Sets 81 control characters among 8192, just under one percent (0.989). The extra one below
  // makes 82, just over it (1.001), and turns the text into `NotText`.
  std::string controls(8192, 'a');
  for (int i = 0; i < 81; ++i) controls[i * 100] = '\x01';
  std::string too_many = controls;
  too_many[8191] = '\x02';
  struct Case {
    std::string name, bytes;
    DocumentText expected;
  };
  // A byte order mark settles the encoding, and control characters are then kept even in a very
  // short text. Without one, a zero byte means `NotText`. A lone UTF-16 surrogate becomes U+FFFD,
  // while a complete pair becomes one character. Bytes that aren't UTF-8 are read as Latin text,
  // as in `caf\xE9`, but a sequence cut off at the very end only costs a U+FFFD. Blank lines stay
  // as they are, unlike in office documents. Only the last extension counts, and an unknown one is
  // read as plain text.
  const Case cases[] = {
      {"a.txt", "", error(DocumentTextError::Empty)},
      {"a.txt", " \n \n", error(DocumentTextError::Empty)},
      {"a.txt", "one\n\n\n\ntwo", "one\n\n\n\ntwo"},
      {"bom.txt", "\xEF\xBB\xBFok\xFF\x01\x02", "ok\xEF\xBF\xBD\x01\x02"},
      {"le.txt", std::string("\xFF\xFEh\0i\0\x3D\xD8", 8), "hi\xEF\xBF\xBD"},
      {"be.txt", std::string("\xFE\xFF\0h\xD8\x3D\xDE\x00", 8), "h\xF0\x9F\x98\x80"},
      {"a.txt", std::string("a\0b", 3), error(DocumentTextError::NotText)},
      {"a.txt",
       "\x01"
       "a",
       error(DocumentTextError::NotText)},
      {"many.txt", controls, controls},
      {"more.txt", too_many, error(DocumentTextError::NotText)},
      {"latin.txt", "caf\xE9", "caf\xC3\xA9"},
      {"cut.txt", "d\xC3\xA9j\xC3", "d\xC3\xA9j\xEF\xBF\xBD"},
      {"notes", "plain", "plain"},
      {"report.docx.txt", "not a zip", "not a zip"},
      {"deck.ppsm", zip_of({{"a", "b"}}), error(DocumentTextError::NotText)},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_document_text(c.name, c.bytes), c.expected) << c.name;
}

TEST(DocumentText, SizeLimitIsCheckedBeforeAnyWork) {
  const std::string largest(kMaxDocumentBytes, 'a');
  EXPECT_EQ(extract_document_text("a.txt", largest).value().size(), kMaxDocumentBytes);
  // These bytes are no ZIP archive and would otherwise give `Unreadable`, so `TooLarge` shows that
  // the size is checked first. Exactly the limit is still accepted above.
  EXPECT_EQ(extract_document_text("a.docx", largest + "a"), error(DocumentTextError::TooLarge));
}

TEST(DocumentText, WordDocuments) {
  // The `w:tab` inside `w:tabs` defines a tab stop and must give no character; the one inside the
  // run is a real tab. The two empty paragraphs shrink to one blank line. Paragraphs within a cell
  // are joined by a space and cells by a tab.
  const std::string table = word_document(
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:t>Title</w:t></w:r></w:p>"
      "<w:p/><w:p/><w:p><w:r><w:t xml:space=\"preserve\">x &amp; &#233;</w:t><w:tab/><w:t>y</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr></w:tbl>");
  EXPECT_EQ(extract_document_text("Report.DOCX", zip_of({{"word/document.xml", table}})),
            "Title\n\nx & \xC3\xA9\ty\na b\tc");

  // Four separate failures with one answer: no archive, no main part, tags that don't match, and
  // bytes that aren't UTF-8.
  struct Case {
    std::string name, bytes;
  };
  const Case unreadable[] = {
      {"a.docx", "plain text"},
      {"a.docx", zip_of({{"word/other.xml", word_document("")}})},
      {"a.docx", zip_of({{"word/document.xml", "<w:p><w:t>a</w:p>"}})},
      {"a.docx", zip_of({{"word/document.xml", "<w:t>\xFF</w:t>"}})},
  };
  for (const auto& c : unreadable)
    EXPECT_EQ(extract_document_text(c.name, c.bytes), error(DocumentTextError::Unreadable));
}

TEST(DocumentText, CellParagraphsJoinWithASpaceAndEndInATab) {
  // This is the text before tidying, so the tab that ends the cell is still there. In the Word
  // test above, the tab after the last cell `c` has been removed as trailing space.
  EXPECT_EQ(xml_to_text("<w:tc><w:p><w:t>a</w:t></w:p><w:p><w:t>b</w:t></w:p></w:tc>", DOCX_TEXT_RULES),
            "a b\t");
}

TEST(DocumentText, OpenDocumentSpacesAndSkippedParts) {
  // `text:s` stands for as many spaces as `text:c` says; a missing or non-numeric count means one.
  // Deleted text kept under tracked changes and comments must not appear in the result.
  const std::string content =
      "<office:document-content xmlns:office=\"o\" xmlns:text=\"t\"><office:body><office:text>"
      "<text:tracked-changes><text:p>deleted</text:p></text:tracked-changes>"
      "<text:h>Head</text:h><text:p>a<text:s text:c=\"3\"/>b<text:s/>c<text:s text:c=\"x\"/>d"
      "<office:annotation><text:p>comment</text:p></office:annotation><text:line-break/>e</text:p>"
      "</office:text></office:body></office:document-content>";
  EXPECT_EQ(extract_document_text("a.odt", zip_of({{"content.xml", content}})), "Head\na   b c d\ne");
}

TEST(DocumentText, EntityDeclarationsAreNeverExpanded) {
  doskel::testing::TempDir dir;
  // The file really exists, so an expanded reference would bring its content into the text instead
  // of merely failing to find it.
  std::ofstream(dir / "secret.txt") << "TOP-SECRET";
  const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file://" +
                               (dir / "secret.txt").string() + "\">]><w:d><w:t>a&x;b</w:t></w:d>";
  const std::string internal = "<!DOCTYPE d [<!ENTITY y \"boom\">]><w:d><w:t>&y;</w:t></w:d>";
  // An external and an internal declaration end alike: the document is refused as a whole, rather
  // than read with the reference left out.
  for (const auto& xml : {external, internal}) {
    const auto text = extract_document_text("a.docx", zip_of({{"word/document.xml", xml}}));
    EXPECT_EQ(text, error(DocumentTextError::Unreadable)) << xml;
  }
}

TEST(DocumentText, EntriesAreReadOnlyUpToTheLimit) {
  const std::string xml = word_document("<w:p><w:r><w:t>" + std::string(4096, 'a') + "</w:t></w:r></w:p>");
  const std::string docx = zip_of({{"word/document.xml", xml}});
  // Cut short, the markup no longer closes.
  EXPECT_EQ(extract_office_xml_text(docx, "word/document.xml", DOCX_TEXT_RULES, 1024),
            error(DocumentTextError::Unreadable));
  // A limit equal to the entry's size is enough; only longer entries are cut.
  EXPECT_TRUE(extract_office_xml_text(docx, "word/document.xml", DOCX_TEXT_RULES, xml.size()).has_value());
}

TEST(DocumentText, PresentationSlidesFollowTheListThenTheirNumbers) {
  // The list names slides 3, 9 and 1 in that order, by relationship id. Headings count list
  // positions, so `three` becomes slide 1 and `one` slide 3.
  const std::string presentation =
      "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"1\" r:id=\"rId3\"/>"
      "<p:sldId id=\"2\" r:id=\"rId9\"/><p:sldId id=\"3\" r:id=\"rId1\"/></p:sldIdLst></p:presentation>";
  // Targets come in both forms: relative to `ppt`, and starting with a slash from the root of the
  // archive.
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Target=\"slides/slide1.xml\"/>"
      "<Relationship Id=\"rId3\" Target=\"/ppt/slides/slide3.xml\"/>"
      "<Relationship Id=\"rId9\" Target=\"slides/slide9.xml\"/></Relationships>";
  const std::string notes_rels =
      "<Relationships><Relationship Id=\"n\" Target=\"../notesSlides/notesSlide1.xml\"/></Relationships>";
  // Notes that hold nothing but the slide number are empty once the field is dropped, so no
  // `Notes:` heading is expected.
  const std::string number_only_notes =
      "<p:notes xmlns:p=\"p\" xmlns:a=\"a\"><a:p><a:fld><a:t>3</a:t></a:fld></a:p></p:notes>";
  const std::string listed = zip_of({{"ppt/presentation.xml", presentation},
                                     {"ppt/_rels/presentation.xml.rels", rels},
                                     {"ppt/slides/slide1.xml", slide("one")},
                                     {"ppt/slides/slide3.xml", slide("three")},
                                     {"ppt/slides/_rels/slide1.xml.rels", notes_rels},
                                     {"ppt/notesSlides/notesSlide1.xml", slide("said")},
                                     {"ppt/slides/_rels/slide3.xml.rels", notes_rels}});
  // Slide 9 is listed but missing: it is passed over and keeps its number.
  EXPECT_EQ(extract_document_text("deck.pptx", listed),
            "--- Slide 1 ---\nthree\n\nNotes:\nsaid\n\n--- Slide 3 ---\none\n\nNotes:\nsaid");

  // Without a presentation part the slides are taken by file name and sorted by number: 2 comes
  // before 10, where sorting as text would reverse them. Headings then count from 1 and don't
  // repeat the file numbers. A name without a number is no slide.
  const std::string unlisted = zip_of({{"ppt/slides/slide10.xml", slide("ten")},
                                       {"ppt/slides/slide2.xml", slide("two")},
                                       {"ppt/slides/slideX.xml", slide("not a slide")},
                                       {"ppt/slides/_rels/slide2.xml.rels", notes_rels},
                                       {"ppt/notesSlides/notesSlide1.xml", number_only_notes}});
  EXPECT_EQ(extract_document_text("deck.pptx", unlisted), "--- Slide 1 ---\ntwo\n\n--- Slide 2 ---\nten");
  // An archive without slides is `Empty`, whereas a Word archive without its main part is
  // `Unreadable`.
  EXPECT_EQ(extract_document_text("deck.pptx", zip_of({{"a", "b"}})), error(DocumentTextError::Empty));
}

TEST(DocumentText, PartPathsResolveAgainstTheirFolder) {
  EXPECT_EQ(resolve_part_path("ppt/slides", "../notesSlides/notesSlide1.xml"),
            "ppt/notesSlides/notesSlide1.xml");
  EXPECT_EQ(resolve_part_path("ppt", "/ppt/slides/slide1.xml"), "ppt/slides/slide1.xml");
  // Empty and `.` segments are skipped. The first `..` removes `slides`, the second `ppt`, and the
  // third has nothing left to remove and is ignored, so a path can't climb above the archive's
  // root.
  EXPECT_EQ(resolve_part_path("ppt", "./slides//../../../x.xml"), "x.xml");
}

// cairo calls this once per piece of output, with `closure` pointing at the string; a status other
// than success would stop the writing.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string one_line_pdf(const char* line) {
  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &pdf, 300, 200);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14);
  cairo_move_to(cr, 20, 50);
  cairo_show_text(cr, line);
  cairo_destroy(cr);
  // Finishing makes cairo write out the rest of the PDF through `append_bytes`, so it must happen
  // before `pdf` is returned and while the string still exists.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pdf;
}

// Looks through the process's own memory map, which Linux lists with the path of each mapped
// library. Part of a file name is enough to match.
bool mapped(std::string_view name) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(name) != std::string::npos;
}

// Poppler and the libraries it brings are mapped on the first PDF, not at
// the start of every program that links the documents code.
TEST(DocumentText, PdfReaderIsMappedOnTheFirstPdfOnly) {
  // Holds only if no PDF was read earlier in this process, so tests that read one belong after
  // this test.
  ASSERT_FALSE(mapped("libpoppler"));
  ASSERT_FALSE(mapped("libdoskel-pdf"));
  const auto text = extract_document_text("a.pdf", one_line_pdf("Loaded late"));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Loaded late"), std::string::npos) << *text;
  EXPECT_TRUE(mapped("libdoskel-pdf"));
  EXPECT_TRUE(mapped("libpoppler"));
}

TEST(DocumentText, PdfPagesYieldTheirText) {
  const std::string pdf = one_line_pdf("Quarterly figures");
  const auto text = extract_document_text("scan.PDF", pdf);
  ASSERT_TRUE(text.has_value());
  // Looks for the line within the result and doesn't compare the whole, so spacing added by the
  // PDF reader doesn't matter.
  EXPECT_NE(text->find("Quarterly figures"), std::string::npos) << *text;
  // A correct header alone is not enough; the broken body gives an error and not an empty text.
  EXPECT_EQ(extract_document_text("a.pdf", "%PDF-1.4 broken"), error(DocumentTextError::Unreadable));
}

TEST(DocumentText, TidyingDropsTrailingSpaceAndCollapsesBlankRuns) {
  // Leading blank lines go, but the indentation of `a` stays. The three lines between `b` and the
  // last word hold a space, nothing and a no-break space; all count as blank and become one. The
  // carriage return and the wide space U+3000 are removed as trailing space.
  EXPECT_EQ(tidy_document_text("\n\n  a \t\r\nb\n \n\n\u00a0\ncaf\u00e9 \u3000\n\n"), "  a\nb\n\ncaf\u00e9");
}

}  // namespace
}  // namespace doskel::documents
