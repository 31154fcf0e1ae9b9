// Web archive reader: every record type in plain and gzip archives, stored body codings, the cut
// at the caller's capacity, damaged records and members with reading going on after them, files
// against memory, memory that stays flat however long the archive or its records, and archives
// another program (wget) wrote.
#include "warc/warc.h"

#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/compress.h"
#include "common/nginx.h"
#include "common/owned.h"
#include "common/process.h"
#include "common/test_files.h"
#include "common/warc_writer.h"
#include "file/file.h"
#include "html/html.h"
#include "platform/platform_core.h"
#include "vek-core/vek-core.h"

namespace {

using vek_test::HttpResponse;
using vek_test::WarcArchive;
using vek_test::WarcGzip;
using vek_test::WarcRecord;

using Reader = Owned<WarcReaderStruct, Warc_Delete>;

// What one Warc_Next gave.
struct Got {
  // The value Warc_Next returned, such as kWarcPage, kWarcSkipped or kWarcBroken.
  int result;
  std::string type;
  std::string uri;
  std::string body;
  std::string problem;
  // Where the reader says the record starts. Tests compare it with the offsets the archive writer
  // recorded.
  long long offset;
};

// Every result up to kWarcEnd (which is not listed); at most 10000, so a reader that never ends
// fails the test instead of hanging it.
std::vector<Got> readAll(WarcReaderStruct* reader, int capacity) {
  // Results are copied out of the reused buffer and info on each turn, so each entry stays valid
  // after the next call.
  std::vector<Got> all;
  // The buffer holds at least one byte, so data() points at real storage even when a test passes a
  // capacity of zero or less. Warc_Next still gets the caller's capacity unchanged.
  std::string body(static_cast<std::size_t>(capacity > 0 ? capacity : 1), '\0');
  for (int i = 0; i < 10000; ++i) {
    // length starts at -1 rather than 0. A non-page result that never sets it then fails the check
    // below instead of passing as an empty body.
    int length = -1;
    WarcRecordInfo info{};
    // Warc_Next writes at most capacity body bytes into the buffer, sets length and fills info
    // with C strings and numbers for the record.
    const int result = Warc_Next(reader, body.data(), capacity, &length, &info);
    if (result == kWarcEnd) return all;
    // Only a page may hand out body bytes; every other result must report a length of zero.
    EXPECT_TRUE(result == kWarcPage || length == 0) << "a body handed out with result " << result;
    // substr takes only the first length bytes. The rest of the buffer may hold bytes left over
    // from an earlier, longer body.
    all.push_back({result, info.type, info.targetUri,
                   body.substr(0, static_cast<std::size_t>(length)), info.problem, info.offset});
  }
  ADD_FAILURE() << "no end after 10000 results";
  return all;
}

// Opens a reader over the bytes in memory; Warc_OpenMemory returns 1 on success. The Owned wrapper
// calls Warc_Delete when the reader goes out of scope, after readAll has finished.
std::vector<Got> readBytes(const std::string& bytes, int capacity = kHtmlTextSize) {
  Reader reader;
  EXPECT_EQ(Warc_OpenMemory(bytes.data(), static_cast<int>(bytes.size()), reader.out()), 1);
  return readAll(reader.get(), capacity);
}

// Builds a response record: an HTTP response made from the given fields with its body replaced,
// wrapped in a WARC record for the URI. The record type is left at WarcRecord's default.
std::string page(const std::string& uri, const std::string& body, HttpResponse response = {}) {
  response.body = body;
  WarcRecord record;
  record.uri = uri;
  record.block = vek_test::httpResponse(response);
  return vek_test::warcRecord(record);
}

// Builds a record of any WARC type around a raw block, which is used as it stands without any HTTP
// framing. The URI is empty unless given.
std::string other(const std::string& type, const std::string& block, const std::string& uri = "") {
  WarcRecord record;
  record.type = type;
  record.uri = uri;
  record.block = block;
  return vek_test::warcRecord(record);
}

// One record of each kind, with what the reader must say of it.
struct Kind {
  const char* name;
  std::string record;
  // The expected Warc_Next result. The expected type, URI and body are compared as strings, so an
  // empty string means that field must come out empty.
  int result;
  const char* type;
  const char* uri;
  const char* body;  // a page's body
};

// Each HttpResponse changes one or two fields from the defaults, so that each case tests one
// thing. Every record goes into the same archive in the order listed.
std::vector<Kind> everyKind() {
  HttpResponse png;
  png.contentType = "image/png";
  HttpResponse chunked;
  chunked.chunked = true;
  HttpResponse gzip;
  gzip.coding = "gzip";
  HttpResponse xgzipChunked;
  xgzipChunked.coding = "x-gzip";
  xgzipChunked.chunked = true;
  HttpResponse deflate;
  deflate.coding = "deflate";
  HttpResponse untyped;
  untyped.contentType = "";
  HttpResponse xhtml;
  // Mixed case and spaces around the semicolon; the case below still expects a page, so the reader
  // must match this type loosely.
  xhtml.contentType = "Application/XHTML+XML ; charset=utf-8";
  HttpResponse notFound;
  notFound.status = 404;
  HttpResponse hugeHeader;
  // A single header line of kWarcHeaderMaximum bytes on its own pushes the HTTP header over the
  // maximum. The case expects the record to be skipped, not marked broken.
  hugeHeader.extraHeaders = "X-Big: " + std::string(kWarcHeaderMaximum, 'b') + "\r\n";
  WarcRecord angled;
  angled.uri = "<http://127.0.0.1/angled>";
  angled.version = "WARC/1.0";
  angled.block = vek_test::httpResponse({200, "text/html", "<p>angled"});
  // Built by hand so that every line, in both the WARC header and the HTTP block, ends in a bare
  // LF.
  const std::string lfBlock = "HTTP/1.0 200 OK\nContent-Type: text/html\n\n<p>bare LF";
  // Content-Length counts only lfBlock. The two LFs after it close the record, as CRLF CRLF does
  // in the other records.
  const std::string lfRecord =
      "WARC/1.0\nWARC-Type: response\nWARC-Target-URI: http://127.0.0.1/lf\nContent-Length: " +
      std::to_string(lfBlock.size()) + "\n\n" + lfBlock + "\n\n";
  // Only response records with an HTTP block and a body that is not an image come out as pages. A
  // 404 or a missing Content-Type still gives a page; FTP, an empty block and an oversized header
  // are skipped.
  return {
      {"warcinfo", other("warcinfo", "software: test\r\n"), kWarcSkipped, "warcinfo", "", ""},
      {"request", other("request", "GET / HTTP/1.1\r\n\r\n", "http://127.0.0.1/r"), kWarcSkipped,
       "request", "http://127.0.0.1/r", ""},
      {"page", page("http://127.0.0.1/a", "<a href=x>a</a>"), kWarcPage, "response",
       "http://127.0.0.1/a", "<a href=x>a</a>"},
      {"metadata", other("metadata", "via: x\r\n"), kWarcSkipped, "metadata", "", ""},
      {"image", page("http://127.0.0.1/i.png", "\x89PNG", png), kWarcSkipped, "response",
       "http://127.0.0.1/i.png", ""},
      {"revisit", other("revisit", "HTTP/1.1 200 OK\r\n\r\n", "http://127.0.0.1/a"), kWarcSkipped,
       "revisit", "http://127.0.0.1/a", ""},
      {"resource", other("resource", "<p>file"), kWarcSkipped, "resource", "", ""},
      {"conversion", other("conversion", "text"), kWarcSkipped, "conversion", "", ""},
      {"not HTTP", other("response", "220 ftp ready\r\n", "ftp://127.0.0.1/"), kWarcSkipped,
       "response", "ftp://127.0.0.1/", ""},
      {"empty block", other("response", "", "http://127.0.0.1/e"), kWarcSkipped, "response",
       "http://127.0.0.1/e", ""},
      {"chunked", page("http://127.0.0.1/c", "<p>chunked body, several chunks</p>", chunked),
       kWarcPage, "response", "http://127.0.0.1/c", "<p>chunked body, several chunks</p>"},
      {"gzip", page("http://127.0.0.1/g", "<p>gzip body</p>", gzip), kWarcPage, "response",
       "http://127.0.0.1/g", "<p>gzip body</p>"},
      {"x-gzip chunked", page("http://127.0.0.1/x", "<p>both codings</p>", xgzipChunked), kWarcPage,
       "response", "http://127.0.0.1/x", "<p>both codings</p>"},
      {"deflate", page("http://127.0.0.1/d", "<p>deflate body</p>", deflate), kWarcPage, "response",
       "http://127.0.0.1/d", "<p>deflate body</p>"},
      {"no Content-Type", page("http://127.0.0.1/u", "<p>untyped", untyped), kWarcPage, "response",
       "http://127.0.0.1/u", "<p>untyped"},
      {"xhtml", page("http://127.0.0.1/h", "<html/>", xhtml), kWarcPage, "response",
       "http://127.0.0.1/h", "<html/>"},
      {"HTTP header over the maximum", page("http://127.0.0.1/b", "<p>b", hugeHeader), kWarcSkipped,
       "response", "http://127.0.0.1/b", ""},
      {"404 page", page("http://127.0.0.1/n", "<p>gone", notFound), kWarcPage, "response",
       "http://127.0.0.1/n", "<p>gone"},
      {"bare LF line ends", lfRecord, kWarcPage, "response", "http://127.0.0.1/lf", "<p>bare LF"},
      {"WARC/1.0, URI in <>", vek_test::warcRecord(angled), kWarcPage, "response",
       "http://127.0.0.1/angled", "<p>angled"},
  };
}

struct Format {
  const char* name;
  WarcGzip gzip;
};
// The three archive layouts every reading test runs through: plain, one gzip member per record,
// and one gzip stream for the whole file.
constexpr Format kFormats[] = {
    {"plain", WarcGzip::kPlain},
    {"gzip per record", WarcGzip::kPerRecord},
    {"gzip whole file", WarcGzip::kWhole},
};

// One archive per format holds every kind in order. The results must match kind by kind, including
// where each record starts in the archive bytes.
TEST(WarcRead, EveryRecordKindInEveryFormat) {
  const std::vector<Kind> kinds = everyKind();
  std::vector<std::string> records;
  for (const Kind& k : kinds) records.push_back(k.record);
  for (const Format& f : kFormats) {
    const WarcArchive archive = vek_test::warcArchive(records, f.gzip);
    const std::vector<Got> got = readBytes(archive.bytes);
    ASSERT_EQ(got.size(), kinds.size()) << "format: " << f.name;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const Kind& k = kinds[i];
      EXPECT_EQ(got[i].result, k.result) << f.name << ", case: " << k.name << " " << got[i].problem;
      EXPECT_EQ(got[i].type, k.type) << f.name << ", case: " << k.name;
      EXPECT_EQ(got[i].uri, k.uri) << f.name << ", case: " << k.name;
      EXPECT_EQ(got[i].body, k.body) << f.name << ", case: " << k.name;
      EXPECT_EQ(got[i].offset, archive.offsets[i]) << f.name << ", case: " << k.name;
    }
  }
}

