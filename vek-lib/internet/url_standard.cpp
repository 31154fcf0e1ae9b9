// url_standard.cpp: the browsers' URL parser and serialiser (one reference against a base URL,
// as a page's links resolve), UTF-8 as the encoding, IDNA through the platform.
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "internet/internet.h"
#include "internet/url_standard.h"
#include "platform/platform_idna.h"
#include "vek-core/vek-core.h"
#include "vek-str/vek-str.h"

namespace {

constexpr const char* kModule = "internet";

// Bytes of one component with its terminator: room for any input within the limit read whole,
// each byte percent-encoded or read as U+FFFD (three bytes for one).
constexpr int kPartCapacity = 3 * kUrlLengthMaximum + 1;
constexpr int kEof = -1;

// Percent-encode sets, one bit each; bytes from 0x7F on are in every set.
enum EncodeSet : std::uint8_t {
  kSetC0 = 1,
  kSetFragment = 2,
  kSetQuery = 4,
  kSetSpecialQuery = 8,
  kSetPath = 16,
  kSetUserinfo = 32,
};

constexpr std::uint8_t encodeBits(int c) {
  std::uint8_t bits = 0;
  const bool c0 = c < 0x20 || c > 0x7E;
  if (c0) return 0xFF;
  if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '`') bits |= kSetFragment;
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') bits |= kSetQuery;
  if ((bits & kSetQuery) != 0 || c == '\'') bits |= kSetSpecialQuery;
  if ((bits & kSetQuery) != 0 || c == '?' || c == '`' || c == '{' || c == '}') bits |= kSetPath;
  if ((bits & kSetPath) != 0 || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
      (c >= '[' && c <= '^') || c == '|') {
    bits |= kSetUserinfo;
  }
  return bits;
}

struct EncodeTable {
  std::uint8_t bits[256];
  constexpr EncodeTable() : bits{} {
    for (int c = 0; c < 256; ++c) bits[c] = encodeBits(c);
  }
};
constexpr EncodeTable kEncode;

