// -warc, and archives in a -list, through the built binary: archives written by the tests (gzip
// per record and plain), every record type, stored bodies that are chunked and compressed, a
// truncated last record and a broken member, with -json's record fields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "batch/list_output.h"
#include "common/process.h"
#include "common/warc_writer.h"

namespace {

using test_process::ProcessResult;
using test_process::RunTool;
using vek_test::HttpResponse;
using vek_test::WarcArchive;
using vek_test::WarcGzip;
using vek_test::WarcRecord;

using vek_test::linesOf;
using vek_test::ListFolder;
using vek_test::prefixed;

struct Page {
  std::string uri;
  std::string html;
};

const Page kPages[] = {
    {"http://127.0.0.1/a.html", "<title>A</title><a href=/one>1</a><img src=a.png>"},
    {"http://127.0.0.1/b.html", "<p>B <a href='two'>2</a> <a href=\"three\">3</a>"},
    {"http://127.0.0.1/c.html", "<a href=four>4</a>"},
};

// The links of one page as a run over its own file prints them, begun with its address.
std::string expectedLinks(const ListFolder& scratch, const Page& page) {
  const std::string file = scratch.path("page.html");
  EXPECT_TRUE(vek_test::writeBytes(file, page.html));
  const ProcessResult alone = RunTool({"-in", file, "-links", "-silent"});
  EXPECT_EQ(alone.status, 0);
  return prefixed(page.uri, alone.out);
}

// Every record type around the three pages: the second page chunked and gzip-encoded, the third
// with no Content-Type; the skipped ones are warcinfo, request, a PNG response, metadata and
// revisit.
std::vector<std::string> mixedRecords() {
  std::vector<std::string> records;
  records.push_back(
      vek_test::warcRecord({.type = "warcinfo", .uri = "", .block = "software: test\r\n"}));
  records.push_back(vek_test::warcRecord(
      {.type = "request", .uri = kPages[0].uri, .block = "GET /a.html HTTP/1.1\r\n\r\n"}));
  records.push_back(vek_test::warcRecord(
      {.uri = kPages[0].uri, .block = vek_test::httpResponse({.body = kPages[0].html})}));
  records.push_back(vek_test::warcRecord(
      {.uri = "http://127.0.0.1/a.png",
       .block = vek_test::httpResponse({.contentType = "image/png", .body = "<not html>"})}));
  records.push_back(vek_test::warcRecord(
      {.uri = kPages[1].uri,
       .block =
           vek_test::httpResponse({.body = kPages[1].html, .chunked = true, .coding = "gzip"})}));
  records.push_back(
      vek_test::warcRecord({.type = "metadata", .uri = kPages[1].uri, .block = "via: x\r\n"}));
  records.push_back(vek_test::warcRecord(
      {.type = "revisit", .uri = kPages[1].uri, .block = "HTTP/1.1 304 Not Modified\r\n\r\n"}));
  records.push_back(vek_test::warcRecord(
      {.uri = kPages[2].uri,
       .block = vek_test::httpResponse({.contentType = "", .body = kPages[2].html})}));
  return records;
}

TEST(BatchWarcCli, PagesOfEveryLayoutMatchTheirOwnRuns) {
  ListFolder scratch;
  std::string expected;
  for (const Page& page : kPages) expected += expectedLinks(scratch, page);
  for (WarcGzip gzip : {WarcGzip::kPlain, WarcGzip::kPerRecord, WarcGzip::kWhole}) {
    const WarcArchive archive = vek_test::warcArchive(mixedRecords(), gzip);
    const std::string path = scratch.path("crawl.warc.gz");
    ASSERT_TRUE(vek_test::writeBytes(path, archive.bytes));
    for (const char* jobs : {"1", "2"}) {
      const ProcessResult run = RunTool({"-warc", path, "-links", "-jobs", jobs});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, expected) << "layout " << static_cast<int>(gzip) << " jobs " << jobs;
      EXPECT_EQ(run.err.rfind("Summary: 3 pages, 0 failed, ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(", 5 records skipped\n"), std::string::npos) << run.err;
    }
  }
}

TEST(BatchWarcCli, JsonLinesCarryTheRecordFields) {
  ListFolder scratch;
  const std::string path = scratch.path("one.warc");
  const WarcArchive archive = vek_test::warcArchive(
      {vek_test::warcRecord({.uri = kPages[2].uri,
                             .block = vek_test::httpResponse({.body = kPages[2].html}),
                             .id = "<urn:uuid:1234>",
                             .date = "2026-05-06T07:08:09Z"})},
      WarcGzip::kPlain);
  ASSERT_TRUE(vek_test::writeBytes(path, archive.bytes));
  const ProcessResult run = RunTool({"-warc", path, "-links", "-absolute", "-json", "-silent"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"source\":\"http://127.0.0.1/c.html\",\"warc_record_id\":\"<urn:uuid:1234>\","
            "\"warc_date\":\"2026-05-06T07:08:09Z\",\"kind\":\"link\",\"tag\":\"a\","
            "\"attr\":\"href\",\"value\":\"http://127.0.0.1/four\","
            "\"url\":\"http://127.0.0.1/four\"}\n");
}

// A broken member in the middle and a truncated last record: one error line each with the
// archive's name and the record's offset, and the pages around them all found.
TEST(BatchWarcCli, BrokenPartsGiveOneLineEachAndReadingGoesOn) {
  ListFolder scratch;
  std::vector<std::string> records;
  for (const Page& page : kPages) {
    records.push_back(vek_test::warcRecord(
        {.uri = page.uri, .block = vek_test::httpResponse({.body = page.html})}));
  }
  records.push_back(
      vek_test::warcRecord({.uri = "http://127.0.0.1/d.html",
                            .block = vek_test::httpResponse({.body = "<a href=d>"}),
                            .contentLength = 100000}));  // runs past the end of the file
  WarcArchive archive = vek_test::warcArchive(records, WarcGzip::kPerRecord);
  // The second member's compressed data is damaged past its gzip header.
  archive.bytes[static_cast<std::size_t>(archive.offsets[1]) + 20] ^= 0x55;
  archive.bytes[static_cast<std::size_t>(archive.offsets[1]) + 21] ^= 0x55;
  const std::string path = scratch.path("damaged.warc.gz");
  ASSERT_TRUE(vek_test::writeBytes(path, archive.bytes));
  const std::string page = scratch.path("file.html");
  ASSERT_TRUE(vek_test::writeBytes(page, "<a href=local>x</a>"));
  const std::string list = scratch.path("list.txt");
  ASSERT_TRUE(vek_test::writeBytes(list, path + "\n" + page + "\n"));

  const ProcessResult run = RunTool({"-list", list, "-links", "-silent"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, expectedLinks(scratch, kPages[0]) + expectedLinks(scratch, kPages[2]) + page +
                         "\tlocal\n");
  const std::vector<std::string> errors = linesOf(run.err);
  ASSERT_EQ(errors.size(), 2u) << run.err;
  EXPECT_EQ(errors[0].rfind(path + "\tError: Broken WARC record at offset " +
                                std::to_string(archive.offsets[1]) + " [",
                            0),
            0u)
      << errors[0];
  EXPECT_EQ(errors[1].rfind(path + "\tError: Broken WARC record at offset " +
                                std::to_string(archive.offsets[3]) + " [",
                            0),
            0u)
      << errors[1];
}

TEST(BatchWarcCli, ArchiveThatCannotBeOpened) {
  const ProcessResult run = RunTool({"-warc", "/nonexistent/crawl.warc.gz", "-links"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Cannot open the archive [/nonexistent/crawl.warc.gz]\n");
}

}  // namespace