// A page's info carries the record ID, date and URI from the WARC header, and the Content-Type and
// status from the HTTP header. The problem field is empty for a good record.
TEST(WarcRead, PageInfoCarriesTheRecordAndResponseFields) {
  HttpResponse response;
  response.status = 203;
  response.contentType = "text/html; charset=iso-8859-1";
  response.body = "<p>x";
  WarcRecord record;
  record.uri = "http://127.0.0.1:8080/p?q=1";
  record.id = "<urn:uuid:12345678-aaaa-bbbb-cccc-1234567890ab>";
  record.date = "2025-11-30T23:59:59Z";
  record.block = vek_test::httpResponse(response);
  const std::string bytes = vek_test::warcRecord(record);
  Reader reader;
  ASSERT_EQ(Warc_OpenMemory(bytes.data(), static_cast<int>(bytes.size()), reader.out()), 1);
  char body[64];
  int length = 0;
  WarcRecordInfo info{};
  ASSERT_EQ(Warc_Next(reader.get(), body, sizeof body, &length, &info), kWarcPage);
  EXPECT_EQ(std::string(body, static_cast<std::size_t>(length)), "<p>x");
  EXPECT_STREQ(info.recordId, "<urn:uuid:12345678-aaaa-bbbb-cccc-1234567890ab>");
  EXPECT_STREQ(info.date, "2025-11-30T23:59:59Z");
  EXPECT_STREQ(info.targetUri, "http://127.0.0.1:8080/p?q=1");
  EXPECT_STREQ(info.contentType, "text/html; charset=iso-8859-1");
  EXPECT_EQ(info.status, 203);
  EXPECT_STREQ(info.problem, "");
  // At the end, length is set to 0 and the type is cleared, so nothing from the last record is
  // left in info.
  ASSERT_EQ(Warc_Next(reader.get(), body, sizeof body, &length, &info), kWarcEnd);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(info.type, "");
  // Calling again after the end keeps returning kWarcEnd.
  EXPECT_EQ(Warc_Next(reader.get(), body, sizeof body, &length, &info), kWarcEnd);
}

