// crawl: the crawl's URL form, scopes, seen set and followed links.
#include "crawl/crawl.h"

#include <cstring>
#include <string_view>

#include "platform/platform_psl.h"
#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "crawl";

// The element and attribute pairs whose URL is a page the crawl fetches next.
struct FollowedLink {
  std::string_view element;
  std::string_view attribute;
};
constexpr FollowedLink kFollowedLinks[] = {
    {"a", "href"}, {"area", "href"}, {"frame", "src"}, {"iframe", "src"}};

// The parts of a URL in the crawl's form that scopes compare; views into the text.
struct Authority {
  std::string_view scheme;    // "http" or "https"
  std::string_view hostPort;  // host, and ":port" when the URL names one
  std::string_view host;      // name, IPv4 address, or "[IPv6]"
  std::string_view path;      // from the '/' after the authority to the query
};

// Splits a serialised http or https URL; false for any other scheme or shape.
bool splitUrl(std::string_view url, Authority* parts) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  parts->scheme = url.substr(0, colon);
  if (parts->scheme != "http" && parts->scheme != "https") return false;
  if (url.substr(colon, 3) != "://") return false;
  std::string_view rest = url.substr(colon + 3);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return false;
  parts->hostPort = authority;
  const std::size_t portColon =
      authority.front() == '[' ? authority.find(':', authority.find(']')) : authority.find(':');
  parts->host = authority.substr(0, portColon);
  const std::string_view afterAuthority = end == std::string_view::npos ? "" : rest.substr(end);
  parts->path = afterAuthority.substr(0, afterAuthority.find_first_of("?#"));
  return true;
}

// A host the URL parser wrote as an address: bracketed IPv6, or dotted IPv4 (the parser turns
// every host that ends in a number into one).
bool isAddress(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  for (char c : host) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return !host.empty();
}

// The registrable domain of `host` into `out` (kCrawlScopeKeySize bytes): an address, or a name
// with none, is its own. The length, or -1 when the host does not fit.
int domainOf(std::string_view host, char* out) {
  if (host.size() >= static_cast<std::size_t>(kCrawlScopeKeySize)) return -1;
  char name[kCrawlScopeKeySize];
  std::memcpy(name, host.data(), host.size());
  name[host.size()] = '\0';
  if (!isAddress(host) && Platform_RegistrableDomain(name, out, kCrawlScopeKeySize) == 1) {
    return String_Length(out);
  }
  std::memcpy(out, name, host.size() + 1);
  return static_cast<int>(host.size());
}

// ---- seen set ----

constexpr int kOffsetBits = 20;  // a reference: (chunk + 1) << kOffsetBits | offset in it
static_assert(kCrawlSeenChunkBytes == 1 << kOffsetBits);
constexpr int kChunkLimit = (1 << (32 - kOffsetBits)) - 1;
constexpr int kLengthBytes = 2;
static_assert(kCrawlSeenUrlMaximum < 1 << (8 * kLengthBytes));
constexpr int kLeastSlots = 1024;
constexpr int kLeastChunks = 16;
constexpr int kMostSlots = 1 << 27;  // the largest table a tracked block can hold

// A seeded 64-bit hash, eight bytes a step.
std::uint64_t hashOf(const char* text, int length, std::uint64_t seed) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = seed ^ (static_cast<std::uint64_t>(length) * kMultiplier);
  int i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + i, 8);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 31;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, text + i, static_cast<std::size_t>(length - i));
  h = (h ^ tail) * kMultiplier;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

std::string_view textAt(const CrawlSeenStruct* seen, std::uint32_t reference) {
  const char* chunk = seen->chunks[(reference >> kOffsetBits) - 1];
  const char* at = chunk + (reference & (kCrawlSeenChunkBytes - 1));
  const int length = static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8;
  return {at + kLengthBytes, static_cast<std::size_t>(length)};
}

