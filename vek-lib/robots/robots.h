// robots: robots.txt rules (RFC 9309) for the crawler whose product token is "quorvel".
#pragma once

#include <type_traits>

// How the answer to a robots.txt request becomes rules, in one place (Robots_CreateForStatus):
//   2xx                                   the body's rules
//   3xx (still a redirect after the five  allow everything (no usable file)
//   the caller follows), 4xx
//   5xx, or no answer at all (status 0)   disallow everything (the site may be in trouble)
//   anything else (1xx, 600 and above)    disallow everything

inline constexpr char kRobotsTag[] = "RobotsStruct (robots)";

// The most bytes of a file that are read; the rest is ignored, as RFC 9309 allows. A line that
// runs over the limit is ignored too, since its cut value could widen a rule.
inline constexpr int kRobotsMaximumBytes = 500 * 1024;
// The longest rule path kept, in bytes after normalisation; a longer rule is ignored. This
// bounds the cost of one match.
inline constexpr int kRobotsPatternMaximum = 4096;
// The longest path and query Robots_IsAllowed compares, in bytes as given; a longer one is
// disallowed.
inline constexpr int kRobotsPathMaximum = 8192;
// The longest Crawl-delay taken, in seconds (a day); a longer one reads as this.
inline constexpr double kRobotsCrawlDelayMaximum = 86400;
// The product token whose group is chosen before the "*" group (matched without case).
inline constexpr char kRobotsProductToken[] = "quorvel";

enum RobotsKind {
  kRobotsParsed,       // the rules of a file
  kRobotsAllowAll,     // no usable file
  kRobotsDisallowAll,  // the server failed or did not answer
  kRobotsKindEnd
};

// One Allow or Disallow line of the chosen groups; its normalised pattern, runs of '*' made one,
// is `length` bytes at `offset` in the object's pattern text. The length is its precedence.
struct RobotsRule {
  int offset;
  int length;
  int allow;  // 1 for Allow, 0 for Disallow
};

struct RobotsStruct {
  const char* tag;
  int kind;           // a RobotsKind
  RobotsRule* rules;  // longest pattern first, Allow before Disallow at one length; no twins
  int ruleCount;
  int ruleCapacity;   // rules allocated (twins removed after counting leave some unused)
  char* patterns;     // the rules' normalised patterns, back to back (no terminators)
  int patternBytes;   // bytes allocated at `patterns`
  double crawlDelay;  // seconds, when hasCrawlDelay
  int hasCrawlDelay;
  int ignoredBytes;  // bytes of the file past kRobotsMaximumBytes, left unread
};
static_assert(std::is_standard_layout_v<RobotsStruct> && std::is_trivial_v<RobotsStruct>);

// Reads the first kRobotsMaximumBytes of the `length` bytes at `bytes` (a negative length reads
// as 0) and keeps the rules of the groups for "quorvel", else those for "*", else none. Any
// bytes parse: always 1.
int Robots_Create(RobotsStruct** robots, const char* bytes, int length);
// Rules that allow every path (a 4xx answer). Always 1.
int Robots_CreateAllowAll(RobotsStruct** robots);
// Rules that disallow every path but /robots.txt (a 5xx answer or an unreachable server).
// Always 1.
int Robots_CreateDisallowAll(RobotsStruct** robots);
// The rules the mapping at the top of this header gives for an answer with HTTP `status` (0:
// none came) and body `bytes` (read only for a 2xx status). Always 1.
int Robots_CreateForStatus(RobotsStruct** robots, int status, const char* bytes, int length);
// Frees the rules and nulls the caller's pointer. Always 1.
int Robots_Delete(RobotsStruct** robots);
// 1 when the request target `pathAndQuery` ("/a/b?c"; empty reads as "/") may be fetched, else
// 0: the longest matching pattern decides, Allow on a tie, and no match allows. "/robots.txt"
// is always allowed; a target longer than kRobotsPathMaximum never is.
int Robots_IsAllowed(const RobotsStruct* robots, const char* pathAndQuery);
// 1 with the Crawl-delay of the chosen groups in *seconds (the largest when several give one, at
// most kRobotsCrawlDelayMaximum), else 0 with *seconds 0.
int Robots_GetCrawlDelay(const RobotsStruct* robots, double* seconds);

// 1 when the page-level directives `text` (a <meta name="robots"> content or an X-Robots-Tag
// value: words separated by commas, a run of them begun with "product:" meant for that crawler
// alone) say "nofollow" or "none" to every crawler or to kRobotsProductToken, else 0.
int Robots_SaysNofollow(const char* text);