// No input, line breaks only, or one gzip member of empty content: each gives the end straight
// away, with no broken result.
TEST(WarcRead, EmptyAndBlankArchivesEndAtOnce) {
  EXPECT_TRUE(readBytes("").empty());
  EXPECT_TRUE(readBytes("\r\n\r\n\n").empty());
  EXPECT_TRUE(readBytes(vek_test::gzipMember("")).empty());
}

// Bodies longer than the capacity are cut there, whatever their coding, and the record after
// them is read right.
TEST(WarcRead, BodyLongerThanCapacityIsCutAndTheNextRecordFollows) {
  // Numbered paragraphs are appended until the body reaches at least 5000 bytes, far more than the
  // capacity of 100 used below.
  std::string long_body;
  for (int i = 0; long_body.size() < 5000; ++i) long_body += "<p>" + std::to_string(i) + "</p>";
  struct Case {
    const char* name;
    bool chunked;
    const char* coding;
  };
  constexpr Case kCases[] = {{"identity", false, ""},
                             {"chunked", true, ""},
                             {"gzip", false, "gzip"},
                             {"chunked gzip", true, "gzip"},
                             {"deflate", false, "deflate"}};
  for (const Case& c : kCases) {
    HttpResponse response;
    response.chunked = c.chunked;
    response.coding = c.coding;
    for (const Format& f : kFormats) {
      const WarcArchive archive =
          vek_test::warcArchive({page("http://127.0.0.1/long", long_body, response),
                                 page("http://127.0.0.1/next", "<b>")},
                                f.gzip);
      // A capacity of 100 bytes: the page must hold the first 100 decoded bytes. The rest of the
      // body, in whatever coding, must be passed over so that the next record is found.
      const std::vector<Got> got = readBytes(archive.bytes, 100);
      ASSERT_EQ(got.size(), 2u) << f.name << ", case: " << c.name;
      EXPECT_EQ(got[0].body, long_body.substr(0, 100)) << f.name << ", case: " << c.name;
      EXPECT_EQ(got[1].uri, "http://127.0.0.1/next") << f.name << ", case: " << c.name;
      EXPECT_EQ(got[1].body, "<b>") << f.name << ", case: " << c.name;
    }
  }
}