// Special schemes and their default ports (-1: none).
struct SpecialScheme {
  std::string_view name;
  int port;
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

bool isForbiddenHost(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
bool isForbiddenDomain(unsigned char c) {
  return isForbiddenHost(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// One component. Its text starts in a small buffer of its own and moves to its large slot of
// the workspace's arena only when it outgrows that: the arena's pages are touched only by long
// URLs, so a run costs few page faults. What does not fit even there is refused (sticky).
constexpr int kSmallPart = 256;

struct Part {
  int length;
  int capacity;  // bytes of `text`
  bool full;
  char* text;   // `small`, or `large` once needed
  char* large;  // kPartCapacity bytes
  char small[kSmallPart];

  void attach(char* slot) {
    large = slot;
    text = small;
    capacity = kSmallPart;
    length = 0;
    full = false;
  }
  void clear() { length = 0; }
  // Moves the text to the large slot; false when it is there already.
  bool grow() {
    if (text == large) return false;
    for (int i = 0; i < length; ++i) large[i] = small[i];
    text = large;
    capacity = kPartCapacity;
    return true;
  }
  std::string_view view() const { return {text, static_cast<std::size_t>(length)}; }
  void add(char c) {
    if (length + 1 >= capacity && !grow()) {
      full = true;
      return;
    }
    text[length++] = c;
  }
  void add(std::string_view s) {
    for (char c : s) add(c);
  }
  void set(std::string_view s) {
    length = 0;
    add(s);
  }
  // Adds the byte, percent-encoded when it is in `set`.
  void addEncoded(unsigned char c, std::uint8_t set) {
    if ((kEncode.bits[c] & set) == 0) {
      add(static_cast<char>(c));
      return;
    }
    add('%');
    add(kAsciiHexUpper[c >> 4]);
    add(kAsciiHexUpper[c & 15]);
  }
};

// A parsed URL. The path of a hierarchical URL is kept serialised: "/" before each segment.
struct Record {
  Part scheme;
  Part username;
  Part password;
  Part host;  // serialised: domain, dotted IPv4, "[IPv6]" or opaque host
  Part path;
  Part query;
  Part fragment;
  int port;  // -1: none
  bool hasHost;
  bool hasQuery;
  bool hasFragment;
  bool opaquePath;
  bool special;
  bool authorityCopied;  // the base's authority was taken, the input named none
  bool hostEscaped;      // the domain of a special scheme was written with a '%'
  int defaultPort;

  void reset() {
    scheme.clear();
    username.clear();
    password.clear();
    host.clear();
    path.clear();
    query.clear();
    fragment.clear();
    scheme.full = username.full = password.full = host.full = path.full = query.full =
        fragment.full = false;
    port = -1;
    hasHost = hasQuery = hasFragment = opaquePath = special = authorityCopied = hostEscaped = false;
    defaultPort = -1;
  }
  bool full() const {
    return scheme.full || username.full || password.full || host.full || path.full || query.full ||
           fragment.full;
  }
  void setScheme(std::string_view name) {
    scheme.set(name);
    special = false;
    defaultPort = -1;
    for (const SpecialScheme& s : kSpecialSchemes) {
      if (s.name == name) {
        special = true;
        defaultPort = s.port;
      }
    }
  }
  bool isFile() const { return scheme.view() == "file"; }
  // Copies the authority (user information, host, port) of `from`.
  void copyAuthority(const Record& from) {
    authorityCopied = true;
    username.set(from.username.view());
    password.set(from.password.view());
    host.set(from.host.view());
    hasHost = from.hasHost;
    port = from.port;
  }
  void copyQuery(const Record& from) {
    query.set(from.query.view());
    hasQuery = from.hasQuery;
  }
  std::string_view firstSegment() const {
    if (path.length == 0) return {};
    int end = 1;
    while (end < path.length && path.text[end] != '/') ++end;
    return {path.text + 1, static_cast<std::size_t>(end - 1)};
  }
  void popSegment() {
    int i = path.length;
    while (i > 0 && path.text[i - 1] != '/') --i;
    path.length = i > 0 ? i - 1 : 0;
  }
  void appendSegment(std::string_view segment) {
    path.add('/');
    path.add(segment);
  }
};

bool isWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && Ascii_IsLetter(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool isNormalizedDriveLetter(std::string_view s) {
  return s.size() == 2 && Ascii_IsLetter(s[0]) && s[1] == ':';
}
bool startsWithDriveLetter(std::string_view s) {
  if (s.size() < 2 || !isWindowsDriveLetter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// The path shortening of the standard: a lone normalised drive letter of a file URL stays
// (a path of exactly "/C:", so the test costs nothing however long the path).
void shortenPath(Record& url) {
  if (url.isFile() && url.path.length == 3 && url.path.text[0] == '/' &&
      isNormalizedDriveLetter(url.path.view().substr(1))) {
    return;
  }
  url.popSegment();
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         String_EqualNNoCase(a.data(), b.data(), static_cast<int>(a.size())) == 1;
}
bool isSingleDot(std::string_view s) {
  return s == "." || equalsNoCase(s, "%2e");
}
bool isDoubleDot(std::string_view s) {
  return s == ".." || equalsNoCase(s, ".%2e") || equalsNoCase(s, "%2e.") ||
         equalsNoCase(s, "%2e%2e");
}

// ---- Hosts ----------------------------------------------------------------------------------

// An IPv4 part: decimal, 0x hex or 0 octal. False when it is not a number at all.
bool parseIpv4Number(std::string_view s, std::uint64_t* value) {
  if (s.empty()) return false;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : s) {
    int digit = -1;
    if (radix == 16 && Ascii_IsHexDigit(c)) digit = Ascii_HexValue(c);
    if (radix == 10 && Ascii_IsDigit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return false;
    v = v * radix + digit;
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // large enough to fail every range check
  }
  *value = v;
  return true;
}

// True when the last label is a number, so the host must be an IPv4 address.
bool endsInNumber(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && Ascii_IsDigit(c);
  std::uint64_t ignored = 0;
  return digits || parseIpv4Number(last, &ignored);
}

bool parseIpv4(std::string_view s, Part& out) {
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::uint64_t numbers[4];
  int count = 0;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (count == 4 || !parseIpv4Number(part, &numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  for (int i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
  std::uint64_t address = numbers[count - 1];
  for (int i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  out.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    char digits[4];
    int n = 0;
    unsigned v = static_cast<unsigned>((address >> shift) & 0xFF);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) out.add(digits[--n]);
    if (shift != 0) out.add('.');
  }
  return true;
}

bool parseIpv6(std::string_view s, Part& out) {
  std::uint16_t address[8] = {};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != kEof && Ascii_IsHexDigit(at(p))) {
      value = value * 16 + Ascii_HexValue(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int numbersSeen = 0;
      while (at(p) != kEof) {
        int ipv4Piece = -1;
        if (numbersSeen > 0) {
          if (at(p) == '.' && numbersSeen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) == kEof || !Ascii_IsDigit(at(p))) return false;
        while (at(p) != kEof && Ascii_IsDigit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4Piece == -1) {
            ipv4Piece = number;
          } else if (ipv4Piece == 0) {
            return false;
          } else {
            ipv4Piece = ipv4Piece * 10 + number;
          }
          if (ipv4Piece > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4Piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++piece;
      }
      if (numbersSeen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return false;
    } else if (at(p) != kEof) {
      return false;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      const std::uint16_t t = address[piece];
      address[piece] = address[compress + swaps - 1];
      address[compress + swaps - 1] = t;
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  // The longest run of two or more zero pieces (the first of equals) becomes "::".
  int best = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > bestLength) {
      best = i;
      bestLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  out.clear();
  out.add('[');
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out.add(i == 0 ? "::" : ":");
      i += bestLength - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 15;
      if (digit != 0 || started || shift == 0) {
        out.add(kAsciiHexLower[digit]);
        started = true;
      }
    }
    if (i != 7) out.add(':');
  }
  out.add(']');
  return true;
}

// The host parser. `scratch` holds the percent-decoded name on the way.
bool parseHost(std::string_view input, bool special, Part& out, Part& scratch) {
  if (!input.empty() && input[0] == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    return parseIpv6(input.substr(1, input.size() - 2), out);
  }
  if (!special) {
    out.clear();
    for (char c : input) {
      if (isForbiddenHost(static_cast<unsigned char>(c))) return false;
      out.addEncoded(static_cast<unsigned char>(c), kSetC0);
    }
    return true;
  }
  scratch.clear();
  bool ascii = true;    // no byte past ASCII but those of joiners
  bool joiner = false;  // a zero width joiner or non-joiner seen
  for (std::size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    if (c == '%' && i + 2 < input.size() && Ascii_IsHexDigit(input[i + 1]) && Ascii_IsHexDigit(input[i + 2])) {
      c = static_cast<char>(Ascii_HexValue(input[i + 1]) * 16 + Ascii_HexValue(input[i + 2]));
      i += 2;
    }
    // The three other full stops IDNA maps to "." (U+3002, U+FF0E, U+FF61), taken here, so
    // that a name that is ASCII apart from them needs no IDNA library.
    if (c == '\xE3' && input.substr(i, 3) == "\xE3\x80\x82") {
      c = '.';
      i += 2;
    } else if (c == '\xEF' &&
               (input.substr(i, 3) == "\xEF\xBC\x8E" || input.substr(i, 3) == "\xEF\xBD\xA1")) {
      c = '.';
      i += 2;
    }
    // A zero width joiner or non-joiner is valid only after a virama or between joining
    // letters, none of them ASCII: beside ASCII alone it makes the name fail.
    if (c == '\xE2' &&
        (input.substr(i, 3) == "\xE2\x80\x8C" || input.substr(i, 3) == "\xE2\x80\x8D")) {
      joiner = true;
      scratch.add(input.substr(i, 3));
      i += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    scratch.add(c);
  }
  if (scratch.full || (ascii && joiner)) return false;
  const std::string_view domain = scratch.view();
  // Only names with non-ASCII or Punycode labels need IDNA; the others are just lower-cased.
  bool punycode = false;
  for (std::size_t i = 0; i + 4 <= domain.size(); ++i) {
    if ((i == 0 || domain[i - 1] == '.') && equalsNoCase(domain.substr(i, 4), "xn--")) {
      punycode = true;
    }
  }
  out.clear();
  if (ascii && !punycode) {
    for (char c : domain) out.add(Ascii_ToLower(c));
  } else {
    if (!String_IsUtf8(domain)) return false;
    scratch.add('\0');
    if (scratch.full) return false;
    out.grow();
    if (!Platform_DomainToAscii(scratch.text, out.text, out.capacity)) return false;
    out.length = String_Length(out.text);
  }
  if (out.length == 0) return false;
  for (char c : out.view()) {
    if (isForbiddenDomain(static_cast<unsigned char>(c))) return false;
  }
  if (endsInNumber(out.view())) {
    scratch.set(out.view());
    return parseIpv4(scratch.view(), out);
  }
  return true;
}

// ---- The state machine ----------------------------------------------------------------------

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Where a parse that stopped went wrong, from the state it stopped in.
UrlFailure failureOf(State state) {
  switch (state) {
    case State::kAuthority:  // user information without a host
    case State::kHost:
    case State::kFileHost:
      return UrlFailure::kHost;
    case State::kPort:
      return UrlFailure::kPort;
    default:
      return UrlFailure::kOther;
  }
}

// One run of the parser over a cleaned input (no tab or line feed, no leading or trailing C0
// control or space, valid UTF-8). Non-ASCII bytes are handled one by one: every encode set
// holds them, and the host parser sees them whole.
class Parser {
 public:
  Parser(std::string_view input, const Record* base, Record& url, Part& buffer, Part& scratch)
      : in_(input), base_(base), url_(url), buffer_(buffer), scratch_(scratch) {}

  bool run() {
    url_.reset();
    buffer_.clear();
    buffer_.full = false;
    for (;; ++p_) {
      const int c =
          p_ < static_cast<int>(in_.size()) && p_ >= 0 ? static_cast<unsigned char>(in_[p_]) : kEof;
      if (!step(c)) {
        failure_ = failureOf(state_);
        return false;
      }
      if (c == kEof && p_ >= static_cast<int>(in_.size())) break;
    }
    // A part that filled up kept what fitted; the result would be wrong, so it is no URL.
    if (buffer_.full || url_.full()) {
      failure_ = UrlFailure::kLength;
      return false;
    }
    return true;
  }

  UrlFailure failure() const { return failure_; }

 private:
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next <= in_.size() ? in_.substr(next) : std::string_view{};
  }
  // The next byte, consumed, or kEof (not consumed) at the end.
  int next() {
    if (p_ + 1 >= static_cast<int>(in_.size())) return kEof;
    return static_cast<unsigned char>(in_[++p_]);
  }
  // The next byte without consuming it, or kEof.
  int peek() const {
    return p_ + 1 < static_cast<int>(in_.size()) ? static_cast<unsigned char>(in_[p_ + 1]) : kEof;
  }

  std::string_view rest() const {
    return static_cast<std::size_t>(p_) <= in_.size() ? in_.substr(p_) : std::string_view{};
  }

  bool step(int c) {
    switch (state_) {
      case State::kSchemeStart:
        return schemeStart(c);
      case State::kScheme:
        return scheme(c);
      case State::kNoScheme:
        return noScheme(c);
      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::kRelative;
          --p_;
        }
        return true;
      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          --p_;
        }
        return true;
      case State::kRelative:
        return relative(c);
      case State::kRelativeSlash:
        return relativeSlash(c);
      case State::kSpecialAuthoritySlashes:
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          ++p_;
        } else {
          --p_;
        }
        return true;
      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          --p_;
        }
        return true;
      case State::kAuthority:
        return authority(c);
      case State::kHost:
        return host(c);
      case State::kPort:
        return port(c);
      case State::kFile:
        return file(c);
      case State::kFileSlash:
        return fileSlash(c);
      case State::kFileHost:
        return fileHost(c);
      case State::kPathStart:
        return pathStart(c);
      case State::kPath:
        return path(c);
      case State::kOpaquePath:
        return opaquePath(c);
      case State::kQuery:
        return query(c);
      case State::kFragment:
        while (c != kEof) {  // the rest of the input is the fragment
          url_.fragment.addEncoded(static_cast<unsigned char>(c), kSetFragment);
          c = next();
        }
        return true;
    }
    return false;
  }

  bool schemeStart(int c) {
    if (c != kEof && Ascii_IsLetter(c)) {
      buffer_.add(Ascii_ToLower(static_cast<char>(c)));
      state_ = State::kScheme;
    } else {
      state_ = State::kNoScheme;
      --p_;
    }
    return true;
  }

  bool scheme(int c) {
    if (c != kEof && (Ascii_IsLetter(c) || Ascii_IsDigit(c) || c == '+' || c == '-' || c == '.')) {
      buffer_.add(Ascii_ToLower(static_cast<char>(c)));
      return true;
    }
    if (c == ':') {
      url_.setScheme(buffer_.view());
      buffer_.clear();
      if (url_.isFile()) {
        state_ = State::kFile;
      } else if (url_.special && base_ != nullptr && base_->scheme.view() == url_.scheme.view()) {
        state_ = State::kSpecialRelativeOrAuthority;
      } else if (url_.special) {
        state_ = State::kSpecialAuthoritySlashes;
      } else if (!remaining().empty() && remaining()[0] == '/') {
        state_ = State::kPathOrAuthority;
        ++p_;
      } else {
        url_.opaquePath = true;
        state_ = State::kOpaquePath;
      }
      return true;
    }
    buffer_.clear();
    state_ = State::kNoScheme;
    p_ = -1;
    return true;
  }

  bool noScheme(int c) {
    if (base_ == nullptr || (base_->opaquePath && c != '#')) return false;
    if (base_->opaquePath) {
      url_.setScheme(base_->scheme.view());
      url_.path.set(base_->path.view());
      url_.opaquePath = true;
      url_.copyQuery(*base_);
      url_.hasFragment = true;
      state_ = State::kFragment;
      return true;
    }
    state_ = base_->isFile() ? State::kFile : State::kRelative;
    --p_;
    return true;
  }

  bool relative(int c) {
    url_.setScheme(base_->scheme.view());
    if (c == '/' || (url_.special && c == '\\')) {
      state_ = State::kRelativeSlash;
      return true;
    }
    url_.copyAuthority(*base_);
    url_.path.set(base_->path.view());
    url_.copyQuery(*base_);
    if (c == '?') {
      url_.query.clear();
      url_.hasQuery = true;
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.hasFragment = true;
      state_ = State::kFragment;
    } else if (c != kEof) {
      url_.query.clear();
      url_.hasQuery = false;
      shortenPath(url_);
      state_ = State::kPath;
      --p_;
    }
    return true;
  }

  bool relativeSlash(int c) {
    if (url_.special && (c == '/' || c == '\\')) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::kAuthority;
    } else {
      url_.copyAuthority(*base_);
      state_ = State::kPath;
      --p_;
    }
    return true;
  }

  bool authority(int c) {
    if (c == '@') {
      if (atSignSeen_) {
        scratch_.set("%40");
        scratch_.add(buffer_.view());
        buffer_.set(scratch_.view());
      }
      atSignSeen_ = true;
      for (char b : buffer_.view()) {
        if (b == ':' && !passwordTokenSeen_) {
          passwordTokenSeen_ = true;
          continue;
        }
        Part& target = passwordTokenSeen_ ? url_.password : url_.username;
        target.addEncoded(static_cast<unsigned char>(b), kSetUserinfo);
      }
      buffer_.clear();
      return true;
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\')) {
      if (atSignSeen_ && buffer_.length == 0) return false;
      p_ -= buffer_.length + 1;
      buffer_.clear();
      state_ = State::kHost;
      return true;
    }
    buffer_.add(static_cast<char>(c));
    return true;
  }

  bool host(int c) {
    if (c == '%' && url_.special) url_.hostEscaped = true;  // a domain is decoded
    if (c == ':' && !insideBrackets_) {
      if (buffer_.length == 0) return false;
      if (!parseHost(buffer_.view(), url_.special, url_.host, scratch_)) return false;
      url_.hasHost = true;
      buffer_.clear();
      state_ = State::kPort;
      return true;
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\')) {
      --p_;
      if (url_.special && buffer_.length == 0) return false;
      if (!parseHost(buffer_.view(), url_.special, url_.host, scratch_)) return false;
      url_.hasHost = true;
      buffer_.clear();
      state_ = State::kPathStart;
      return true;
    }
    if (c == '[') insideBrackets_ = true;
    if (c == ']') insideBrackets_ = false;
    buffer_.add(static_cast<char>(c));
    return true;
  }

  bool port(int c) {
    if (c != kEof && Ascii_IsDigit(c)) {
      portValue_ = portValue_ * 10 + (c - '0');
      if (portValue_ > 65535) return false;
      portDigits_ = true;
      return true;
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\')) {
      if (portDigits_) url_.port = portValue_ == url_.defaultPort ? -1 : portValue_;
      state_ = State::kPathStart;
      --p_;
      return true;
    }
    return false;
  }

  bool file(int c) {
    url_.setScheme("file");
    url_.host.clear();
    url_.hasHost = true;
    if (c == '/' || c == '\\') {
      state_ = State::kFileSlash;
      return true;
    }
    if (base_ != nullptr && base_->isFile()) {
      url_.host.set(base_->host.view());
      url_.hasHost = base_->hasHost;
      url_.path.set(base_->path.view());
      url_.copyQuery(*base_);
      if (c == '?') {
        url_.query.clear();
        url_.hasQuery = true;
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.hasFragment = true;
        state_ = State::kFragment;
      } else if (c != kEof) {
        url_.query.clear();
        url_.hasQuery = false;
        if (!startsWithDriveLetter(rest())) {
          shortenPath(url_);
        } else {
          url_.path.clear();
        }
        state_ = State::kPath;
        --p_;
      }
      return true;
    }
    state_ = State::kPath;
    --p_;
    return true;
  }

  bool fileSlash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::kFileHost;
      return true;
    }
    if (base_ != nullptr && base_->isFile()) {
      url_.host.set(base_->host.view());
      url_.hasHost = base_->hasHost;
      if (!startsWithDriveLetter(rest()) && base_->path.length > 0 &&
          isNormalizedDriveLetter(base_->firstSegment())) {
        url_.appendSegment(base_->firstSegment());
      }
    }
    state_ = State::kPath;
    --p_;
    return true;
  }

  bool fileHost(int c) {
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
      --p_;
      if (isWindowsDriveLetter(buffer_.view())) {
        state_ = State::kPath;  // the buffer becomes the first path segment
      } else if (buffer_.length == 0) {
        url_.host.clear();
        url_.hasHost = true;
        state_ = State::kPathStart;
      } else {
        if (!parseHost(buffer_.view(), true, url_.host, scratch_)) return false;
        if (url_.host.view() == "localhost") url_.host.clear();
        url_.hasHost = true;
        buffer_.clear();
        state_ = State::kPathStart;
      }
      return true;
    }
    buffer_.add(static_cast<char>(c));
    return true;
  }

  bool pathStart(int c) {
    if (url_.special) {
      state_ = State::kPath;
      if (c != '/' && c != '\\') --p_;
    } else if (c == '?') {
      url_.hasQuery = true;
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.hasFragment = true;
      state_ = State::kFragment;
    } else if (c != kEof) {
      state_ = State::kPath;
      if (c != '/') --p_;
    }
    return true;
  }

  bool path(int c) {
    const bool slash = c == '/' || (url_.special && c == '\\');
    if (c == kEof || slash || c == '?' || c == '#') {
      const std::string_view segment = buffer_.view();
      if (isDoubleDot(segment)) {
        shortenPath(url_);
        if (!slash) url_.appendSegment("");
      } else if (isSingleDot(segment)) {
        if (!slash) url_.appendSegment("");
      } else {
        if (url_.isFile() && url_.path.length == 0 && isWindowsDriveLetter(segment)) {
          buffer_.text[1] = ':';
        }
        url_.appendSegment(buffer_.view());
      }
      buffer_.clear();
      if (c == '?') {
        url_.hasQuery = true;
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.hasFragment = true;
        state_ = State::kFragment;
      }
      return true;
    }
    // The rest of the segment in one loop: most of a link is its path.
    for (;;) {
      buffer_.addEncoded(static_cast<unsigned char>(c), kSetPath);
      c = peek();
      if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\')) break;
      ++p_;
    }
    return true;
  }

  bool opaquePath(int c) {
    if (c == '?') {
      url_.hasQuery = true;
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.hasFragment = true;
      state_ = State::kFragment;
    } else if (c != kEof) {
      for (;;) {
        url_.path.addEncoded(static_cast<unsigned char>(c), kSetC0);
        c = peek();
        if (c == kEof || c == '?' || c == '#') break;
        ++p_;
      }
    }
    return true;
  }

  bool query(int c) {
    if (c == '#') {
      url_.hasFragment = true;
      state_ = State::kFragment;
    } else if (c != kEof) {
      const std::uint8_t set = url_.special ? kSetSpecialQuery : kSetQuery;
      for (;;) {
        url_.query.addEncoded(static_cast<unsigned char>(c), set);
        c = peek();
        if (c == kEof || c == '#') break;
        ++p_;
      }
    }
    return true;
  }

  std::string_view in_;
  const Record* base_;
  Record& url_;
  Part& buffer_;
  Part& scratch_;
  int p_ = 0;
  State state_ = State::kSchemeStart;
  bool atSignSeen_ = false;
  bool insideBrackets_ = false;
  bool passwordTokenSeen_ = false;
  bool portDigits_ = false;
  int portValue_ = 0;
  UrlFailure failure_ = UrlFailure::kNone;
};

// Removes tab, line feed and carriage return, strips leading and trailing C0 controls and
// spaces, and replaces each byte that is not part of valid UTF-8 with U+FFFD, as a browser's
// decoding would. False when the result does not fit.
bool cleanInput(const char* input, int length, Part& out) {
  int begin = 0, end = length;
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  out.clear();
  out.full = false;
  for (int i = begin; i < end;) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.add(static_cast<char>(c));
      ++i;
      continue;
    }
    // A browser's UTF-8 decoder: one U+FFFD for each maximal piece of a sequence that cannot
    // be completed, the byte that breaks it read again.
    const Utf8Sequence sequence =
        String_ReadUtf8(std::string_view(input + i, static_cast<std::size_t>(end - i)));
    if (sequence.whole) {
      out.add(std::string_view(input + i, static_cast<std::size_t>(sequence.length)));
    } else {
      out.add("\xEF\xBF\xBD");
    }
    i += sequence.length;
  }
  return !out.full;
}

