// coding: the codings of an HTTP body, shared by the transfer and the archive reader: chunked
// framing (taken out in place), the content-coding names, and one decoder that undoes a content
// coding into a bounded room, identity being the trivial one.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

struct PlatformInflateStruct;

// The content codings, by what undoes them.
enum CodingContent : int {
  kCodingIdentity = 0,  // the body as sent: the empty value or "identity"
  kCodingGzip = 1,      // "gzip" or "x-gzip"
  kCodingDeflate = 2,   // "deflate": zlib-wrapped, or a raw stream as some servers send
  kCodingUnknown = 3,   // any other value, a list of codings included: it cannot be undone
  kCodingEnd = 4
};

// Where a chunked body stands between two pieces.
struct CodingChunkedStruct {
  int state;           // a step of the chunk grammar (coding_chunked.cpp)
  int digits;          // hex digits of the size line read so far
  std::uint64_t left;  // data bytes left in the current chunk
  int done;            // 1 once the last chunk and its trailer were read
};
static_assert(std::is_standard_layout_v<CodingChunkedStruct> &&
              std::is_trivial_v<CodingChunkedStruct>);

// One body's content decoder; zero-filled it is ready for Coding_Begin.
struct CodingDecoderStruct {
  int coding;    // CodingContent of the body under way
  int failed;    // sticky: corrupt data, or bytes of a coding that cannot be undone
  int finished;  // 1 once a compressed stream's end was decoded; later bytes are dropped
  int holding;   // 1 when the last call filled its room: output may be held without input
  PlatformInflateStruct* inflaters[kCodingEnd];  // by coding, made at first use, kept for reuse
};
static_assert(std::is_standard_layout_v<CodingDecoderStruct> &&
              std::is_trivial_v<CodingDecoderStruct>);

// The CodingContent a Content-Encoding value names (blanks around it ignored, ASCII case too).
// An unknown coding is refused by the decoder rather than passed on: its bytes are not the
// page, and handing them out as if they were would lose the page without a word.
int Coding_FromName(std::string_view contentEncoding);
// 1 when a Transfer-Encoding value ends in the coding "chunked" (the last one frames the body
// whenever there is one), else 0.
int Coding_IsChunked(std::string_view transferEncoding);
// Takes the chunk framing out of `count` bytes in place: the chunk data moves to the front of
// `bytes` (*kept bytes) and *used input bytes were read; after the last chunk and its trailer
// (state->done) later bytes are left unread. Bare LF line ends are taken. 1, or 0 for good on a
// malformed size or line end (the counts then tell how far it got).
int Coding_Unchunk(CodingChunkedStruct* state, char* bytes, int count, int* kept, int* used);

// Readies the decoder for a new body of `coding` (a CodingContent), forgetting the last one's
// state and failure; 1, cannot fail.
int Coding_Begin(CodingDecoderStruct* decoder, int coding);
// Decodes from `in` (`count` bytes) into `out` (`room` bytes) until the input is used, the room
// is full or a compressed stream ends (the rest of the input then counts as consumed and is
// dropped): *consumed and *produced. Call it again with no input while decoder->holding is 1.
// 1, or 0 for good (decoder->failed) on corrupt data, on a coding that cannot be undone (its
// first byte), or on a decoder that no longer moves; the counts tell what came before.
int Coding_Decode(CodingDecoderStruct* decoder, const char* in, int count, int* consumed, char* out,
                  int room, int* produced);
// 1 when the coding says the body is whole: a compressed stream's end was decoded; identity
// cannot tell, so 0 for it and for an unknown coding.
int Coding_StreamEnded(const CodingDecoderStruct* decoder);
// Frees the decompressors and zero-fills the decoder; 1, cannot fail.
int Coding_Free(CodingDecoderStruct* decoder);