// The stored body's header promised what the bytes do not hold.
TEST(WarcRead, StoredBodyCodingsThatDoNotHold) {
  // Both cases below expect the reader to fall back to the bytes as stored when the named coding
  // does not fit them.
  HttpResponse unframed;  // chunked named, body stored without its framing
  unframed.extraHeaders = "Transfer-Encoding: chunked\r\n";
  HttpResponse decoded;  // gzip named, body stored decompressed
  decoded.extraHeaders = "Content-Encoding: gzip\r\n";
  HttpResponse brotli;
  brotli.coding = "br";
  // An empty-body response ends in the blank line. Inserting two bytes before the end puts the new
  // header line after the last header line and before that blank line.
  std::string badChunks = vek_test::httpResponse({200, "text/html", ""});
  badChunks.insert(badChunks.size() - 2, "Transfer-Encoding: chunked\r\n");
  // The first chunk size, 5, matches the five bytes that follow. "zz" is then read where the next
  // hex chunk size must stand.
  badChunks += "5\r\n<p>ab\r\nzz\r\n";
  std::string badGzip = vek_test::httpResponse({200, "text/html", ""});
  badGzip.insert(badGzip.size() - 2, "Content-Encoding: gzip\r\n");
  // A ten-byte gzip header followed by eight bytes of no valid deflate data. The length of 18 is
  // given explicitly because the header contains NUL bytes.
  badGzip += std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage!", 18);
  WarcRecord chunksRecord;
  chunksRecord.block = badChunks;
  WarcRecord gzipRecord;
  gzipRecord.block = badGzip;
  struct Case {
    const char* name;
    std::string record;
    int result;
    const char* body;
    const char* problem;
  };
  // Headers that name a coding the stored bytes lack still give the plain body. A coding the
  // reader does not know, or framing or compressed data that fails, gives kWarcBroken with its own
  // problem text.
  const Case cases[] = {
      {"chunked named, not framed", page("http://127.0.0.1/", "<p>plain", unframed), kWarcPage,
       "<p>plain", ""},
      {"gzip named, stored plain", page("http://127.0.0.1/", "<p>plain", decoded), kWarcPage,
       "<p>plain", ""},
      {"unknown coding", page("http://127.0.0.1/", "<p>br", brotli), kWarcBroken, "",
       "unsupported content coding"},
      {"chunk framing broken", vek_test::warcRecord(chunksRecord), kWarcBroken, "",
       "broken chunked body"},
      {"gzip body broken", vek_test::warcRecord(gzipRecord), kWarcBroken, "",
       "stored body does not decompress"},
  };
  for (const Case& c : cases) {
    // A good page follows each damaged record, to show that reading continues. The damaged record
    // sits at offset 0.
    const std::vector<Got> got = readBytes(c.record + page("http://127.0.0.1/next", "<i>"));
    ASSERT_EQ(got.size(), 2u) << "case: " << c.name;
    EXPECT_EQ(got[0].result, c.result) << "case: " << c.name;
    EXPECT_EQ(got[0].body, c.body) << "case: " << c.name;
    EXPECT_EQ(got[0].problem, c.problem) << "case: " << c.name;
    EXPECT_EQ(got[0].offset, 0) << "case: " << c.name;
    EXPECT_EQ(got[1].body, "<i>") << "case: " << c.name;
  }
}

std::vector<std::string> fourPages() {
  return {page("http://127.0.0.1/1", "<p>1"), page("http://127.0.0.1/2", "<p>2"),
          page("http://127.0.0.1/3", "<p>3"), page("http://127.0.0.1/4", "<p>4")};
}

TEST(WarcDamage, TruncatedLastRecordIsBrokenThenTheEnd) {
  struct Case {
    const char* name;
    WarcGzip gzip;
    const char* problem;
  };
  constexpr Case kCases[] = {
      {"plain", WarcGzip::kPlain, "Content-Length runs past the end of the file"},
      {"gzip per record", WarcGzip::kPerRecord, "gzip member cut short by the end of the file"},
      {"gzip whole file", WarcGzip::kWhole, "gzip member cut short by the end of the file"},
  };
  // Bodies that do not compress, so that the cut takes nothing of the records before the last.
  std::mt19937 random(3);
  // Four bodies of 2000 random letters each. Cutting the last 300 bytes then falls inside the last
  // record in every format.
  std::vector<std::string> bodies;
  std::vector<std::string> records;
  for (int i = 0; i < 4; ++i) {
    bodies.emplace_back();
    for (int j = 0; j < 2000; ++j) bodies.back() += static_cast<char>('a' + random() % 26);
    records.push_back(page("http://127.0.0.1/" + std::to_string(i), bodies.back()));
  }
  for (const Case& c : kCases) {
    WarcArchive archive = vek_test::warcArchive(records, c.gzip);
    // Drops the last 300 bytes of the archive, so the final record is incomplete in every format.
    vek_test::cutEnd(&archive, 300);
    const std::vector<Got> got = readBytes(archive.bytes);
    ASSERT_EQ(got.size(), 4u) << "case: " << c.name;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].body, bodies[i]) << "case: " << c.name << " " << i;
    EXPECT_EQ(got[3].result, kWarcBroken) << "case: " << c.name;
    EXPECT_EQ(got[3].problem, c.problem) << "case: " << c.name;
    EXPECT_EQ(got[3].offset, archive.offsets[3]) << "case: " << c.name;
  }
  // A header cut by the end of the data.
  const std::string record = page("http://127.0.0.1/1", "<p>1");
  // The second copy is cut 40 bytes in, inside its WARC header. The broken result is reported
  // where that copy starts, which is the size of the first record.
  const std::vector<Got> got = readBytes(record + record.substr(0, 40));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].problem, "WARC header cut short by the end of the data");
  EXPECT_EQ(got[1].offset, static_cast<long long>(record.size()));
}