// The first slot to try for a slot value, from the hash's high half it keeps: the table grows
// without hashing any text again.
std::size_t homeOf(std::uint64_t value, int count) {
  return static_cast<std::size_t>(value >> 32) & static_cast<std::size_t>(count - 1);
}

// Places a slot value in a table of `count` slots (a power of two) that has room.
void place(std::uint64_t* slots, int count, std::uint64_t value) {
  std::size_t index = homeOf(value, count);
  while (slots[index] != 0) index = (index + 1) & static_cast<std::size_t>(count - 1);
  slots[index] = value;
}

// Doubles the table; false when it is as large as a block can be.
bool growTable(CrawlSeenStruct* seen) {
  if (seen->slotCount >= kMostSlots) return false;
  const int count = seen->slotCount * 2;
  auto* slots =
      static_cast<std::uint64_t*>(VEK_ALLOC(count * static_cast<int>(sizeof(std::uint64_t))));
  for (int i = 0; i < seen->slotCount; ++i) {
    if (seen->slots[i] != 0) place(slots, count, seen->slots[i]);
  }
  void* old = seen->slots;
  VEK_FREE(&old, seen->slotCount * static_cast<int>(sizeof(std::uint64_t)));
  seen->slots = slots;
  seen->slotCount = count;
  return true;
}

// Room for `bytes` more in the last chunk, opening a new one (the full one cut to its used
// bytes) when needed; false when no chunk can be added.
bool makeRoom(CrawlSeenStruct* seen, int bytes) {
  if (seen->chunkCount > 0 && seen->used + bytes <= seen->chunkBytes[seen->chunkCount - 1]) {
    return true;
  }
  if (seen->chunkCount >= kChunkLimit) return false;
  if (seen->chunkCount > 0) {
    const int last = seen->chunkCount - 1;
    seen->chunks[last] = static_cast<char*>(
        Memory_Grow(seen->chunks[last], seen->chunkBytes[last], seen->used, kModule, __LINE__));
    seen->chunkBytes[last] = seen->used;
  }
  if (seen->chunkCount == seen->chunkCapacity) {
    const int capacity = seen->chunkCapacity * 2;
    seen->chunks = static_cast<char**>(
        Memory_Grow(seen->chunks, seen->chunkCapacity * static_cast<int>(sizeof(char*)),
                    capacity * static_cast<int>(sizeof(char*)), kModule, __LINE__));
    seen->chunkBytes = static_cast<int*>(
        Memory_Grow(seen->chunkBytes, seen->chunkCapacity * static_cast<int>(sizeof(int)),
                    capacity * static_cast<int>(sizeof(int)), kModule, __LINE__));
    seen->chunkCapacity = capacity;
  }
  seen->chunks[seen->chunkCount] = static_cast<char*>(VEK_ALLOC(kCrawlSeenChunkBytes));
  seen->chunkBytes[seen->chunkCount] = kCrawlSeenChunkBytes;
  ++seen->chunkCount;
  seen->used = 0;
  return true;
}

// The slot that holds `text` (its hash `high` half), or the empty slot where it would go.
std::size_t slotOf(const CrawlSeenStruct* seen, std::string_view text, std::uint64_t high) {
  const std::size_t mask = static_cast<std::size_t>(seen->slotCount - 1);
  std::size_t index = homeOf(high, seen->slotCount);
  for (; seen->slots[index] != 0; index = (index + 1) & mask) {
    const std::uint64_t value = seen->slots[index];
    if ((value & 0xFFFFFFFF00000000ull) == high &&
        textAt(seen, static_cast<std::uint32_t>(value)) == text) {
      break;
    }
  }
  return index;
}

}  // namespace

int Crawl_NormalizeUrl(const char* reference, int length, const char* base, char* out,
                       int capacity) {
  VEK_CHECK_POINTER(reference);
  VEK_CHECK_POINTER(out);
  if (UrlStandard_Resolve(reference, length, base, out, capacity) != 1) return 0;
  char* fragment = std::strchr(out, '#');
  if (fragment != nullptr) *fragment = '\0';
  return 1;
}

