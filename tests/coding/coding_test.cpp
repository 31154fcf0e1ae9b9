// Tests of the coding module: the coding names, chunked framing taken out whole and split across
// reads, and the content decoder over every coding, whole and in small pieces and rooms.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "coding/coding.h"
#include "common/compress.h"

namespace {

using vek_test::compress;
using vek_test::Wrapper;

// Content codings are matched with blanks trimmed and case ignored, and "x-gzip" counts as gzip.
// An empty value means identity. A list of several codings, or a name that only starts like a
// known one, is unknown.
TEST(CodingNames, ContentAndTransferCodings) {
  struct Case {
    const char* value;
    int coding;
  };
  constexpr Case kCases[] = {
      {"", kCodingIdentity},
      {"identity", kCodingIdentity},
      {" IDENTITY\t", kCodingIdentity},
      {"gzip", kCodingGzip},
      {"x-gzip", kCodingGzip},
      {"GZip ", kCodingGzip},
      {"deflate", kCodingDeflate},
      {"Deflate", kCodingDeflate},
      {"br", kCodingUnknown},
      {"compress", kCodingUnknown},
      {"zstd", kCodingUnknown},
      {"gzip, deflate", kCodingUnknown},
      {"gzip, identity", kCodingUnknown},
      {"gzipped", kCodingUnknown},
      {"utf-8", kCodingUnknown},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Coding_FromName(c.value), c.coding) << "case: \"" << c.value << "\"";
  }
  struct Chunked {
    const char* value;
    int chunked;
  };
  // Chunked counts only as the last transfer coding: "gzip, chunked" is chunked, while "chunked,
  // gzip" is not.
  constexpr Chunked kChunked[] = {
      {"chunked", 1},      {"Chunked", 1},       {" chunked ", 1}, {"gzip, chunked", 1},
      {"gzip,chunked", 1}, {"chunked, gzip", 0}, {"", 0},          {"xchunked", 0},
      {"identity", 0},
  };
  for (const Chunked& c : kChunked) {
    EXPECT_EQ(Coding_IsChunked(c.value), c.chunked) << "case: \"" << c.value << "\"";
  }
}

// result stays 1 while the framing is good and becomes 0 on a failure. done copies the state's
// flag, which is set once the last chunk and its trailer have been read.
struct Unchunked {
  int result;
  std::string data;
  int done;
  std::size_t used;  // input bytes read in all
};

// Takes the framing out of `input` in pieces of `piece` bytes (0: all at once), as reads would
// hand them over, until the body ends or fails.
Unchunked unchunk(std::string_view input, std::size_t piece) {
  // Zero-filled state starts a body before its first size line.
  CodingChunkedStruct state{};
  Unchunked out{1, "", 0, 0};
  // The loop stops on a failure, at the end of the body, or when the input runs out; bytes after
  // the end are never offered.
  while (out.used < input.size() && out.result == 1 && state.done == 0) {
    const std::size_t size = piece == 0 ? input.size() : piece;
    // Each piece starts at the first byte not yet used, so bytes that one call leaves unused are
    // offered again at the start of the next piece.
    std::string bytes(input.substr(out.used, size));
    int kept = -1;
    int used = -1;
    out.result = Coding_Unchunk(&state, bytes.data(), static_cast<int>(bytes.size()), &kept, &used);
    // Coding_Unchunk moves the data bytes to the front of the buffer it was given, so the first
    // kept bytes are body and the rest of used were framing.
    EXPECT_LE(kept, used);
    out.data.append(bytes.data(), static_cast<std::size_t>(kept));
    out.used += static_cast<std::size_t>(used);
  }
  out.done = state.done;
  return out;
}