// The URL as text; `withUserInfo` false leaves out the user information (a text to show).
void serialize(const Record& url, Part& out, bool withUserInfo = true) {
  out.clear();
  out.full = false;
  out.add(url.scheme.view());
  out.add(':');
  if (url.hasHost) {
    out.add("//");
    if (withUserInfo && (url.username.length > 0 || url.password.length > 0)) {
      out.add(url.username.view());
      if (url.password.length > 0) {
        out.add(':');
        out.add(url.password.view());
      }
      out.add('@');
    }
    out.add(url.host.view());
    if (url.port >= 0) {
      char digits[8];
      int n = 0;
      int v = url.port;
      do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v != 0);
      out.add(':');
      while (n > 0) out.add(digits[--n]);
    }
  } else if (!url.opaquePath && url.path.length > 1 && url.path.text[1] == '/') {
    out.add("/.");  // keeps a path starting with an empty segment from reading as a host
  }
  out.add(url.path.view());
  if (url.hasQuery) {
    out.add('?');
    out.add(url.query.view());
  }
  if (url.hasFragment) {
    out.add('#');
    out.add(url.fragment.view());
  }
}

// Everything one resolution needs, kept per thread (made at the thread's first call, freed at
// its end; not from the tracked allocator, whose start and stop it outlives). The base URL of
// the last call stays parsed: a page resolves all its values against one base.
struct Workspace {
  Record base;
  Record url;
  Part input;
  Part buffer;
  Part scratch;
  Part baseText;  // the base the parsed `base` came from
  bool baseParsed;
  std::unique_ptr<char[]> arena;  // the parts' large slots, left untouched until needed

