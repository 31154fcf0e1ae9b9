// robots: parsing robots.txt into the chosen groups' rules, and matching request targets.
#include "robots/robots.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "robots";

constexpr int kPathBufferSize = 3 * kRobotsPathMaximum + 1;  // every byte may become "%XX"
constexpr int kGroupProduct = 0x1;                           // a user-agent line named quorvel
constexpr int kGroupStar = 0x2;                              // a user-agent line named "*"

enum class Field { kAgent, kAllow, kDisallow, kCrawlDelay, kOther };

constexpr std::string_view kFieldNames[] = {"user-agent", "allow", "disallow", "crawl-delay"};

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool isUnreserved(unsigned char c) {
  return Ascii_IsLetter(c) || isDigit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}
bool isReserved(unsigned char c) {
  return c != 0 && std::strchr(":/?#[]@!$&'()*+,;=", c) != nullptr;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

Field fieldOf(std::string_view key) {
  for (int i = 0; i < static_cast<int>(std::size(kFieldNames)); ++i) {
    if (Ascii_EqualNoCase(key, kFieldNames[i])) return static_cast<Field>(i);
  }
  return Field::kOther;
}

// The group bits a user-agent value names: its leading product token (letters, '_' and '-'),
// compared without case, or a "*".
int agentBits(std::string_view value) {
  if (!value.empty() && value.front() == '*') return kGroupStar;
  std::size_t length = 0;
  while (length < value.size()) {
    const char c = value[length];
    if (!Ascii_IsLetter(c) && c != '_' && c != '-') break;
    ++length;
  }
  return Ascii_EqualNoCase(value.substr(0, length), kRobotsProductToken) ? kGroupProduct : 0;
}

// Whether a text is a rule's pattern, whose '*' and '$' are wildcards, or a request target,
// where they are plain characters (which a pattern writes as "%2A" and "%24").
enum class Text { kPattern, kTarget };

// The form in which patterns and targets are compared: a percent-encoded unreserved character
// decoded, other triplets with capital hex digits, reserved characters as they are, every other
// byte (non-ASCII, controls, space, a '%' that starts no triplet) percent-encoded. In the query
// ':', '/', '?' and '@' are encoded too, so that a URL in a query value compares the same
// whether it was written encoded or not. With `out` null only measures. Returns the length.
int normalise(std::string_view text, Text kind, char* out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  int length = 0;
  bool inQuery = false;  // after the first '?'
  auto put = [&](char c) {
    if (out != nullptr) out[length] = c;
    ++length;
  };
  auto putEncoded = [&](unsigned char byte) {
    put('%');
    put(kHex[byte >> 4]);
    put(kHex[byte & 0xF]);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      const auto byte =
          static_cast<unsigned char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      if (isUnreserved(byte)) {
        put(static_cast<char>(byte));
      } else {
        putEncoded(byte);
      }
      i += 2;
    } else if (kind == Text::kTarget && (c == '*' || c == '$')) {
      putEncoded(c);
    } else if (c == '$' && i + 1 < text.size()) {
      putEncoded(c);  // only a pattern's last '$' anchors; any other is a plain character
    } else if (inQuery && (c == ':' || c == '/' || c == '?' || c == '@')) {
      putEncoded(c);
    } else if (isUnreserved(c) || isReserved(c)) {
      if (c == '?') inQuery = true;
      put(static_cast<char>(c));
    } else {
      putEncoded(c);
    }
  }
  return length;
}

// A Crawl-delay value: digits with an optional fraction ("10", "0.5", ".5", "2."), at most
// kRobotsCrawlDelayMaximum; false when it is anything else.
bool parseDelay(std::string_view value, double* seconds) {
  double whole = 0;
  double scale = 1;
  bool digits = false;
  bool fraction = false;
  for (char c : value) {
    if (c == '.' && !fraction) {
      fraction = true;
    } else if (isDigit(c)) {
      digits = true;
      if (fraction) {
        scale /= 10;
        whole += (c - '0') * scale;
      } else {
        whole = whole * 10 + (c - '0');
      }
    } else {
      return false;
    }
  }
  if (!digits) return false;
  *seconds = std::min(whole, kRobotsCrawlDelayMaximum);
  return true;
}

