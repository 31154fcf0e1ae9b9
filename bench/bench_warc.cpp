// Benchmarks of reading web archives: every corpus page stored as a response record (with a
// request record before it, as crawlers write them), 20 copies of the corpus, read plain, gzip
// member per record and one gzip member for the whole file, into a room of the html module's page
// size. Bytes per second are of the archive as stored.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_files.h"
#include "common/warc_writer.h"
#include "html/html.h"
#include "warc/warc.h"

namespace {

constexpr int kCopies = 20;

std::vector<std::string> corpusRecords() {
  std::vector<std::string> records;
  for (int copy = 0; copy < kCopies; ++copy) {
    for (const auto& entry : std::filesystem::directory_iterator(VEK_BENCH_CORPUS_DIR)) {
      if (entry.path().extension() != ".html") continue;
      const std::string uri =
          "http://127.0.0.1/" + std::to_string(copy) + "/" + entry.path().filename().string();
      vek_test::WarcRecord request;
      request.type = "request";
      request.uri = uri;
      request.block = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      records.push_back(vek_test::warcRecord(request));
      vek_test::HttpResponse response;
      response.body = vek_test::readFile(entry.path());
      vek_test::WarcRecord record;
      record.uri = uri;
      record.block = vek_test::httpResponse(response);
      records.push_back(vek_test::warcRecord(record));
    }
  }
  return records;
}

void readArchive(benchmark::State& state, vek_test::WarcGzip gzip) {
  static const std::vector<std::string> records = corpusRecords();
  const std::string archive = vek_test::warcArchive(records, gzip).bytes;
  static char body[kHtmlTextSize];
  std::int64_t pages = 0;
  for (auto _ : state) {
    WarcReaderStruct* reader = nullptr;
    Warc_OpenMemory(archive.data(), static_cast<int>(archive.size()), &reader);
    int length = 0;
    WarcRecordInfo info{};
    int result = 0;
    while ((result = Warc_Next(reader, body, kHtmlTextSize, &length, &info)) != kWarcEnd) {
      pages += result == kWarcPage ? 1 : 0;
      benchmark::DoNotOptimize(body[0]);
    }
    Warc_Delete(&reader);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(archive.size()));
  state.counters["pages"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

void plain(benchmark::State& state) {
  readArchive(state, vek_test::WarcGzip::kPlain);
}
void gzipPerRecord(benchmark::State& state) {
  readArchive(state, vek_test::WarcGzip::kPerRecord);
}
void gzipWhole(benchmark::State& state) {
  readArchive(state, vek_test::WarcGzip::kWhole);
}

}  // namespace

BENCHMARK(plain)->Unit(benchmark::kMillisecond);
BENCHMARK(gzipPerRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(gzipWhole)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
