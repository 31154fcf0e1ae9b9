// Web archives for the tests (warc_writer.h).
#include "common/warc_writer.h"

#include <fstream>

#include "common/compress.h"

namespace vek_test {

// The body is compressed before any framing, so Content-Length and the chunks measure the
// compressed bytes. Codings other than the three listed reach the Content-Encoding field but leave
// the body as given.
std::string httpResponse(const HttpResponse& response) {
  std::string body = response.body;
  if (response.coding == "gzip" || response.coding == "x-gzip") {
    body = compress(body, Wrapper::kGzip);
  } else if (response.coding == "deflate") {
    body = compress(body, Wrapper::kZlib);
  }
  // The reason phrase is always "Status", whatever the code.
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\n";
  if (!response.contentType.empty()) head += "Content-Type: " + response.contentType + "\r\n";
  if (!response.coding.empty()) head += "Content-Encoding: " + response.coding + "\r\n";
  // Content-Length and chunked framing exclude each other: a chunked response carries no length
  // field.
  if (response.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
    body = chunked(body, 7);
  } else {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // extraHeaders go after the built fields and before the blank line, so each of its lines must
  // end in CR LF itself or it runs into the next field.
  return head + response.extraHeaders + "\r\n" + body;
}

std::string warcRecord(const WarcRecord& record) {
  // The counter is shared by every call in the test program, so each generated id differs; the
  // first ends "-1>", the next "-2>".
  static int counter = 0;
  const std::string id =
      record.id.empty() ? "<urn:uuid:00000000-0000-0000-0000-" + std::to_string(++counter) + ">"
                        : record.id;
  // The declared length is only written, never applied: a 10-byte block with contentLength 4 still
  // appends all 10 bytes, which lets tests announce a false length.
  const long long length = record.contentLength >= 0 ? record.contentLength
                                                     : static_cast<long long>(record.block.size());
  std::string out = record.version + "\r\n";
  out += "WARC-Type: " + record.type + "\r\n";
  out += "WARC-Record-ID: " + id + "\r\n";
  out += "WARC-Date: " + record.date + "\r\n";
  if (!record.uri.empty()) out += "WARC-Target-URI: " + record.uri + "\r\n";
  // Only response records get this Content-Type; other types carry only what extraFields adds.
  if (record.type == "response") out += "Content-Type: application/http; msgtype=response\r\n";
  out += record.extraFields;
  out += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  return out + record.block + "\r\n\r\n";
}

std::string gzipMember(const std::string& bytes) {
  return compress(bytes, Wrapper::kGzip);
}

// Offsets come from the plain stream unless each record is its own member. For records of 100 and
// 50 bytes, kPlain and kWhole both give offsets 0 and 100, while kPerRecord gives 0 and the size
// of the first gzip member.
WarcArchive warcArchive(const std::vector<std::string>& records, WarcGzip gzip) {
  WarcArchive archive;
  std::string plain;
  for (const std::string& record : records) {
    if (gzip == WarcGzip::kPerRecord) {
      archive.offsets.push_back(static_cast<long long>(archive.bytes.size()));
      archive.bytes += gzipMember(record);
    } else {
      archive.offsets.push_back(static_cast<long long>(plain.size()));
      plain += record;
    }
  }
  if (gzip == WarcGzip::kPlain) archive.bytes = plain;
  if (gzip == WarcGzip::kWhole) archive.bytes = gzipMember(plain);
  return archive;
}

void damageMember(WarcArchive* archive, std::size_t record) {
  // The member ends where the next one starts, or at the end of the archive for the last record.
  // record must be below offsets.size().
  const std::size_t end = record + 1 < archive->offsets.size()
                              ? static_cast<std::size_t>(archive->offsets[record + 1])
                              : archive->bytes.size();
  // In the 8-byte gzip trailer the CRC-32 comes first, so end - 6 is its third byte; the length
  // field stays intact.
  archive->bytes[end - 6] ^= 0x55;  // a byte of the CRC-32, which the last 8 bytes hold
}

void damageHeader(WarcArchive* archive, std::size_t record) {
  // At a kPlain offset this overwrites the "WARC" of the version line; the string keeps its
  // length, so the offsets of later records stay valid.
  archive->bytes.replace(static_cast<std::size_t>(archive->offsets[record]), 4, "JUNK");
}

void cutEnd(WarcArchive* archive, std::size_t count) {
  // A count at or above the size leaves an empty archive instead of wrapping below zero.
  archive->bytes.resize(archive->bytes.size() > count ? archive->bytes.size() - count : 0);
}

bool writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream's state after the write: false if the file could not be opened or the write failed.
  return static_cast<bool>(out);
}

}  // namespace vek_test