// Calls visit(field, value, groupBits) for every line with a known field, in file order.
// groupBits are those of the group the line belongs to (0 before the first user-agent line); for
// a user-agent line, those of its group so far.
template <class Visit>
void forEachLine(const char* text, int length, Visit&& visit) {
  int bits = 0;             // the current group's user-agent bits
  bool inAgentRun = false;  // the last known field was a user-agent line
  int start = 0;
  while (start < length) {
    int end = start;
    while (end < length && text[end] != '\n' && text[end] != '\r') ++end;
    std::string_view line(text + start, static_cast<std::size_t>(end - start));
    start = end + 1;
    if (end + 1 < length && text[end] == '\r' && text[end + 1] == '\n') ++start;

    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const Field field = fieldOf(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (field == Field::kOther) continue;
    if (field == Field::kAgent) {
      // A user-agent line after a group's rules starts the next group.
      if (!inAgentRun) bits = 0;
      inAgentRun = true;
      bits |= agentBits(value);
      visit(field, value, bits);
      continue;
    }
    inAgentRun = false;
    visit(field, value, bits);
  }
}

// What the chosen groups hold, measured before anything is allocated.
struct Tally {
  int rules;
  int bytes;
};

// A rule's value is kept when it is a path ('/' or '*' first) whose normalised form is short
// enough; an empty Disallow allows, so it is no rule either.
bool keptRule(std::string_view value, int* normalised) {
  if (value.empty() || (value.front() != '/' && value.front() != '*')) return false;
  if (value.size() > 3 * static_cast<std::size_t>(kRobotsPatternMaximum)) return false;
  *normalised = normalise(value, Text::kPattern, nullptr);
  return *normalised <= kRobotsPatternMaximum;
}

// The pattern with runs of '*' made one: the same matches, and a shorter pattern to walk.
int collapseStars(char* pattern, int length) {
  int out = 0;
  for (int i = 0; i < length; ++i) {
    if (pattern[i] == '*' && out > 0 && pattern[out - 1] == '*') continue;
    pattern[out++] = pattern[i];
  }
  return out;
}

// True when `pattern` matches the start of `text` ('*' any run of bytes, a final '$' the end).
// Each piece between stars is found at its first place at or after the previous one, which is
// enough for patterns without other wildcards: linear in text and pattern for each rule.
bool matches(std::string_view pattern, std::string_view text) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  std::size_t star = pattern.find('*');
  const std::string_view first = pattern.substr(0, star);
  if (text.substr(0, first.size()) != first) return false;
  if (star == std::string_view::npos) return !anchored || text.size() == first.size();
  std::size_t at = first.size();  // where the rest of the text begins
  while (true) {
    const std::size_t next = pattern.find('*', star + 1);
    const std::string_view piece = pattern.substr(
        star + 1, next == std::string_view::npos ? std::string_view::npos : next - star - 1);
    if (next == std::string_view::npos && anchored) {
      return text.size() - at >= piece.size() && text.substr(text.size() - piece.size()) == piece;
    }
    if (!piece.empty()) {
      const void* found = memmem(text.data() + at, text.size() - at, piece.data(), piece.size());
      if (found == nullptr) return false;
      at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + piece.size();
    }
    if (next == std::string_view::npos) return true;
    star = next;
  }
}

RobotsStruct* newRobots(int kind) {
  auto* robots = VEK_NEW(RobotsStruct);
  robots->tag = kRobotsTag;
  robots->kind = kind;
  return robots;
}