// Damage to the second of four records; the pages after it are still found.
TEST(WarcDamage, ReadingGoesOnAfterABrokenRecord) {
  struct Case {
    const char* name;
    WarcGzip gzip;
    void (*damage)(WarcArchive* archive);  // to record 1 (counting from 0)
    const char* problem;
    long long shift;  // bytes the damage put in
  };
  const Case cases[] = {
      {"plain, garbage for a header", WarcGzip::kPlain,
       [](WarcArchive* a) { vek_test::damageHeader(a, 1); }, "not a WARC header", 0},
      {"plain, no length", WarcGzip::kPlain,
       [](WarcArchive* a) {
         // Looks for the field only inside record 1. The assert ensures the match does not belong
         // to a later record.
         const std::size_t field = a->bytes.find("Content-Length: ", a->offsets[1]);
         ASSERT_LT(field, static_cast<std::size_t>(a->offsets[2]));
         // Offset 16 is the length of "Content-Length: ", so the first digit of the value becomes
         // 'x' and the length no longer parses.
         a->bytes.replace(field + 16, 1, "x");
       },
       "no valid Content-Length", 0},
      {"plain, header without end", WarcGzip::kPlain,
       [](WarcArchive* a) { a->bytes.insert(a->offsets[1] + 10, std::string(70000, 'h')); },
       "WARC header longer than 65536 bytes", 70000},
      {"member, corrupt deflate data", WarcGzip::kPerRecord,
       [](WarcArchive* a) {
         // Inverts every third byte between 20 bytes into member 1 and 12 bytes before its end.
         // The gzip header and the 8-byte trailer stay intact, so the failure comes from the
         // deflate data itself.
         for (long long i = a->offsets[1] + 20; i < a->offsets[2] - 12; i += 3) {
           a->bytes[i] = static_cast<char>(~a->bytes[i]);
         }
       },
       "broken gzip member", 0},
      {"member, bad checksum", WarcGzip::kPerRecord,
       [](WarcArchive* a) { vek_test::damageMember(a, 1); }, "broken gzip member", 0},
      {"member, no magic", WarcGzip::kPerRecord,
       [](WarcArchive* a) { a->bytes[a->offsets[1]] = 'X'; }, "bytes that start no gzip member", 0},
      {"member, length past its end", WarcGzip::kPerRecord, nullptr,
       "Content-Length runs past the end of its gzip member", 0},
      {"member, not WARC inside", WarcGzip::kPerRecord, nullptr, "not a WARC header", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> records = fourPages();
    // The two cases without a damage function are told apart by the first letter of their problem
    // text. 'C' is the Content-Length case.
    if (c.damage == nullptr && c.problem[0] == 'C') {
      WarcRecord lying;
      lying.uri = "http://127.0.0.1/2";
      lying.block = vek_test::httpResponse({200, "text/html", "<p>2"});
      // The declared length of 100000 reaches far past the real block, and so past the end of the
      // record's own gzip member.
      lying.contentLength = 100000;
      records[1] = vek_test::warcRecord(lying);
    } else if (c.damage == nullptr) {
      // Record 1 becomes raw HTTP text with no WARC header, so its gzip member decompresses to
      // something that is not a WARC record.
      records[1] = "HTTP/1.1 200 OK\r\n\r\n<p>2 without its record\r\n";
    }
    WarcArchive archive = vek_test::warcArchive(records, c.gzip);
    if (c.damage != nullptr) c.damage(&archive);
    const std::vector<Got> got = readBytes(archive.bytes);
    ASSERT_EQ(got.size(), 4u) << "case: " << c.name;
    EXPECT_EQ(got[0].body, "<p>1") << "case: " << c.name;
    EXPECT_EQ(got[1].result, kWarcBroken) << "case: " << c.name;
    EXPECT_EQ(got[1].problem, c.problem) << "case: " << c.name;
    EXPECT_EQ(got[1].offset, archive.offsets[1]) << "case: " << c.name;
    EXPECT_EQ(got[2].body, "<p>3") << "case: " << c.name;
    // Records after the damage moved by the bytes the damage inserted, and the reader must report
    // their new starts.
    EXPECT_EQ(got[2].offset, archive.offsets[2] + c.shift) << "case: " << c.name;
    EXPECT_EQ(got[3].body, "<p>4") << "case: " << c.name;
  }
}

// Bytes after the last gzip member: every page, then one broken part where the bytes start.
TEST(WarcDamage, BytesAfterTheLastMember) {
  // Text after the last member must give one extra broken result, after all four pages. Its offset
  // is where the appended text begins, which is the archive's own size.
  for (const WarcGzip gzip : {WarcGzip::kPerRecord, WarcGzip::kWhole}) {
    const WarcArchive archive = vek_test::warcArchive(fourPages(), gzip);
    const std::vector<Got> got = readBytes(archive.bytes + "trailing bytes");
    ASSERT_EQ(got.size(), 5u) << (gzip == WarcGzip::kWhole ? "whole" : "per record");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i].body, "<p>" + std::to_string(i + 1)) << i;
    EXPECT_EQ(got[4].problem, "bytes that start no gzip member");
    EXPECT_EQ(got[4].offset, static_cast<long long>(archive.bytes.size()));
  }
}