  // False when memory runs out.
  bool start() {
    Part* parts[] = {&base.scheme, &base.username, &base.password, &base.host,    &base.path,
                     &base.query,  &base.fragment, &url.scheme,    &url.username, &url.password,
                     &url.host,    &url.path,      &url.query,     &url.fragment, &input,
                     &buffer,      &scratch,       &baseText};
    constexpr int kParts = static_cast<int>(sizeof parts / sizeof parts[0]);
    arena.reset(new (std::nothrow) char[static_cast<std::size_t>(kParts) * kPartCapacity]);
    if (!arena) return false;
    for (int i = 0; i < kParts; ++i) parts[i]->attach(arena.get() + i * kPartCapacity);
    baseParsed = false;
    return true;
  }
};

// Null when memory runs out; the next call tries again.
Workspace* workspace() {
  thread_local std::unique_ptr<Workspace> work;
  if (!work) {
    work.reset(new (std::nothrow) Workspace);
    if (work && !work->start()) work.reset();
  }
  return work.get();
}

// Parses into `url`; the failure's kind in *failure when it does not parse.
bool parse(const char* text, int length, const Record* base, Record& url, Workspace& work,
           UrlFailure* failure) {
  *failure = UrlFailure::kLength;
  if (!cleanInput(text, length, work.input)) return false;
  work.scratch.full = false;
  Parser parser(work.input.view(), base, url, work.buffer, work.scratch);
  const bool parsed = parser.run();
  *failure = parser.failure();
  return parsed;
}