// Each case runs whole and then in pieces of 1, 2 and 7 bytes, so size lines, line ends and data
// are split across calls at many different points, and every split must give the same result.
TEST(CodingChunked, FramingWholeAndSplitAcrossReads) {
  struct Case {
    const char* name;
    std::string_view input;
    int result;
    const char* data;
    int done;
    std::size_t used;  // kAll: the whole input
  };
  constexpr std::size_t kAll = ~std::size_t{0};
  // used is where reading stopped. "1\r\nx\r\n0\r\n\r\n" is 3+3+3+2 = 11 bytes. "3\r\nabcX" fails
  // at X after 6 bytes. "3\r\nabc\r" fails after 7. A sixteenth hex digit fails after the 15
  // before it.
  constexpr Case kCases[] = {
      {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 1, "abcde", 1, kAll},
      {"upper and lower hex", "A\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n", 1,
       "01234567890123456789", 1, kAll},
      {"extensions after the size", "3;name=value\r\nabc\r\n0;last\r\n\r\n", 1, "abc", 1, kAll},
      {"blanks after the size", "3 \t\r\nabc\r\n0\r\n\r\n", 1, "abc", 1, kAll},
      {"trailer lines", "3\r\nabc\r\n0\r\nX-One: 1\r\nX-Two: 2\r\n\r\n", 1, "abc", 1, kAll},
      {"bare LF line ends", "3\nabc\n0\n\n", 1, "abc", 1, kAll},
      {"bytes after the end are left unread", "1\r\nx\r\n0\r\n\r\nnext", 1, "x", 1, 11},
      {"leading zeros", "0003\r\nabc\r\n0\r\n\r\n", 1, "abc", 1, kAll},
      {"cut in the data", "5\r\nab", 1, "ab", 0, kAll},
      {"cut before the last chunk", "3\r\nabc\r\n", 1, "abc", 0, kAll},
      {"no size", "\r\nabc\r\n", 0, "", 0, 0},
      {"size that is no hex", "zz\r\nabc\r\n0\r\n\r\n", 0, "", 0, 0},
      {"sign before the size", "+3\r\nabc\r\n0\r\n\r\n", 0, "", 0, 0},
      {"sixteen hex digits", "1000000000000000\r\nabc", 0, "", 0, 15},
      {"fifteen hex digits are taken", "000000000000003\r\nabc\r\n0\r\n\r\n", 1, "abc", 1, kAll},
      {"CR without LF in the size line", "3\rabc\r\n0\r\n\r\n", 0, "", 0, 2},
      {"data longer than its size", "3\r\nabcX\r\n0\r\n\r\n", 0, "abc", 0, 6},
      {"CR then no LF after the data", "3\r\nabc\rX0\r\n\r\n", 0, "abc", 0, 7},
      {"CR without LF after the last chunk", "0\r\n\rX", 0, "", 0, 4},
  };
  for (const Case& c : kCases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
      const Unchunked got = unchunk(c.input, piece);
      EXPECT_EQ(got.result, c.result) << "case: " << c.name << ", pieces of " << piece;
      EXPECT_EQ(got.data, c.data) << "case: " << c.name << ", pieces of " << piece;
      EXPECT_EQ(got.done, c.done) << "case: " << c.name << ", pieces of " << piece;
      EXPECT_EQ(got.used, c.used == kAll ? c.input.size() : c.used)
          << "case: " << c.name << ", pieces of " << piece;
    }
  }
}

// ended is what Coding_StreamEnded reports once the input is spent; identity never reports an end.
struct Decoded {
  int result;
  std::string data;
  int ended;
};

// Decodes `input` as `coding` in pieces of `piece` bytes into rooms of `room` bytes, draining
// what the decoder holds after each piece, as the transfer does.
Decoded decode(CodingDecoderStruct* d, int coding, std::string_view input, std::size_t piece,
               int room) {
  // Coding_Begin sets the decoder up for a new body in the given coding.
  Coding_Begin(d, coding);
  Decoded out{1, "", 0};
  std::string space(static_cast<std::size_t>(room), '\0');
  // The loop goes on after the input is spent while holding is 1. Each such call gets 0 input
  // bytes and only drains output that did not fit into the room before.
  for (std::size_t at = 0; out.result == 1 && (at < input.size() || d->holding == 1);) {
    // The piece is whatever input is left or piece bytes, whichever is smaller; for example, 7
    // bytes left with pieces of 100 gives 7.
    const std::size_t size = input.size() - at < piece ? input.size() - at : piece;
    int consumed = -1;
    int produced = -1;
    out.result = Coding_Decode(d, input.data() + at, static_cast<int>(size), &consumed,
                               space.data(), room, &produced);
    EXPECT_GE(consumed, 0);
    EXPECT_LE(static_cast<std::size_t>(consumed), size);
    EXPECT_GE(produced, 0);
    EXPECT_LE(produced, room);
    out.data.append(space.data(), static_cast<std::size_t>(produced));
    at += static_cast<std::size_t>(consumed);
    // A call that neither takes nor gives would repeat forever, so the loop ends there.
    if (consumed == 0 && produced == 0) break;
  }
  out.ended = Coding_StreamEnded(d);
  return out;
}