// A whole-file gzip stream damaged in the middle: the pages before the damage come out whole;
// what the damaged bytes decode to before zlib's checks catch it is the stream's own (deflate
// cannot tell), and the end of the stream reports the broken member: no page is lost in silence.
TEST(WarcDamage, WholeFileGzipDamagedInTheMiddle) {
  // Eight bodies of 20000 random letters each, so the archive is large and the middle falls
  // several records in.
  std::mt19937 random(7);
  std::vector<std::string> bodies;
  std::vector<std::string> records;
  for (int i = 0; i < 8; ++i) {
    bodies.emplace_back();
    for (int j = 0; j < 20000; ++j) bodies.back() += static_cast<char>('a' + random() % 26);
    records.push_back(page("http://127.0.0.1/" + std::to_string(i), bodies.back()));
  }
  WarcArchive archive = vek_test::warcArchive(records, WarcGzip::kWhole);
  const std::size_t middle = archive.bytes.size() / 2;
  // Zeroes 64 bytes at the middle of the single gzip stream.
  for (std::size_t i = middle; i < middle + 64; ++i) archive.bytes[i] = 0;
  const std::vector<Got> got = readBytes(archive.bytes);
  // At least four results are required. Beyond that the count depends on what the damaged stream
  // decodes to before zlib detects the error.
  ASSERT_GE(got.size(), 4u);
  // The first three pages lie wholly before the middle of the stream, so they must come out
  // unchanged.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].result, kWarcPage) << i;
    EXPECT_EQ(got[i].body, bodies[i]) << i;
  }
  // However the damaged part decodes, the last result reports the broken member.
  EXPECT_EQ(got.back().result, kWarcBroken);
  EXPECT_EQ(got.back().problem, "broken gzip member");
}

// From a file: the same results as from memory, also when the scan after a broken member has to
// go back further than the bytes the reader holds.
TEST(WarcFile, FileReadsAsMemoryAndRescansAfterALargeBrokenMember) {
  std::mt19937 random(11);
  std::string noise;  // compresses poorly, so that its member is larger than the read buffer
  // 300000 characters drawn from 90 printable ones, so the compressed member stays large.
  for (int i = 0; i < 300000; ++i) noise += static_cast<char>(' ' + random() % 90);
  std::vector<std::string> records = fourPages();
  records[1] = page("http://127.0.0.1/2", noise);
  WarcArchive archive = vek_test::warcArchive(records, WarcGzip::kPerRecord);
  vek_test::damageMember(&archive, 1);  // its checksum: found only at the member's end
  vek_test::TempDir dir("warc");
  const std::string path = (dir.path() / "damaged.warc.gz").string();
  ASSERT_TRUE(vek_test::writeBytes(path, archive.bytes));
  Reader reader;
  // Warc_Open returns 1 on success and reads the file in pieces, unlike Warc_OpenMemory, which has
  // every byte at hand.
  ASSERT_EQ(Warc_Open(path.c_str(), reader.out()), 1);
  const std::vector<Got> fromFile = readAll(reader.get(), kHtmlTextSize);
  const std::vector<Got> fromMemory = readBytes(archive.bytes);
  ASSERT_EQ(fromFile.size(), 4u);
  ASSERT_EQ(fromMemory.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fromFile[i].result, fromMemory[i].result) << i;
    EXPECT_EQ(fromFile[i].body, fromMemory[i].body) << i;
    EXPECT_EQ(fromFile[i].offset, fromMemory[i].offset) << i;
  }
  // The member's checksum failure is found only at its end. The scan for the next member must
  // still land on record 2, as it does from memory.
  EXPECT_EQ(fromFile[1].problem, "broken gzip member");
  EXPECT_EQ(fromFile[3].body, "<p>4");
}

TEST(WarcFile, MissingFileIsRefusedWithTheSystemsError) {
  // Set to a non-null value first, so the test shows that a failed open writes nullptr.
  WarcReaderStruct* reader = reinterpret_cast<WarcReaderStruct*>(0x1);
  EXPECT_EQ(Warc_Open("/nonexistent/dir/archive.warc", &reader), 0);
  EXPECT_EQ(reader, nullptr);
  // The file module's error number from the failed open is passed on through
  // Platform_GetLastError.
  EXPECT_EQ(Platform_GetLastError(), ENOENT);
  vek_test::TempDir dir("warc");
  // Opening a directory fails and leaves no reader. Only the result and the null reader are
  // checked, not the error number.
  EXPECT_EQ(Warc_Open(dir.path().c_str(), &reader), 0);  // a directory is no archive
  EXPECT_EQ(reader, nullptr);
  // A path the file module cannot take whole is refused, never opened cut or changed.
  struct Case {
    const char* name;
    std::string path;
    int error;
  };
  // Each path must fail with its own error and without opening anything. A 0xff byte is never
  // valid UTF-8; kFilePathSize bytes plus a leading slash are too long; and kFilePathSize
  // three-byte sequences are three times longer still.
  const Case kCases[] = {
      {"no UTF-8", dir.path().string() + "/a\xff.warc", EILSEQ},
      {"longer than a file path", "/" + std::string(kFilePathSize, 'p'), ENAMETOOLONG},
      {"too long in three-byte characters",
       "/" +
           [] {
             std::string euros;
             for (int i = 0; i < kFilePathSize; ++i) euros += "\xe2\x82\xac";
             return euros;
           }(),
       ENAMETOOLONG},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Warc_Open(c.path.c_str(), &reader), 0) << "case: " << c.name;
    EXPECT_EQ(reader, nullptr) << "case: " << c.name;
    EXPECT_EQ(Platform_GetLastError(), c.error) << "case: " << c.name;
  }
}