// The workspace's parsed `base` (null for none: a null or empty text); false when the base is
// too long or does not parse.
bool parseBase(Workspace& work, const char* base, const Record** parsed) {
  *parsed = nullptr;
  if (base == nullptr || base[0] == '\0') return true;
  const int baseLength = String_Length(base);
  if (baseLength > kUrlLengthMaximum) return false;
  const std::string_view baseView(base, static_cast<std::size_t>(baseLength));
  if (!work.baseParsed || work.baseText.view() != baseView) {
    work.baseParsed = false;
    UrlFailure ignored = UrlFailure::kNone;
    if (!parse(base, baseLength, nullptr, work.base, work, &ignored)) return false;
    work.baseText.set(baseView);
    work.baseParsed = true;
  }
  *parsed = &work.base;
  return true;
}

}  // namespace

int UrlStandard_Resolve(const char* input, int length, const char* base, char* out, int capacity) {
  VEK_CHECK_POINTER(input);
  VEK_CHECK_POINTER(out);
  if (capacity <= 0) return 0;
  out[0] = '\0';
  if (length < 0 || length > kUrlLengthMaximum) return 0;
  Workspace* held = workspace();
  if (held == nullptr) return 0;
  Workspace& work = *held;
  const Record* parsedBase = nullptr;
  UrlFailure failure = UrlFailure::kNone;
  if (!parseBase(work, base, &parsedBase)) return 0;
  if (!parse(input, length, parsedBase, work.url, work, &failure)) return 0;
  serialize(work.url, work.buffer);
  if (work.buffer.full || work.buffer.length > kUrlLengthMaximum || work.buffer.length >= capacity) {
    return 0;
  }
  for (int i = 0; i < work.buffer.length; ++i) out[i] = work.buffer.text[i];
  out[work.buffer.length] = '\0';
  return 1;
}