void parse(RobotsStruct* robots, const char* bytes, int length) {
  int size = std::min(length, kRobotsMaximumBytes);
  robots->ignoredBytes = length - size;
  if (length > size) {
    // The line the limit cuts is left out: back to the end of the line before it.
    const bool cutAtEnd = bytes[size] == '\n' || bytes[size] == '\r';
    while (!cutAtEnd && size > 0 && bytes[size - 1] != '\n' && bytes[size - 1] != '\r') --size;
  }
  int skip = 0;
  if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) skip = 3;
  const char* text = bytes + skip;
  size -= skip;

  // First pass: which groups apply, and how much room their rules take.
  Tally tally[2] = {};  // [0] groups for the product token, [1] groups for "*"
  double delay[2] = {};
  bool hasDelay[2] = {};
  bool productGroup = false;  // any group for the product token, even one without rules
  forEachLine(text, size, [&](Field field, std::string_view value, int bits) {
    if ((bits & kGroupProduct) != 0) productGroup = true;
    if (field == Field::kAgent) return;
    for (int which = 0; which < 2; ++which) {
      if ((bits & (which == 0 ? kGroupProduct : kGroupStar)) == 0) continue;
      int normalised = 0;
      double seconds = 0;
      if (field == Field::kCrawlDelay) {
        if (parseDelay(value, &seconds) && (!hasDelay[which] || seconds > delay[which])) {
          delay[which] = seconds;
          hasDelay[which] = true;
        }
      } else if (keptRule(value, &normalised)) {
        ++tally[which].rules;
        tally[which].bytes += normalised;
      }
    }
  });
  // Any group for the product token wins over the "*" groups.
  const int which = productGroup ? 0 : 1;
  const int wanted = productGroup ? kGroupProduct : kGroupStar;
  robots->hasCrawlDelay = hasDelay[which] ? 1 : 0;
  robots->crawlDelay = delay[which];
  if (tally[which].rules == 0) return;

  // Second pass: the chosen groups' rules, normalised into one text.
  robots->rules = static_cast<RobotsRule*>(
      VEK_ALLOC(tally[which].rules * static_cast<int>(sizeof(RobotsRule))));
  robots->ruleCapacity = tally[which].rules;
  robots->patterns = static_cast<char*>(VEK_ALLOC(tally[which].bytes));
  robots->patternBytes = tally[which].bytes;
  int used = 0;
  forEachLine(text, size, [&](Field field, std::string_view value, int bits) {
    int normalised = 0;
    if ((bits & wanted) == 0 || field == Field::kCrawlDelay || field == Field::kAgent) return;
    if (!keptRule(value, &normalised)) return;
    normalise(value, Text::kPattern, robots->patterns + used);
    // Precedence counts the normalised pattern with its runs of '*' made one.
    RobotsRule& rule = robots->rules[robots->ruleCount++];
    rule.offset = used;
    rule.length = collapseStars(robots->patterns + used, normalised);
    rule.allow = field == Field::kAllow ? 1 : 0;
    used += normalised;
  });

  // Longest first, Allow before Disallow at one length: the first match then decides.
  const char* patterns = robots->patterns;
  auto view = [patterns](const RobotsRule& rule) {
    return std::string_view(patterns + rule.offset, static_cast<std::size_t>(rule.length));
  };
  std::sort(robots->rules, robots->rules + robots->ruleCount,
            [&](const RobotsRule& a, const RobotsRule& b) {
              if (a.length != b.length) return a.length > b.length;
              if (a.allow != b.allow) return a.allow > b.allow;
              return view(a) < view(b);
            });
  // A repeated rule changes nothing but the time a match takes.
  const auto last = std::unique(robots->rules, robots->rules + robots->ruleCount,
                                [&](const RobotsRule& a, const RobotsRule& b) {
                                  return a.allow == b.allow && view(a) == view(b);
                                });
  robots->ruleCount = static_cast<int>(last - robots->rules);
}

}  // namespace

int Robots_Create(RobotsStruct** robots, const char* bytes, int length) {
  VEK_CHECK_POINTER(robots);
  *robots = nullptr;
  if (length > 0) VEK_CHECK_POINTER(bytes);
  RobotsStruct* created = newRobots(kRobotsParsed);
  if (length > 0) parse(created, bytes, length);
  *robots = created;
  return 1;
}