// Resident memory of the process in kilobytes.
long residentKb() {
  // VmRSS in /proc/self/status is resident memory in kB. stol skips the spaces after the colon and
  // stops at " kB". If the line is missing, the result is -1.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind starting from position 0 can only match at the start, so this tests whether the line
    // begins with VmRSS:.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(WarcMemory, ManyRecordsAndAHugeBodyLeaveMemoryFlat) {
  // 3000 records, one gzip member each: tracked memory is the reader alone, from first to last.
  std::vector<std::string> records;
  // Every third record is a request: 1000 requests and 2000 pages among the 3000 records.
  for (int i = 0; i < 3000; ++i) {
    records.push_back(i % 3 == 0 ? other("request", "GET / HTTP/1.1\r\n\r\n")
                                 : page("http://127.0.0.1/" + std::to_string(i), "<p>page"));
  }
  const WarcArchive archive = vek_test::warcArchive(records, WarcGzip::kPerRecord);
  // Memory_GetBytesInUse counts only memory from the project's tracked allocator, so this part
  // measures the reader's own allocations.
  const std::uint32_t before = Memory_GetBytesInUse();
  {
    Reader reader;
    ASSERT_EQ(
        Warc_OpenMemory(archive.bytes.data(), static_cast<int>(archive.bytes.size()), reader.out()),
        1);
    const std::uint32_t open = Memory_GetBytesInUse();
    // A buffer of kHtmlTextSize kept in static storage, reused for every record.
    static char body[kHtmlTextSize];
    int pages = 0;
    for (;;) {
      int length = 0;
      WarcRecordInfo info{};
      const int result = Warc_Next(reader.get(), body, kHtmlTextSize, &length, &info);
      if (result == kWarcEnd) break;
      ASSERT_NE(result, kWarcBroken) << info.problem;
      pages += result == kWarcPage ? 1 : 0;
      // The tracked bytes must stay at the level right after opening through every record. Any
      // allocation per record or per member would show here.
      ASSERT_EQ(Memory_GetBytesInUse(), open) << "after record " << pages;
    }
    EXPECT_EQ(pages, 2000);
  }
  // Deleting the reader must return every tracked byte it held.
  EXPECT_EQ(Memory_GetBytesInUse(), before);

  // One page of 200 MB inside one gzip member (about 200 KB of file): read through with the
  // resident memory growing by far less than the page.
  constexpr int kPieces = 200;
  const std::string piece(1 << 20, 'a');
  const std::string block_head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>";
  // Content-Length counts the HTTP head and all 200 pieces of 1 MiB each. The closing CRLF CRLF
  // goes in at Z_FINISH.
  const std::string head =
      "WARC/1.1\r\nWARC-Type: response\r\nWARC-Target-URI: http://127.0.0.1/big\r\n"
      "Content-Length: " +
      std::to_string(block_head.size() + piece.size() * kPieces) + "\r\n\r\n";
  // The member is compressed piece by piece, so the 200 MB page never exists in full in the test.
  // Repeated 'a' bytes compress to a small member.
  vek_test::Deflater deflater(vek_test::Wrapper::kGzip);
  std::string big = deflater.add(head + block_head, Z_NO_FLUSH);
  for (int i = 0; i < kPieces; ++i) big += deflater.add(piece, Z_NO_FLUSH);
  big += deflater.add("\r\n\r\n", Z_FINISH);
  // A second member after the large one must still be read as a normal page.
  big += vek_test::gzipMember(page("http://127.0.0.1/after", "<p>after"));
  const long rssBefore = residentKb();
  const std::vector<Got> got = readBytes(big);
  const long rssAfter = residentKb();
  ASSERT_EQ(got.size(), 2u);
  // The huge page comes out cut at kHtmlTextSize. The rest of it is decompressed and passed over.
  EXPECT_EQ(got[0].body.size(), static_cast<std::size_t>(kHtmlTextSize));
  EXPECT_EQ(got[0].body.substr(0, 8), "<html>aa");
  EXPECT_EQ(got[1].body, "<p>after");
  ASSERT_GT(rssBefore, 0);
  // 32 * 1024 kB is 32 MB, far below the page's 200 MB, so the reader cannot have held the page in
  // memory.
  EXPECT_LT(rssAfter - rssBefore, 32 * 1024)
      << "resident memory grew by " << rssAfter - rssBefore << " KB";
}

