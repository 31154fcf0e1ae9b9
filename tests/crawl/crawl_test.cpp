// crawl: the URL form, the three scopes (IDN hosts, ports, IP literals, the Public Suffix List),
// the seen set's equality and its memory bound at a million URLs, and the followed links.
#include "crawl/crawl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/owned.h"
#include "vek-core/vek-core.h"

namespace {

using OwnedScope = Owned<CrawlScopeStruct, CrawlScope_Delete>;
using OwnedSeen = Owned<CrawlSeenStruct, CrawlSeen_Delete>;

// The crawl's form of an absolute URL, or "" when it does not resolve.
std::string form(const char* url) {
  // One byte beyond kUrlLengthMaximum leaves room for the terminating NUL after the longest form.
  char out[kUrlLengthMaximum + 1];
  // A null base means the text must already be absolute; any result other than 1 collapses to "",
  // so callers cannot tell a refusal from any other failure.
  if (Crawl_NormalizeUrl(url, static_cast<int>(std::strlen(url)), nullptr, out, sizeof out) != 1) {
    return "";
  }
  return out;
}

TEST(Crawl, NormalizesAsTheStandardParserWithoutTheFragment) {
  struct Case {
    const char* reference;
    const char* base;
    const char* expected;  // "" when it does not resolve
  };
  constexpr Case kCases[] = {
      {"HTTP://Host:80/a/../b#x", nullptr, "http://host/b"},
      {"../c?q#f", "http://h/a/b/", "http://h/a/c?q"},
      {"#only", "http://h/p?q#old", "http://h/p?q"},
      {"//other:8080/x", "https://h/", "https://other:8080/x"},
      {"http://bücher.example/ä", nullptr, "http://xn--bcher-kva.example/%C3%A4"},
      {"mailto:someone@h", nullptr, "mailto:someone@h"},
      {"http://", nullptr, ""},
      {"relative", nullptr, ""},
  };
  for (const Case& c : kCases) {
    char out[256];
    const int length = static_cast<int>(std::strlen(c.reference));
    // Relative references resolve only against a base; with a null base, "relative" yields 0.
    EXPECT_EQ(Crawl_NormalizeUrl(c.reference, length, c.base, out, sizeof out),
              c.expected[0] != '\0' ? 1 : 0)
        << "case: " << c.reference;
    // On a refusal the buffer still holds a string, the empty one, not leftover bytes.
    EXPECT_STREQ(out, c.expected) << "case: " << c.reference;
  }
  char tight[8];
  EXPECT_EQ(Crawl_NormalizeUrl("http://host/b", 13, nullptr, tight, sizeof tight), 0);
  EXPECT_STREQ(tight, "");
}

// Only an a or area href and a frame or iframe src count as followed links. Element and attribute
// names match whatever their case, and a known attribute on the wrong element, like a src or
// iframe href, is not followed.
TEST(Crawl, FollowsTheLinksOfPagesAndFrames) {
  struct Case {
    const char* element;
    const char* attribute;
    int followed;
  };
  constexpr Case kCases[] = {
      {"a", "href", 1},    {"AREA", "HREF", 1}, {"frame", "src", 1},  {"IFrame", "Src", 1},
      {"a", "src", 0},     {"link", "href", 0}, {"img", "src", 0},    {"iframe", "href", 0},
      {"abbr", "href", 0}, {"", "href", 0},     {"script", "src", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Crawl_IsFollowedLink(c.element, c.attribute), c.followed)
        << "case: " << c.element << " " << c.attribute;
  }
}

// Kind names match case-sensitively, so "Host" fails where "host" passes.
TEST(Crawl, NamesTheScopeKinds) {
  int kind = -1;
  EXPECT_EQ(CrawlScope_ParseKind("host", &kind), 1);
  EXPECT_EQ(kind, kCrawlScopeHost);
  EXPECT_EQ(CrawlScope_ParseKind("domain", &kind), 1);
  EXPECT_EQ(kind, kCrawlScopeDomain);
  EXPECT_EQ(CrawlScope_ParseKind("prefix", &kind), 1);
  EXPECT_EQ(kind, kCrawlScopePrefix);
  EXPECT_EQ(CrawlScope_ParseKind("Host", &kind), 0);
  // A failed parse writes 0 into the kind, overwriting the kCrawlScopePrefix left by the previous
  // call.
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(CrawlScope_ParseKind("site", &kind), 0);
}

// One row of the scope table: the scope is built from seed, and url is asked about after
// normalisation.
struct ScopeCase {
  int kind;
  const char* seed;
  const char* url;  // brought to the crawl's form before the question
  int contained;
};

constexpr ScopeCase kScopeCases[] = {
    // host: host and port, whatever the scheme; a default port is no port.
    {kCrawlScopeHost, "http://example.com/a/", "https://example.com/x", 1},
    {kCrawlScopeHost, "http://example.com/a/", "HTTP://EXAMPLE.com:80/y", 1},
    {kCrawlScopeHost, "http://example.com/a/", "http://user:pw@example.com/", 1},
    {kCrawlScopeHost, "http://example.com/a/", "http://example.com:8080/", 0},
    {kCrawlScopeHost, "http://example.com/a/", "https://example.com:80/", 0},
    {kCrawlScopeHost, "http://example.com/a/", "http://www.example.com/", 0},
    {kCrawlScopeHost, "http://example.com/a/", "http://example.com.evil/", 0},
    {kCrawlScopeHost, "http://example.com/a/", "ftp://example.com/", 0},
    {kCrawlScopeHost, "http://example.com:8080/", "https://example.com:8080/x", 1},
    {kCrawlScopeHost, "http://example.com:8080/", "http://example.com/", 0},
    {kCrawlScopeHost, "http://bücher.example/", "http://xn--bcher-kva.example/p", 1},
    {kCrawlScopeHost, "http://xn--bcher-kva.example/", "https://BÜCHER.example/p", 1},
    {kCrawlScopeHost, "http://127.0.0.1:8080/", "http://0x7f.1:8080/", 1},
    {kCrawlScopeHost, "http://127.0.0.1:8080/", "http://127.0.0.2:8080/", 0},
    {kCrawlScopeHost, "http://[::1]:8080/", "http://[0:0::1]:8080/x", 1},
    {kCrawlScopeHost, "http://[::1]:8080/", "http://[::1]/x", 0},
    {kCrawlScopeHost, "http://[::1]:8080/", "http://127.0.0.1:8080/", 0},
    // domain: the registrable domain; ports and schemes do not matter.
    {kCrawlScopeDomain, "http://www.example.co.uk/", "https://shop.example.co.uk:8443/", 1},
    {kCrawlScopeDomain, "http://www.example.co.uk/", "http://example.co.uk/", 1},
    {kCrawlScopeDomain, "http://www.example.co.uk/", "http://other.co.uk/", 0},
    {kCrawlScopeDomain, "http://www.example.co.uk/", "http://co.uk/", 0},
    {kCrawlScopeDomain, "http://a.github.io/", "http://x.a.github.io/", 1},
    {kCrawlScopeDomain, "http://a.github.io/", "http://b.github.io/", 0},
    {kCrawlScopeDomain, "http://a.b.公司.cn/", "http://c.b.xn--55qx5d.cn/", 1},
    {kCrawlScopeDomain, "http://a.b.公司.cn/", "http://b2.公司.cn/", 0},
    {kCrawlScopeDomain, "http://127.0.0.1:8080/", "http://127.0.0.1/", 1},
    {kCrawlScopeDomain, "http://127.0.0.1:8080/", "http://10.0.0.1/", 0},  // not "0.1" for both
    {kCrawlScopeDomain, "http://127.0.0.1:8080/", "http://localhost:8080/", 0},
    {kCrawlScopeDomain, "http://[::1]/", "http://[::1]:81/", 1},
    {kCrawlScopeDomain, "http://[::1]/", "http://[::2]/", 0},
    {kCrawlScopeDomain, "http://localhost:8080/", "http://localhost/", 1},
    {kCrawlScopeDomain, "http://localhost:8080/", "http://other/", 0},
    {kCrawlScopeDomain, "http://example.com/", "mailto:a@example.com", 0},
    // prefix: the seed's text up to the last '/' of its path.
    {kCrawlScopePrefix, "http://h/a/b/page.html", "http://h/a/b/other", 1},
    {kCrawlScopePrefix, "http://h/a/b/page.html", "http://H:80/a/b/c/../d", 1},
    {kCrawlScopePrefix, "http://h/a/b/page.html", "http://h/a/b/", 1},
    {kCrawlScopePrefix, "http://h/a/b/page.html", "http://h/a/", 0},
    {kCrawlScopePrefix, "http://h/a/b/page.html", "http://h/a/bc", 0},
    {kCrawlScopePrefix, "http://h/a/b/page.html", "https://h/a/b/x", 0},
    {kCrawlScopePrefix, "http://h/a/b?x=/y/z", "http://h/a/q", 1},
    {kCrawlScopePrefix, "http://h/a/b?x=/y/z", "http://h/b", 0},
    {kCrawlScopePrefix, "http://h", "http://h/anything?at=all", 1},
    {kCrawlScopePrefix, "http://h:81/a/#frag/x", "http://h:81/a/z", 1},
};

// Every row builds a fresh scope, so no row depends on another's state.
TEST(Crawl, ScopesKeepTheCrawlNearItsSeed) {
  for (const ScopeCase& c : kScopeCases) {
    // OwnedScope deletes the scope at the end of each pass.
    OwnedScope scope;
    ASSERT_EQ(CrawlScope_Create(scope.out(), c.kind, c.seed), 1) << "case: " << c.seed;
    // Contains is given the crawl's form, not the raw row text, so the scope sees what the crawl
    // would see.
    const std::string url = form(c.url);
    // An empty form would mean the row's URL does not resolve, and the question would be
    // meaningless.
    ASSERT_FALSE(url.empty()) << "case: " << c.url;
    EXPECT_EQ(CrawlScope_Contains(scope.get(), url.c_str()), c.contained)
        << "case: " << kCrawlScopeNames[c.kind] << " " << c.seed << " " << c.url;
  }
}

// Seeds that are not http or https URLs with a host are refused for every kind. Kinds outside the
// range from 0 to kCrawlScopeKindEnd are refused as well.
TEST(Crawl, RefusesSeedsThatCannotScope) {
  const char* seeds[] = {"not a url", "ftp://h/", "mailto:a@h", "file:///tmp/x", "http://"};
  for (const char* seed : seeds) {
    for (int kind = 0; kind < kCrawlScopeKindEnd; ++kind) {
      // The non-null value 1 shows that a refused Create still writes nullptr through its out
      // pointer.
      CrawlScopeStruct* scope = reinterpret_cast<CrawlScopeStruct*>(1);
      EXPECT_EQ(CrawlScope_Create(&scope, kind, seed), 0) << "case: " << seed;
      EXPECT_EQ(scope, nullptr) << "case: " << seed;
    }
  }
  CrawlScopeStruct* scope = nullptr;
  EXPECT_EQ(CrawlScope_Create(&scope, kCrawlScopeKindEnd, "http://h/"), 0);
  EXPECT_EQ(CrawlScope_Create(&scope, -1, "http://h/"), 0);
}

// Two URLs are the same entry when their forms are byte-equal. Normalisation settles case, default
// ports, dot segments and fragments, but escapes like "%7E" against "~", letter case in the path
// and query order still differ.
TEST(Crawl, SeenSetComparesTheCrawlsForm) {
  struct Case {
    const char* a;
    const char* b;
    int same;
  };
  constexpr Case kCases[] = {
      {"HTTP://Host:80/a/../b#x", "http://host/b", 1},
      {"http://h/a?x#1", "http://h/a?x#2", 1},
      {"https://h:443/x", "https://h/x", 1},
      {"http://h:8080", "http://h:8080/", 1},
      {"http://bücher.example/", "http://xn--bcher-kva.example/", 1},
      {"http://0x7f.1/", "http://127.0.0.1/", 1},
      {"http://[0:0::1]/", "http://[::1]/", 1},
      {"http://h/a b", "http://h/a%20b", 1},
      {"http://h/./a/", "http://h/a/", 1},
      {"http://h/a", "http://h/a/", 0},
      {"http://h/?", "http://h/", 0},
      {"http://h/x", "https://h/x", 0},
      {"http://h/%7Efoo", "http://h/~foo", 0},  // the serialisation decodes nothing
      {"http://h/A", "http://h/a", 0},
      {"http://h/?a=1&b=2", "http://h/?b=2&a=1", 0},
  };
  for (const Case& c : kCases) {
    OwnedSeen seen;
    // Each case gets its own empty set, so the count checks below start from zero.
    CrawlSeen_Create(seen.out());
    const std::string a = form(c.a);
    const std::string b = form(c.b);
    // -1 shows whether Add actually wrote the flag.
    int added = -1;
    ASSERT_EQ(CrawlSeen_Add(seen.get(), a.data(), static_cast<int>(a.size()), &added), 1);
    EXPECT_EQ(added, 1) << "case: " << c.a;
    EXPECT_EQ(CrawlSeen_Contains(seen.get(), b.data(), static_cast<int>(b.size())), c.same)
        << "case: " << c.a << " and " << c.b;
    ASSERT_EQ(CrawlSeen_Add(seen.get(), b.data(), static_cast<int>(b.size()), &added), 1);
    // A second Add of an equal form reports added 0 and leaves the count at 1.
    EXPECT_EQ(added, c.same ? 0 : 1) << "case: " << c.a << " and " << c.b;
    EXPECT_EQ(CrawlSeen_GetCount(seen.get()), c.same ? 1 : 2) << "case: " << c.a;
  }
}

// Add refuses text that is not a form, such as one with a fragment, and text longer than
// kCrawlSeenUrlMaximum. A refusal returns 0 and sets added to 0.
TEST(Crawl, SeenSetRefusesWhatIsNotAKey) {
  OwnedSeen seen;
  CrawlSeen_Create(seen.out());
  int added = -1;
  EXPECT_EQ(CrawlSeen_Add(seen.get(), "http://h/#x", 11, &added), 0);
  EXPECT_EQ(added, 0);
  const std::string longest = "http://h/" + std::string(kCrawlSeenUrlMaximum - 9, 'a');
  const std::string tooLong = longest + "a";
  EXPECT_EQ(CrawlSeen_Add(seen.get(), tooLong.data(), static_cast<int>(tooLong.size()), &added), 0);
  EXPECT_EQ(CrawlSeen_Add(seen.get(), longest.data(), static_cast<int>(longest.size()), &added), 1);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(CrawlSeen_GetCount(seen.get()), 1);
  // A prefix of a stored URL is another URL.
  EXPECT_EQ(CrawlSeen_Add(seen.get(), longest.data(), 100, &added), 1);
  EXPECT_EQ(added, 1);
}

// A million distinct URLs: each is kept once, the set finds every one again, and the tracked
// bytes stay within the bound the header states. Sizes, not time.
TEST(Crawl, SeenSetOfAMillionUrlsStaysWithinItsBound) {
  // Memory_GetBytesInUse and Memory_GetBlockCount track the library's allocator, so the difference
  // from before is what the set holds.
  constexpr int kCount = 1000000;
  const int blocks = Memory_GetBlockCount();
  const std::uint32_t before = Memory_GetBytesInUse();
  std::uint64_t urlBytes = 0;
  {
    OwnedSeen seen;
    CrawlSeen_Create(seen.out());
    char url[128];
    // snprintf's return is the URL's length. i keeps every URL distinct, while i % 977 and the
    // offset i % 29 into the literal vary the host and the path.
    auto make = [&url](int i) {
      // Lengths from about 30 to 70 bytes, as links on real sites run.
      return std::snprintf(url, sizeof url, "http://host%d.example/%s/%d?page=%d", i % 977,
                           &"section/archive/2024/long-path-part"[i % 29], i, i % 7);
    };
    int added = 0;
    for (int i = 0; i < kCount; ++i) {
      const int length = make(i);
      ASSERT_EQ(CrawlSeen_Add(seen.get(), url, length, &added), 1) << i;
      ASSERT_EQ(added, 1) << i;
      urlBytes += static_cast<std::uint64_t>(length);
    }
    EXPECT_EQ(CrawlSeen_GetCount(seen.get()), kCount);
    // Only bytes allocated since before count toward the set.
    const std::uint64_t used = Memory_GetBytesInUse() - before;
    // The bound is every URL's text plus kCrawlSeenBytesPerUrl of overhead for each one, plus
    // kCrawlSeenFixedBytes once.
    const std::uint64_t bound = urlBytes +
                                static_cast<std::uint64_t>(kCrawlSeenBytesPerUrl) * kCount +
                                static_cast<std::uint64_t>(kCrawlSeenFixedBytes);
    std::printf("seen set: %d URLs, %llu bytes of text, %llu bytes in use, bound %llu\n", kCount,
                static_cast<unsigned long long>(urlBytes), static_cast<unsigned long long>(used),
                static_cast<unsigned long long>(bound));
    EXPECT_LE(used, bound);
    EXPECT_GE(used, urlBytes);  // the texts are really kept

    // Re-adding every third URL must find each one again: added is 0 and the count is unchanged.
    for (int i = 0; i < kCount; i += 3) {
      const int length = make(i);
      ASSERT_EQ(CrawlSeen_Add(seen.get(), url, length, &added), 1) << i;
      ASSERT_EQ(added, 0) << i;
    }
    EXPECT_EQ(CrawlSeen_GetCount(seen.get()), kCount);
  }
  // Once OwnedSeen has deleted the set, blocks and bytes must return exactly to their starting
  // values.
  EXPECT_EQ(Memory_GetBlockCount(), blocks);
  EXPECT_EQ(Memory_GetBytesInUse(), before);
}

}  // namespace
