// Web archives for the tests, written in memory: records of any type, a stored HTTP response
// with an optional chunked or compressed body, and the archive plain, gzip member per record or
// one gzip member for the whole file. Damage is done by the tests on the bytes returned.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vek_test {

// A stored HTTP response: the block of a response record.
struct HttpResponse {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";  // empty: no Content-Type field
  std::string body;
  bool chunked = false;  // framed in chunks of 7 bytes, with Transfer-Encoding: chunked
  std::string coding;    // "gzip", "x-gzip" or "deflate" compresses the body; others are named only
  std::string extraHeaders;  // whole lines, each ending CR LF
};
std::string httpResponse(const HttpResponse& response);

struct WarcRecord {
  std::string type = "response";
  std::string uri = "http://127.0.0.1/";
  std::string block;
  std::string id;  // empty: "<urn:uuid:" + a counter + ">"
  std::string date = "2026-01-02T03:04:05Z";
  std::string version = "WARC/1.1";
  long long contentLength = -1;  // the length written; -1: the block's true length
  std::string extraFields;       // whole lines, each ending CR LF
};
// Header block, block and the two CR LF that end a record.
std::string warcRecord(const WarcRecord& record);

enum class WarcGzip { kPlain, kPerRecord, kWhole };

struct WarcArchive {
  std::string bytes;
  // Where each record starts: its gzip member's first byte (kPerRecord), else its offset in the
  // plain or decompressed stream.
  std::vector<long long> offsets;
};
WarcArchive warcArchive(const std::vector<std::string>& records, WarcGzip gzip);

// Damage, for the reader's error paths. The record numbers count from 0.
// Breaks the checksum of the record's gzip member (kPerRecord): "broken gzip member".
void damageMember(WarcArchive* archive, std::size_t record);
// Writes "JUNK" over the record's version line (kPlain): "not a WARC header".
void damageHeader(WarcArchive* archive, std::size_t record);
// Drops the last `count` bytes of the archive.
void cutEnd(WarcArchive* archive, std::size_t count);

// One gzip member holding `bytes`.
std::string gzipMember(const std::string& bytes);

// Writes `bytes` to `path`; false when that fails.
bool writeBytes(const std::string& path, const std::string& bytes);

}  // namespace vek_test