// An archive another program wrote: wget crawls a loopback nginx site into a WARC file (request,
// response, metadata and resource records, WARC/1.0), with bodies stored as they came: chunked
// and gzip-encoded when asked for compression. Each HTML page comes out as the file it served.
TEST(WarcInterop, ArchiveWrittenByWgetFromALoopbackSite) {
  // The test is skipped rather than failed where wget is not installed or not executable.
  if (::access("/usr/bin/wget", X_OK) != 0)
    GTEST_SKIP() << "wget is missing (scripts/setup.sh test)";
  // With gzip on and a minimum length of 1, nginx compresses even the small pages whenever the
  // client asks for compression.
  vek_test::Nginx nginx(
      "    types { text/html html; image/png png; }\n    gzip on;\n"
      "    gzip_min_length 1;\n");
  ASSERT_TRUE(nginx.running()) << nginx.error();
  std::string words;
  std::mt19937 random(5);
  // 3000 random numbered words make a.html large enough to be sent chunked when compressed.
  for (int i = 0; i < 3000; ++i) words += " w" + std::to_string(random() % 100000);
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"index.html", "<html><a href=\"a.html\">a</a><img src=\"img.png\"><a href=b.html>b</a>\n"},
      {"a.html", "<html><p>" + words + "</p></html>\n"},
      {"b.html", "<p>small b</p>\n"},
  };
  for (const auto& [name, text] : pages) nginx.writeFile("www/" + name, text);
  // An 8-byte PNG signature and 900 filler bytes, served as image/png, so its response record is
  // skipped.
  nginx.writeFile("www/img.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(900, 'i'));
  struct Case {
    const char* name;
    const char* warcCompression;  // wget's switch for the archive
    const char* httpCompression;  // what wget asks the server for
    const char* file;
  };
  constexpr Case kCases[] = {
      {"gzip members, gzip bodies", "--warc-compression", "--compression=gzip", "out.warc.gz"},
      {"plain, identity bodies", "--no-warc-compression", "--compression=none", "out.warc"},
  };
  for (const Case& c : kCases) {
    vek_test::TempDir dir("warc-wget");
    // wget fetches index.html and the pages it links, one level deep with robots.txt ignored. It
    // deletes the downloaded files afterwards and writes the WARC as out.warc or out.warc.gz.
    const test_process::ProcessResult wget = test_process::RunProcess(
        "/usr/bin/wget",
        {"--no-config", "--no-proxy", "-q", "-r", "-l1", "-e", "robots=off", "--delete-after", "-P",
         dir.path().string() + "/files", c.warcCompression, c.httpCompression,
         "--warc-file=" + dir.path().string() + "/out", nginx.url("/index.html")});
    ASSERT_EQ(wget.status, 0) << "case: " << c.name << "\n" << wget.err;
    // The stored responses are framed and coded as the case says (gzread reads both forms).
    std::string stored;
    // gzopen also reads a file that is not gzip, so the same loop reads both archive forms.
    gzFile archive = gzopen((dir.path() / c.file).c_str(), "rb");
    ASSERT_NE(archive, nullptr);
    char piece[65536];
    for (int n = 0; (n = gzread(archive, piece, sizeof piece)) > 0;) stored.append(piece, n);
    gzclose(archive);
    const bool coded = c.httpCompression == std::string("--compression=gzip");
    // Compressed responses must appear both gzip-coded and chunked in the stored archive, and
    // plain ones with neither header.
    EXPECT_EQ(stored.find("\r\nContent-Encoding: gzip\r\n") != stored.npos, coded) << c.name;
    EXPECT_EQ(stored.find("\r\nTransfer-Encoding: chunked\r\n") != stored.npos, coded) << c.name;
    Reader reader;
    ASSERT_EQ(Warc_Open((dir.path() / c.file).c_str(), reader.out()), 1) << "case: " << c.name;
    const std::vector<Got> got = readAll(reader.get(), kHtmlTextSize);
    std::vector<std::string> found;
    int responses = 0;
    long long last = -1;
    for (const Got& g : got) {
      EXPECT_NE(g.result, kWarcBroken) << "case: " << c.name << " " << g.problem;
      // Offsets must strictly increase across the whole archive, broken results included.
      EXPECT_GT(g.offset, last) << "case: " << c.name;
      last = g.offset;
      responses += g.type == "response" ? 1 : 0;
      if (g.result != kWarcPage) continue;
      // The file name is whatever follows the last slash of the target URI.
      const std::string name = g.uri.substr(g.uri.rfind('/') + 1);
      found.push_back(name);
      for (const auto& [file, text] : pages) {
        if (file == name) {
          EXPECT_EQ(g.body, text) << "case: " << c.name << ", page " << name;
        }
      }
    }
    // Pages come out in the order wget fetched them, and each body equals the file that was
    // served.
    EXPECT_EQ(found, (std::vector<std::string>{"index.html", "a.html", "b.html"}))
        << "case: " << c.name;
    // Four response records: the three pages and the image, whose response is counted even though
    // it is skipped.
    EXPECT_EQ(responses, 4) << "case: " << c.name;    // the image's too, skipped
    EXPECT_GT(got.size(), 8u) << "case: " << c.name;  // warcinfo, requests, metadata, resources
  }
}

TEST(WarcDeath, MisuseEndsInTheFatalStop) {
  char body[4];
  int length = 0;
  WarcRecordInfo info{};
  // A null reader ends the process with exit code 1 and an "Invalid pointer" message, rather than
  // returning an error.
  EXPECT_EXIT(Warc_Next(nullptr, body, 4, &length, &info), testing::ExitedWithCode(1),
              "Invalid pointer");
  // Memory whose first pointer is kHtmlTag is passed where a reader is expected. Warc_Next must
  // reject it by type before using it.
  const char* notAReader[8] = {kHtmlTag};
  EXPECT_EXIT(Warc_Next(reinterpret_cast<WarcReaderStruct*>(notAReader), body, 4, &length, &info),
              testing::ExitedWithCode(1), "Unexpected type pointer");
  // Warc_Delete rejects a null reader in the same way as Warc_Next.
  EXPECT_EXIT(Warc_Delete(nullptr), testing::ExitedWithCode(1), "Invalid pointer");
}

}  // namespace
