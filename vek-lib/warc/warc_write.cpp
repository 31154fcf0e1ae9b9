// warc: the writer: a warcinfo record, then a response and a request record per fetched page,
// each record its own gzip member, with SHA-1 digests in base32 as crawlers write them.
#include "warc/warc.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "file/file.h"
#include "platform/platform_inflate.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "warc";
// Checked by VEK_CHECK_OBJECT in Warc_WriteExchange and Warc_DeleteWriter, so a pointer to any
// other object is caught there.
constexpr char kWriterTag[] = "WarcWriterStruct (warc)";
// "<urn:uuid:" (10), 36 UUID characters and ">" make 47, plus the terminator 48, which fits.
constexpr int kIdSize = 64;  // "<urn:uuid:...>" with its terminator

// SHA-1 (FIPS 180-4) of `length` bytes: the digest WARC readers check.
void sha1(const char* data, std::size_t length, unsigned char digest[20]) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto rotate = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
  // The smallest multiple of 64 that holds the data, the 0x80 byte and the 8-byte bit count:
  // length 55 gives 64, since everything fits in one block, while length 56 gives 128.
  const std::size_t padded = ((length + 8) / 64 + 1) * 64;  // the length, 0x80, zeros, 8 bytes
  unsigned char block[64];
  for (std::size_t at = 0; at < padded; at += 64) {
    for (std::size_t i = 0; i < 64; ++i) {
      const std::size_t n = at + i;
      // Each block is built on the fly, with no padded copy of the input; the bit count goes in
      // big-endian, and the last byte (n == padded - 1) gets a shift of 0, its least significant
      // byte.
      block[i] = n < length        ? static_cast<unsigned char>(data[n])
                 : n == length     ? 0x80
                 : n >= padded - 8 ? static_cast<unsigned char>(bits >> (8 * (padded - 1 - n)))
                                   : 0;
    }
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      // Words are read big-endian from the block.
      w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | block[4 * i + 1] << 16 |
             block[4 * i + 2] << 8 | block[4 * i + 3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      // The round function and its constant change every 20 rounds; rounds 40 to 59 take the
      // majority of b, c and d.
      const std::uint32_t f = i < 20   ? (b & c) | (~b & d)
                              : i < 40 ? b ^ c ^ d
                              : i < 60 ? (b & c) | (b & d) | (c & d)
                                       : b ^ c ^ d;
      const std::uint32_t k = i < 20   ? 0x5A827999
                              : i < 40 ? 0x6ED9EBA1
                              : i < 60 ? 0x8F1BBCDC
                                       : 0xCA62C1D6;
      const std::uint32_t t = rotate(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotate(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  // The digest is the five state words written big-endian, 4 bytes each.
  for (int i = 0; i < 20; ++i)
    digest[i] = static_cast<unsigned char>(h[i / 4] >> (24 - 8 * (i % 4)));
}

// "sha1:" and the digest in base32 (RFC 4648, 32 letters for 20 bytes).
std::string digestOf(std::string_view data) {
  unsigned char digest[20];
  sha1(data.data(), data.size(), digest);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out = "sha1:";
  // Each of the 32 letters takes 5 bits starting at `bit`: two bytes are joined into 16 bits and
  // shifted down to them. At bit 5 (byte 0, shift 5) the value is shifted by 6, which takes the
  // low 3 bits of byte 0 and the top 2 of byte 1. At bit 155 no next byte exists, so 0 stands in
  // and the shift of 8 leaves byte 19's low 5 bits.
  for (int bit = 0; bit < 160; bit += 5) {
    const int byte = bit / 8;
    const int shift = bit % 8;
    unsigned value =
        static_cast<unsigned>(digest[byte]) << 8 | (byte + 1 < 20 ? digest[byte + 1] : 0);
    out += kAlphabet[(value >> (11 - shift)) & 31];
  }
  return out;
}

// The stored response's header block: as received, without the framing the reader no longer
// needs (the body is kept with its codings undone), its length given anew.
std::string storedHead(std::string_view head, int bodyLength) {
  while (!head.empty() && (head.back() == '\r' || head.back() == '\n')) head.remove_suffix(1);
  // Trailing line ends are dropped first, so the loop gives no blank lines; the one blank line
  // that ends the block is appended after the new Content-Length.
  std::string out;
  std::size_t at = 0;
  bool first = true;
  while (at <= head.size()) {
    std::size_t end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    // A line without a colon is compared as a whole name.
    const std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
    const bool framing = Ascii_EqualNoCase(name, std::string_view("Transfer-Encoding")) ||
                         Ascii_EqualNoCase(name, std::string_view("Content-Encoding")) ||
                         Ascii_EqualNoCase(name, std::string_view("Content-Length"));
    // The first line (the status line) is always kept, even if it matched a framing name.
    if (!first && framing) continue;
    out.append(line).append("\r\n");
    first = false;
  }
  out.append("Content-Length: ").append(std::to_string(bodyLength)).append("\r\n\r\n");
  return out;
}

}  // namespace

struct WarcWriterStruct {
  const char* tag;
  FileStruct* file;
  // Counted up by each recordId call, so the ids of one writer get different seeds.
  unsigned long long records;  // written so far, for the record ids
  // Sticky: once set, writeRecord writes nothing more and the public calls return 0.
  bool failed;                 // a write failed: nothing more is written
};

namespace {

// The date of now as WARC-Date writes it.
std::string warcDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // UTC to the second, 20 characters, for example 2000-01-02T03:04:05Z.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A fresh record id: a version 4 UUID whose bits come from the SHA-1 of the writer, its count,
// the time and the address, unique within the run and across runs.
std::string recordId(WarcWriterStruct* writer, std::string_view uri) {
  // The seed joins the writer's address, its record count (incremented here), the time in seconds
  // and the URI.
  const std::string seed = std::to_string(reinterpret_cast<std::uintptr_t>(writer)) + " " +
                           std::to_string(++writer->records) + " " +
                           std::to_string(Time_NowSeconds()) + " " + std::string(uri);
  unsigned char bits[20];
  sha1(seed.data(), seed.size(), bits);
  // Only the first 16 of the 20 digest bytes are used; these two lines set the version nibble to 4
  // and the variant bits to 10.
  bits[6] = static_cast<unsigned char>((bits[6] & 0x0F) | 0x40);
  bits[8] = static_cast<unsigned char>((bits[8] & 0x3F) | 0x80);
  char text[kIdSize];
  String_Format(text, sizeof text,
                "<urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x>",
                bits[0], bits[1], bits[2], bits[3], bits[4], bits[5], bits[6], bits[7], bits[8],
                bits[9], bits[10], bits[11], bits[12], bits[13], bits[14], bits[15]);
  return text;
}

// One record, `fields` its header lines after the version, `block` its content, as one gzip
// member.
bool writeRecord(WarcWriterStruct* writer, const std::string& fields, std::string_view block) {
  if (writer->failed) return false;
  // The content is followed by two CRLFs; Content-Length counts the content alone.
  std::string record =
      "WARC/1.1\r\n" + fields + "Content-Length: " + std::to_string(block.size()) + "\r\n\r\n";
  record.append(block).append("\r\n\r\n");
  // The output buffer is sized by Platform_GzipBound, so the whole record is compressed in one
  // call into one gzip member.
  const int capacity = Platform_GzipBound(static_cast<int>(record.size()));
  std::string member(static_cast<std::size_t>(capacity), '\0');
  int produced = 0;
  int written = 0;
  if (Platform_GzipCompress(record.data(), static_cast<int>(record.size()), member.data(), capacity,
                            &produced) != 1 ||
      File_Write(writer->file, member.data(), produced, &written) != 1 || written != produced) {
    writer->failed = true;
  }
  return !writer->failed;
}

}  // namespace

int Warc_CreateWriter(const char* path, WarcWriterStruct** writer) {
  VEK_CHECK_POINTER(path);
  VEK_CHECK_POINTER(writer);
  *writer = nullptr;
  char16_t wide[kFilePathSize + 1];
  // The path is refused before anything is allocated; the extra wide character leaves room for the
  // terminator.
  if (String_Length(path) > kFilePathSize) return 0;
  String_Utf8ToWide(wide, path, kFilePathSize + 1);
  auto* made = new WarcWriterStruct{kWriterTag, nullptr, 0, false};
  File_Create(&made->file);
  if (File_Open(made->file, wide, kFileOpenWriteNew) != 1) {
    File_Delete(&made->file);
    delete made;
    return 0;
  }
  const std::string info = "software: Quorvel\r\nformat: WARC File Format 1.1\r\n";
  writeRecord(made,
              "WARC-Type: warcinfo\r\nWARC-Record-ID: " + recordId(made, path) +
                  "\r\nWARC-Date: " + warcDate() + "\r\nContent-Type: application/warc-fields\r\n",
              info);
  *writer = made;
  // If the warcinfo record could not be written, the writer is deleted, which also sets *writer
  // back to null, and the call reports failure.
  return made->failed ? (Warc_DeleteWriter(writer), 0) : 1;
}

int Warc_WriteExchange(WarcWriterStruct* writer, const char* uri, const char* request,
                       int requestLength, const char* head, int headLength, const char* body,
                       int bodyLength) {
  VEK_CHECK_OBJECT(writer, kWriterTag);
  VEK_CHECK_POINTER(uri);
  VEK_CHECK_POINTER(request);
  VEK_CHECK_POINTER(head);
  VEK_CHECK_POINTER(body);
  const std::string date = warcDate();
  // The response id is made first, so the request record can name it in WARC-Concurrent-To; the
  // request then takes the next count.
  const std::string response = recordId(writer, uri);
  const std::string payload(body, static_cast<std::size_t>(bodyLength));
  // The block is the rebuilt header block followed by the body. The payload digest covers only the
  // body, while the block digest covers both.
  const std::string block =
      storedHead(std::string_view(head, static_cast<std::size_t>(headLength)), bodyLength) +
      payload;
  writeRecord(writer,
              "WARC-Type: response\r\nWARC-Record-ID: " + response + "\r\nWARC-Date: " + date +
                  "\r\nWARC-Target-URI: " + uri + "\r\nWARC-Payload-Digest: " + digestOf(payload) +
                  "\r\nWARC-Block-Digest: " + digestOf(block) +
                  "\r\nContent-Type: application/http; msgtype=response\r\n",
              block);
  const std::string_view sent(request, static_cast<std::size_t>(requestLength));
  writeRecord(writer,
              "WARC-Type: request\r\nWARC-Record-ID: " + recordId(writer, uri) + "\r\nWARC-Date: " +
                  date + "\r\nWARC-Target-URI: " + uri + "\r\nWARC-Concurrent-To: " + response +
                  "\r\nWARC-Block-Digest: " + digestOf(sent) +
                  "\r\nContent-Type: application/http; msgtype=request\r\n",
              sent);
  // 0 when either record, or any earlier write, failed.
  return writer->failed ? 0 : 1;
}

int Warc_DeleteWriter(WarcWriterStruct** writer) {
  VEK_CHECK_POINTER(writer);
  WarcWriterStruct* w = *writer;
  // Deleting a writer that is already null succeeds, so a second delete does no harm.
  if (w == nullptr) return 1;
  VEK_CHECK_OBJECT(w, kWriterTag);
  File_Close(w->file);
  File_Delete(&w->file);
  delete w;
  *writer = nullptr;
  return 1;
}