int Robots_CreateAllowAll(RobotsStruct** robots) {
  VEK_CHECK_POINTER(robots);
  *robots = newRobots(kRobotsAllowAll);
  return 1;
}

int Robots_CreateDisallowAll(RobotsStruct** robots) {
  VEK_CHECK_POINTER(robots);
  *robots = newRobots(kRobotsDisallowAll);
  return 1;
}

int Robots_CreateForStatus(RobotsStruct** robots, int status, const char* bytes, int length) {
  VEK_CHECK_POINTER(robots);
  *robots = nullptr;
  if (status >= 200 && status <= 299) return Robots_Create(robots, bytes, length);
  if (status >= 300 && status <= 499) return Robots_CreateAllowAll(robots);
  return Robots_CreateDisallowAll(robots);
}

int Robots_Delete(RobotsStruct** robots) {
  VEK_CHECK_POINTER(robots);
  RobotsStruct* object = *robots;
  if (object == nullptr) return 1;
  VEK_CHECK_OBJECT(object, kRobotsTag);
  if (object->rules != nullptr) {
    void* rules = object->rules;
    VEK_FREE(&rules, object->ruleCapacity * static_cast<int>(sizeof(RobotsRule)));
  }
  if (object->patterns != nullptr) {
    void* patterns = object->patterns;
    VEK_FREE(&patterns, object->patternBytes);
  }
  VEK_DELETE(robots);
  return 1;
}

int Robots_IsAllowed(const RobotsStruct* robots, const char* pathAndQuery) {
  VEK_CHECK_OBJECT(robots, kRobotsTag);
  VEK_CHECK_POINTER(pathAndQuery);
  std::string_view target(pathAndQuery);
  if (target.empty()) target = "/";
  if (target.size() > static_cast<std::size_t>(kRobotsPathMaximum)) return 0;
  char normalised[kPathBufferSize];
  const std::string_view path(
      normalised, static_cast<std::size_t>(normalise(target, Text::kTarget, normalised)));
  if (path == "/robots.txt") return 1;
  if (robots->kind == kRobotsAllowAll) return 1;
  if (robots->kind == kRobotsDisallowAll) return 0;
  for (int i = 0; i < robots->ruleCount; ++i) {
    const RobotsRule& rule = robots->rules[i];
    const std::string_view pattern(robots->patterns + rule.offset,
                                   static_cast<std::size_t>(rule.length));
    if (matches(pattern, path)) return rule.allow;
  }
  return 1;
}

int Robots_GetCrawlDelay(const RobotsStruct* robots, double* seconds) {
  VEK_CHECK_OBJECT(robots, kRobotsTag);
  VEK_CHECK_POINTER(seconds);
  *seconds = 0;
  if (robots->hasCrawlDelay == 0) return 0;
  *seconds = robots->crawlDelay;
  return 1;
}

int Robots_SaysNofollow(const char* text) {
  VEK_CHECK_POINTER(text);
  const std::string_view all(text);
  bool ours = true;  // the words so far are for every crawler, or for this one
  std::size_t at = 0;
  while (at <= all.size()) {
    std::size_t end = all.find(',', at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view word = all.substr(at, end - at);
    at = end + 1;
    // "product: words" begins the directives for that product; a word before the colon that
    // holds a blank (a date of unavailable_after) is no product.
    const std::size_t colon = word.find(':');
    if (colon != std::string_view::npos) {
      std::string_view product = trim(word.substr(0, colon));
      if (!product.empty() && product.find(' ') == std::string_view::npos &&
          !Ascii_EqualNoCase(product, std::string_view("unavailable_after"))) {
        ours = Ascii_EqualNoCase(product, std::string_view(kRobotsProductToken));
        word = word.substr(colon + 1);
      }
    }
    word = trim(word);
    if (ours && (Ascii_EqualNoCase(word, std::string_view("nofollow")) ||
                 Ascii_EqualNoCase(word, std::string_view("none")))) {
      return 1;
    }
  }
  return 0;
}
