// The text of a large Word document against unzipping its document.xml
// alone, to show what reading the markup adds to decompressing it.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/documents/document_text.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A generated document is held in memory as zip bytes, and each iteration hands those bytes first
// to the text extractor and then to a bare libzip read of the same entry. Building it goes through
// a temporary file that is removed before the timing starts, so neither timed step reads from
// disk.
std::string large_docx(int paragraphs) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (int i = 0; i < paragraphs; ++i) {
    xml += "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph ";
    xml += std::to_string(i);
    // The second run opens with a space, which xml:space marks as significant, and holds an entity
    // to decode. Paragraph 7 reads "Paragraph 7 of a long report & its figures."
    xml +=
        "</w:t></w:r><w:r><w:t xml:space=\"preserve\"> of a long report &amp; its figures.</w:t></w:r></w:p>";
  }
  xml += "</w:body></w:document>";
  const fs::path path = fs::temp_directory_path() / ("doskel-bench-" + std::to_string(getpid()) + ".docx");
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // The final 0 leaves the buffer with the caller, and libzip reads it only in zip_close, so xml
  // must stay alive and unchanged until then.
  zip_file_add(archive, "word/document.xml", zip_source_buffer(archive, xml.data(), xml.size(), 0), 0);
  zip_close(archive);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  fs::remove(path);
  return bytes.str();
}

std::size_t unzip_document_xml(const std::string& docx) {
  zip_error_t error;
  zip_error_init(&error);
  // The source borrows docx without copying it; once opened, the archive owns the source and
  // releases it.
  zip_source_t* source = zip_source_buffer_create(docx.data(), docx.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_file_t* file = zip_fopen(archive, "word/document.xml", 0);
  std::string text;
  char buffer[65536];
  // The count is signed because zip_fread returns 0 at the end and -1 on failure; both end the
  // loop.
  for (zip_int64_t got; (got = zip_fread(file, buffer, sizeof buffer)) > 0;)
    text.append(buffer, std::size_t(got));
  zip_fclose(file);
  // Nothing was changed, so the archive is dropped without writing.
  zip_discard(archive);
  zip_error_fini(&error);
  return text.size();
}

void BM_DocxTextAgainstUnzipOnly(benchmark::State& state) {
  const std::string docx = large_docx(100'000);
  Clock::duration in_text{}, in_unzip{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto text = doskel::documents::extract_document_text("large.docx", docx);
    const auto t1 = Clock::now();
    auto size = unzip_document_xml(docx);
    const auto t2 = Clock::now();
    // Tested after the last clock reading, so the check adds to neither total.
    if (!text) state.SkipWithError("the document could not be read");
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(size);
    in_text += t1 - t0;
    in_unzip += t2 - t1;
  }
  // Mean per iteration: 600 ms over 3 iterations gives 200. The benchmark's own reported time
  // covers both steps together, so these counters are what separates them.
  const double text_ms = std::chrono::duration<double, std::milli>(in_text).count() / state.iterations();
  const double unzip_ms = std::chrono::duration<double, std::milli>(in_unzip).count() / state.iterations();
  state.counters["text_ms"] = text_ms;
  state.counters["unzip_ms"] = unzip_ms;
  state.counters["ratio"] = text_ms / unzip_ms;
}
BENCHMARK(BM_DocxTextAgainstUnzipOnly)->Unit(benchmark::kMillisecond);

}  // namespace
