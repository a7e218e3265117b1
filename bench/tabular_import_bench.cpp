// Reading tabular files into tables against the bare work beneath them: a
// 20 MB CSV of 200,000 rows against one libcsv pass over the same bytes with
// empty callbacks (the goal is within three times), and the same rows as an
// xlsx against inflating its sheet with libzip alone.
#include <benchmark/benchmark.h>
#include <csv.h>
#include <zip.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/tabular/tabular_import.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 200'000;

struct Record {
  std::string name, city, note;
  long long id, amount;
  double price;
};

std::vector<Record> records() {
  std::mt19937 random(11);
  const char* cities[] = {"Amsterdam", "Berlin", "Lisbon", "Madrid", "Paris", "Quebec"};
  std::vector<Record> out;
  out.reserve(kRows);
  for (int i = 0; i < kRows; ++i)
    out.push_back({"customer " + std::to_string(random() % 100'000), cities[random() % 6],
                   "order note " + std::to_string(random()) + " with some more words to read", i,
                   static_cast<long long>(random() % 10'000), double(random() % 100'000) / 100.0});
  return out;
}

std::string csv_of(const std::vector<Record>& rows) {
  std::string csv = "id,name,city,amount,price,note\n";
  for (const auto& r : rows)
    csv += std::to_string(r.id) + "," + r.name + "," + r.city + "," + std::to_string(r.amount) + "," +
           std::to_string(r.price) + ",\"" + r.note + "\"\n";
  return csv;
}

std::string inline_string(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

std::string number(const std::string& ref, const std::string& value) {
  return "<c r=\"" + ref + "\"><v>" + value + "</v></c>";
}

std::string sheet_of(const std::vector<Record>& rows) {
  std::string xml =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\">" +
      inline_string("A1", "id") + inline_string("B1", "name") + inline_string("C1", "city") +
      inline_string("D1", "amount") + inline_string("E1", "price") + inline_string("F1", "note") + "</row>";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string n = std::to_string(i + 2);
    const auto& r = rows[i];
    xml += "<row r=\"" + n + "\">" + number("A" + n, std::to_string(r.id)) + inline_string("B" + n, r.name) +
           inline_string("C" + n, r.city) + number("D" + n, std::to_string(r.amount)) +
           number("E" + n, std::to_string(r.price)) + inline_string("F" + n, r.note) + "</row>";
  }
  return xml + "</sheetData></worksheet>";
}

std::string xlsx_of(const std::string& sheet) {
  const std::string workbook =
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
      "<sheet name=\"Orders\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/></Relationships>";
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  const std::pair<const char*, const std::string*> parts[] = {{"xl/workbook.xml", &workbook},
                                                              {"xl/_rels/workbook.xml.rels", &rels},
                                                              {"xl/worksheets/sheet1.xml", &sheet}};
  for (const auto& [name, body] : parts)
    zip_file_add(archive, name, zip_source_buffer(archive, body->data(), body->size(), 0), 0);
  zip_close(archive);
  zip_stat_t stat;
  zip_source_stat(target, &stat);
  std::string bytes(stat.size, '\0');
  zip_source_open(target);
  zip_source_read(target, bytes.data(), bytes.size());
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return bytes;
}

void count_field(void*, std::size_t, void* data) { ++*static_cast<std::size_t*>(data); }
void count_record(int, void*) {}

std::size_t bare_csv_pass(const std::string& csv) {
  csv_parser parser;
  csv_init(&parser, 0);
  std::size_t fields = 0;
  csv_parse(&parser, csv.data(), csv.size(), count_field, count_record, &fields);
  csv_fini(&parser, count_field, count_record, &fields);
  csv_free(&parser);
  return fields;
}

std::size_t bare_inflate(const std::string& xlsx) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(xlsx.data(), xlsx.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_file_t* file = zip_fopen(archive, "xl/worksheets/sheet1.xml", 0);
  std::string data;
  char buffer[65536];
  for (zip_int64_t got; (got = zip_fread(file, buffer, sizeof buffer)) > 0;)
    data.append(buffer, std::size_t(got));
  zip_fclose(file);
  zip_discard(archive);
  zip_error_fini(&error);
  return data.size();
}

template <typename Bare>
void against(benchmark::State& state, const char* name, const std::string& bytes, Bare bare) {
  Clock::duration in_import{}, in_bare{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto tables = doskel::tabular::import_tabular_file(name, bytes);
    const auto t1 = Clock::now();
    const std::size_t work = bare(bytes);
    const auto t2 = Clock::now();
    if (!tables || tables->front().rows.size() != kRows + 1)
      state.SkipWithError("the rows were not read whole");
    benchmark::DoNotOptimize(work);
    in_import += t1 - t0;
    in_bare += t2 - t1;
  }
  const double import_ms =
      std::chrono::duration<double, std::milli>(in_import).count() / double(state.iterations());
  const double bare_ms =
      std::chrono::duration<double, std::milli>(in_bare).count() / double(state.iterations());
  state.counters["import_ms"] = import_ms;
  state.counters["bare_ms"] = bare_ms;
  state.counters["ratio"] = import_ms / bare_ms;
  state.counters["file_mb"] = double(bytes.size()) / 1e6;
}

void BM_TabularCsvAgainstBareLibcsv(benchmark::State& state) {
  static const std::string csv = csv_of(records());
  against(state, "orders.csv", csv, bare_csv_pass);
}

void BM_TabularXlsxAgainstInflatingTheSheet(benchmark::State& state) {
  static const std::string xlsx = xlsx_of(sheet_of(records()));
  against(state, "orders.xlsx", xlsx, bare_inflate);
}

BENCHMARK(BM_TabularCsvAgainstBareLibcsv)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TabularXlsxAgainstInflatingTheSheet)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