int UrlStandard_Split(std::string_view input, const char* base, UrlPieces* pieces) {
  VEK_CHECK_POINTER(pieces);
  *pieces = UrlPieces{};
  pieces->port = -1;
  pieces->failure = UrlFailure::kLength;
  if (input.size() > static_cast<std::size_t>(kUrlLengthMaximum)) return 0;
  pieces->failure = UrlFailure::kOther;
  Workspace* held = workspace();
  if (held == nullptr) return 0;
  Workspace& work = *held;
  const Record* parsedBase = nullptr;
  if (!parseBase(work, base, &parsedBase)) return 0;
  const Record& url = work.url;
  const bool parsed =
      parse(input.data(), static_cast<int>(input.size()), parsedBase, work.url, work,
            &pieces->failure);
  // What was read before a stop stays readable: the scheme, and the host before a bad port.
  pieces->scheme = url.scheme.view();
  pieces->host = url.host.view();
  if (!parsed) return 0;
  pieces->username = url.username.view();
  pieces->password = url.password.view();
  pieces->path = url.path.view();
  pieces->query = url.query.view();
  pieces->fragment = url.fragment.view();
  pieces->port = url.port;
  pieces->hasHost = url.hasHost;
  pieces->hasQuery = url.hasQuery;
  pieces->hasFragment = url.hasFragment;
  pieces->authorityCopied = url.authorityCopied;
  pieces->hostEscaped = url.hostEscaped;
  serialize(url, work.buffer, false);
  pieces->text = work.buffer.view();
  if (work.buffer.full) {
    pieces->failure = UrlFailure::kLength;  // every piece but the text is whole
    return 0;
  }
  return 1;
}
