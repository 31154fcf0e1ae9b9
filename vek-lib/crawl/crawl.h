// crawl: which URLs a crawl visits: the form it compares them in, the scope around a seed, the
// set of URLs already seen, and the links it follows.
#pragma once

#include <cstdint>
#include <type_traits>

#include "internet/internet.h"

// ---------------------------------------------------------------------------------------------
// The crawl's URL form: the standard serialisation without its fragment. Two texts that name
// one page ("HTTP://Host:80/a/../b#x" and "http://host/b") have one form; the scope and the
// seen set take URLs in it.

// Resolves the `length` bytes of `reference` against `base` (null or empty: the reference is
// absolute) as UrlStandard_Resolve does, drops the fragment and writes the result with a
// terminator into `out` of `capacity` bytes. 1, or 0 with `out` empty (when capacity > 0) when
// the reference does not resolve or the result does not fit.
int Crawl_NormalizeUrl(const char* reference, int length, const char* base, char* out,
                       int capacity);

// 1 when the crawl follows the `attribute` of the `element` (both without case): the href of
// a and area, the src of frame and iframe. Else 0.
int Crawl_IsFollowedLink(const char* element, const char* attribute);

// ---------------------------------------------------------------------------------------------
// Scope: the URLs a crawl from one seed may visit. Only http and https URLs are ever in scope.

enum CrawlScopeKind {
  kCrawlScopeHost,    // the seed's host and port, whatever the scheme ("h:8080"; a scheme's
                      // default port is no port, so http://h/ and https://h/ are one host)
  kCrawlScopeDomain,  // the seed's registrable domain (Public Suffix List); an IP address, or a
                      // host with no registrable domain (a public suffix, "localhost"), is its
                      // own domain
  kCrawlScopePrefix,  // URLs whose text starts with the seed's up to the last '/' of its path
  kCrawlScopeKindEnd
};

// The kinds' names, as a user writes them.
inline constexpr const char* kCrawlScopeNames[kCrawlScopeKindEnd] = {"host", "domain", "prefix"};

inline constexpr char kCrawlScopeTag[] = "CrawlScopeStruct (crawl)";
inline constexpr int kCrawlScopeKeySize = kUrlLengthMaximum + 1;

struct CrawlScopeStruct {
  const char* tag;
  int kind;                      // a CrawlScopeKind
  char key[kCrawlScopeKeySize];  // host[:port], registrable domain, or URL prefix
  int keyLength;
};
static_assert(std::is_standard_layout_v<CrawlScopeStruct> && std::is_trivial_v<CrawlScopeStruct>);

// 1 with *kind the CrawlScopeKind that `name` names (exact case), else 0 with *kind 0.
int CrawlScope_ParseKind(const char* name, int* kind);
// A scope of `kind` around `seed` (any URL text; it is brought to the crawl's form first) into
// *scope. 1, or 0 with *scope null when the kind is unknown or the seed is no http or https URL.
int CrawlScope_Create(CrawlScopeStruct** scope, int kind, const char* seed);
// Frees the scope and nulls the caller's pointer. Always 1.
int CrawlScope_Delete(CrawlScopeStruct** scope);
// 1 when `url`, in the crawl's form (Crawl_NormalizeUrl), is in scope, else 0.
int CrawlScope_Contains(const CrawlScopeStruct* scope, const char* url);

// ---------------------------------------------------------------------------------------------
// Seen set: each URL once. The texts lie back to back, each after a two-byte length, in chunks
// of kCrawlSeenChunkBytes (a full chunk is cut to what it holds); an open-addressing table of
// 8-byte slots, at most three quarters full, points into them. So the set holds at most the
// URLs' bytes + kCrawlSeenBytesPerUrl bytes each + kCrawlSeenFixedBytes, allocator blocks
// included; growing the table briefly needs its old slots beside the new ones.

inline constexpr char kCrawlSeenTag[] = "CrawlSeenStruct (crawl)";
inline constexpr int kCrawlSeenChunkBytes = 1 << 20;
inline constexpr int kCrawlSeenUrlMaximum = kUrlLengthMaximum;  // longest URL kept, in bytes
inline constexpr int kCrawlSeenBytesPerUrl = 24;      // 2 of length, 8 / (3/8) of table at most
inline constexpr int kCrawlSeenFixedBytes = 2 << 20;  // the open chunk, the least table, lists

struct CrawlSeenStruct {
  const char* tag;
  std::uint64_t* slots;  // 0: empty; else the hash's high half above a chunk reference
  int slotCount;         // a power of two
  int count;             // URLs held
  char** chunks;         // the texts; every chunk but the last cut to its used bytes
  int* chunkBytes;       // each chunk's allocated size
  int chunkCount;
  int chunkCapacity;   // room in the two lists above
  int used;            // bytes used in the last chunk
  std::uint64_t seed;  // of the hash, chosen per set so crafted URLs cannot crowd one slot
};
static_assert(std::is_standard_layout_v<CrawlSeenStruct> && std::is_trivial_v<CrawlSeenStruct>);

// An empty set into *seen. Always 1.
int CrawlSeen_Create(CrawlSeenStruct** seen);
// Frees the set and its texts and nulls the caller's pointer. Always 1.
int CrawlSeen_Delete(CrawlSeenStruct** seen);
// Adds the `length` bytes of `url`, a text in the crawl's form, unless the set holds it: 1 with
// *added 1 when it was new, 1 with *added 0 when it was seen before; 0 with *added 0 when it is
// longer than kCrawlSeenUrlMaximum, holds a '#', or the set is full (about 4 GiB of URLs).
int CrawlSeen_Add(CrawlSeenStruct* seen, const char* url, int length, int* added);
// 1 when the set holds the `length` bytes of `url`, else 0; cannot fail.
int CrawlSeen_Contains(const CrawlSeenStruct* seen, const char* url, int length);
// The number of URLs held; cannot fail.
int CrawlSeen_GetCount(const CrawlSeenStruct* seen);