int Crawl_IsFollowedLink(const char* element, const char* attribute) {
  VEK_CHECK_POINTER(element);
  VEK_CHECK_POINTER(attribute);
  for (const FollowedLink& link : kFollowedLinks) {
    if (Ascii_EqualNoCase(std::string_view(element), link.element) &&
        Ascii_EqualNoCase(std::string_view(attribute), link.attribute)) {
      return 1;
    }
  }
  return 0;
}

int CrawlScope_ParseKind(const char* name, int* kind) {
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(kind);
  *kind = 0;
  for (int i = 0; i < kCrawlScopeKindEnd; ++i) {
    if (String_Compare(name, kCrawlScopeNames[i]) == 1) {
      *kind = i;
      return 1;
    }
  }
  return 0;
}

int CrawlScope_Create(CrawlScopeStruct** scope, int kind, const char* seed) {
  VEK_CHECK_POINTER(scope);
  VEK_CHECK_POINTER(seed);
  *scope = nullptr;
  if (kind < 0 || kind >= kCrawlScopeKindEnd) return 0;
  char url[kCrawlScopeKeySize];
  Authority parts{};
  if (Crawl_NormalizeUrl(seed, String_Length(seed), nullptr, url, sizeof url) != 1 ||
      !splitUrl(url, &parts)) {
    return 0;
  }
  auto* created = VEK_NEW(CrawlScopeStruct);
  created->tag = kCrawlScopeTag;
  created->kind = kind;
  std::string_view key;
  switch (kind) {
    case kCrawlScopeHost:
      key = parts.hostPort;
      break;
    case kCrawlScopeDomain:
      // The host fits: it is part of a URL no longer than the key.
      created->keyLength = domainOf(parts.host, created->key);
      *scope = created;
      return 1;
    default:  // prefix: up to and with the path's last '/' (the path starts with one)
      key = std::string_view(url).substr(
          0, static_cast<std::size_t>(parts.path.data() - url) + parts.path.rfind('/') + 1);
      break;
  }
  std::memcpy(created->key, key.data(), key.size());
  created->key[key.size()] = '\0';
  created->keyLength = static_cast<int>(key.size());
  *scope = created;
  return 1;
}

int CrawlScope_Delete(CrawlScopeStruct** scope) {
  VEK_CHECK_POINTER(scope);
  if (*scope == nullptr) return 1;
  VEK_CHECK_OBJECT(*scope, kCrawlScopeTag);
  VEK_DELETE(scope);
  return 1;
}

int CrawlScope_Contains(const CrawlScopeStruct* scope, const char* url) {
  VEK_CHECK_OBJECT(scope, kCrawlScopeTag);
  VEK_CHECK_POINTER(url);
  const std::string_view text(url);
  const std::string_view key(scope->key, static_cast<std::size_t>(scope->keyLength));
  Authority parts{};
  if (!splitUrl(text, &parts)) return 0;
  switch (scope->kind) {
    case kCrawlScopeHost:
      return parts.hostPort == key ? 1 : 0;
    case kCrawlScopeDomain: {
      char domain[kCrawlScopeKeySize];
      const int length = domainOf(parts.host, domain);
      return length >= 0 && std::string_view(domain, static_cast<std::size_t>(length)) == key ? 1
                                                                                              : 0;
    }
    default:
      return text.substr(0, key.size()) == key ? 1 : 0;
  }
}