TEST(CodingDecoder, EveryCodingWholeAndInSmallPiecesAndRooms) {
  std::string page = "<html><body>";
  // About 2000 lines make a page that compresses to many pieces and inflates to far more than the
  // small rooms.
  for (int i = 0; i < 2000; ++i) page += "<p>line " + std::to_string(i) + "</p>";
  const std::string gzip = compress(page, Wrapper::kGzip);
  const std::string zlib = compress(page, Wrapper::kZlib);
  const std::string raw = compress(page, Wrapper::kRaw);
  std::string corrupt = gzip;
  // The 40 flipped bytes lie in the compressed data after the gzip header, so inflating them fails
  // partway through.
  for (std::size_t i = 20; i < 60; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  std::string badCheck = gzip;
  // The gzip trailer is CRC-32 then length, 4 bytes each. Size-6 falls inside the CRC, so the data
  // inflates in full but the check fails.
  badCheck[badCheck.size() - 6] = static_cast<char>(badCheck[badCheck.size() - 6] ^ 1);
  struct Case {
    const char* name;
    int coding;
    std::string input;
    int result;
    std::string data;
    int ended;
    bool prefix;  // only a shorter start of `data` comes out (the stream was cut or broke)
  };
  // Trailing bytes after a complete stream are ignored with success. A zlib stream cut to one byte
  // gives nothing, yet it is no failure.
  const Case kCases[] = {
      {"identity copies", kCodingIdentity, page, 1, page, 0, false},
      {"identity of nothing", kCodingIdentity, "", 1, "", 0, false},
      {"gzip", kCodingGzip, gzip, 1, page, 1, false},
      {"deflate with the zlib wrapper", kCodingDeflate, zlib, 1, page, 1, false},
      {"raw deflate", kCodingDeflate, raw, 1, page, 1, false},
      {"gzip with trailing garbage", kCodingGzip, gzip + "garbage after the end", 1, page, 1,
       false},
      {"raw deflate with trailing garbage", kCodingDeflate, raw + "\x01\x02junk", 1, page, 1,
       false},
      {"gzip cut short", kCodingGzip, gzip.substr(0, gzip.size() / 2), 1, page, 0, true},
      {"deflate cut to one byte", kCodingDeflate, zlib.substr(0, 1), 1, "", 0, false},
      {"gzip that is corrupt", kCodingGzip, corrupt, 0, page, 0, true},
      {"gzip with a bad checksum", kCodingGzip, badCheck, 0, page, 0, true},
      {"gzip that is no gzip", kCodingGzip, "<html>plain</html>", 0, "", 0, false},
      {"unknown coding refuses its bytes", kCodingUnknown, "xyz", 0, "", 0, false},
      {"unknown coding of an empty body", kCodingUnknown, "", 1, "", 0, false},
  };
  CodingDecoderStruct d{};  // one decoder for every case: a new body forgets the last
  for (const Case& c : kCases) {
    for (const auto& [piece, room] :
         {std::pair<std::size_t, int>{1u << 20, 1 << 20}, {1, 1}, {5, 64}, {100, 3}}) {
      const Decoded got = decode(&d, c.coding, c.input, piece, room);
      const std::string where = std::string("case: ") + c.name + ", pieces of " +
                                std::to_string(piece) + ", rooms of " + std::to_string(room);
      EXPECT_EQ(got.result, c.result) << where;
      EXPECT_EQ(got.ended, c.ended) << where;
      // The failed flag is set exactly when a call returned 0.
      EXPECT_EQ(d.failed, c.result == 1 ? 0 : 1) << where;
      // How far a cut or broken stream gets before it stops depends on the piece size, so the
      // output is only checked to be a start of the page.
      if (c.prefix) {
        EXPECT_LE(got.data.size(), page.size()) << where;
        EXPECT_EQ(got.data, page.substr(0, got.data.size())) << where;
      } else {
        EXPECT_EQ(got.data, c.data) << where;
      }
    }
  }
  // A failure is sticky: the next call fails too and gives nothing.
  decode(&d, kCodingGzip, corrupt, 1u << 20, 1 << 20);
  int consumed = -1;
  int produced = -1;
  char room[16];
  // After the corrupt body, even valid gzip bytes are refused with nothing consumed or produced.
  EXPECT_EQ(Coding_Decode(&d, gzip.data(), 10, &consumed, room, sizeof room, &produced), 0);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(produced, 0);
  // Coding_Free releases both inflaters and leaves null in their slots.
  Coding_Free(&d);
  EXPECT_EQ(d.inflaters[kCodingGzip], nullptr);
  EXPECT_EQ(d.inflaters[kCodingDeflate], nullptr);
}

TEST(CodingDecoder, AZeroFilledDecoderIsIdentityAndFreeIsHarmlessTwice) {
  CodingDecoderStruct d{};
  char room[8];
  int consumed = -1;
  int produced = -1;
  // A zero-filled decoder acts as identity: it copies only what fits into the 8-byte room, so 8 of
  // the 10 bytes are consumed.
  EXPECT_EQ(Coding_Decode(&d, "abcdefghij", 10, &consumed, room, sizeof room, &produced), 1);
  EXPECT_EQ(consumed, 8);
  EXPECT_EQ(produced, 8);
  EXPECT_EQ(std::string(room, 8), "abcdefgh");
  // Coding_Free returns 1 with no inflaters made, and again on a second call.
  EXPECT_EQ(Coding_Free(&d), 1);
  EXPECT_EQ(Coding_Free(&d), 1);
}

}  // namespace