int CrawlSeen_Create(CrawlSeenStruct** seen) {
  VEK_CHECK_POINTER(seen);
  auto* created = VEK_NEW(CrawlSeenStruct);
  created->tag = kCrawlSeenTag;
  created->slotCount = kLeastSlots;
  created->slots =
      static_cast<std::uint64_t*>(VEK_ALLOC(kLeastSlots * static_cast<int>(sizeof(std::uint64_t))));
  created->chunkCapacity = kLeastChunks;
  created->chunks = static_cast<char**>(VEK_ALLOC(kLeastChunks * static_cast<int>(sizeof(char*))));
  created->chunkBytes = static_cast<int*>(VEK_ALLOC(kLeastChunks * static_cast<int>(sizeof(int))));
  // Different for every set and run: the time and where the set lies.
  created->seed = hashOf(reinterpret_cast<const char*>(&created), sizeof created,
                         static_cast<std::uint64_t>(Time_NowSeconds() * 1e6));
  *seen = created;
  return 1;
}

int CrawlSeen_Delete(CrawlSeenStruct** seen) {
  VEK_CHECK_POINTER(seen);
  CrawlSeenStruct* object = *seen;
  if (object == nullptr) return 1;
  VEK_CHECK_OBJECT(object, kCrawlSeenTag);
  for (int i = 0; i < object->chunkCount; ++i) {
    void* chunk = object->chunks[i];
    VEK_FREE(&chunk, object->chunkBytes[i]);
  }
  void* block = object->chunks;
  VEK_FREE(&block, object->chunkCapacity * static_cast<int>(sizeof(char*)));
  block = object->chunkBytes;
  VEK_FREE(&block, object->chunkCapacity * static_cast<int>(sizeof(int)));
  block = object->slots;
  VEK_FREE(&block, object->slotCount * static_cast<int>(sizeof(std::uint64_t)));
  VEK_DELETE(seen);
  return 1;
}

int CrawlSeen_Add(CrawlSeenStruct* seen, const char* url, int length, int* added) {
  VEK_CHECK_OBJECT(seen, kCrawlSeenTag);
  VEK_CHECK_POINTER(url);
  VEK_CHECK_POINTER(added);
  *added = 0;
  if (length < 0 || length > kCrawlSeenUrlMaximum) return 0;
  if (std::memchr(url, '#', static_cast<std::size_t>(length)) != nullptr) return 0;
  const std::string_view text(url, static_cast<std::size_t>(length));
  const std::uint64_t hash = hashOf(url, length, seen->seed);
  const std::uint64_t high = hash & 0xFFFFFFFF00000000ull;
  if (seen->slots[slotOf(seen, text, high)] != 0) return 1;
  // At most three quarters full, so that a miss ends after a few slots.
  if (static_cast<std::int64_t>(seen->count + 1) * 4 >
          static_cast<std::int64_t>(seen->slotCount) * 3 &&
      !growTable(seen)) {
    return 0;
  }
  if (!makeRoom(seen, kLengthBytes + length)) return 0;
  char* at = seen->chunks[seen->chunkCount - 1] + seen->used;
  at[0] = static_cast<char>(length & 0xFF);
  at[1] = static_cast<char>(length >> 8);
  std::memcpy(at + kLengthBytes, url, static_cast<std::size_t>(length));
  const auto reference = static_cast<std::uint32_t>(seen->chunkCount) << kOffsetBits |
                         static_cast<std::uint32_t>(seen->used);
  seen->used += kLengthBytes + length;
  place(seen->slots, seen->slotCount, high | reference);
  ++seen->count;
  *added = 1;
  return 1;
}

int CrawlSeen_Contains(const CrawlSeenStruct* seen, const char* url, int length) {
  VEK_CHECK_OBJECT(seen, kCrawlSeenTag);
  VEK_CHECK_POINTER(url);
  if (length < 0 || length > kCrawlSeenUrlMaximum) return 0;
  const std::string_view text(url, static_cast<std::size_t>(length));
  const std::uint64_t high = hashOf(url, length, seen->seed) & 0xFFFFFFFF00000000ull;
  return seen->slots[slotOf(seen, text, high)] != 0 ? 1 : 0;
}

int CrawlSeen_GetCount(const CrawlSeenStruct* seen) {
  VEK_CHECK_OBJECT(seen, kCrawlSeenTag);
  return seen->count;
}
