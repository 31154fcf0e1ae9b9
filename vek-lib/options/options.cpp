// options: the command line read once into an OptionsStruct, every value checked on the way.
#include "options/options.h"

#include <cstddef>

#include "crawl/crawl.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "options";

constexpr int kUrlMaximum = kOptionsUrlSize - 1;  // bytes of the longest -url or proxy
constexpr int kPathValueMaximum = kPathSize;      // units of a -timeout or -cacert value read
constexpr char kDefaultScheme[] = "http://";

// The first of these environment variables that is set. The upper-case HTTP_PROXY is never
// read: a web server's CGI scripts get a client's "Proxy:" header under that name.
constexpr const char* kHttpProxyNames[] = {"http_proxy"};
constexpr const char* kHttpsProxyNames[] = {"https_proxy", "HTTPS_PROXY"};
constexpr const char* kNoProxyNames[] = {"no_proxy", "NO_PROXY"};

// What the reading of one value found.
enum class Value { kAbsent, kMissing, kRead };

// One parse: the line, room for any one of its values uncut (no value is longer than the line,
// and no UTF-16 unit needs more than three UTF-8 bytes), and the error line of the first bad
// value.
class Parser {
 public:
  Parser(const char16_t* line, OptionsStruct* options, char* error)
      : line_(line),
        options_(options),
        error_(error),
        capacity_(String_LengthW(line) + 1),
        bytes_(capacity_ * (static_cast<int>(sizeof(char16_t)) + 3)),
        block_(VEK_ALLOC(bytes_)) {
    error_[0] = '\0';
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() { VEK_FREE(&block_, bytes_); }

  const char16_t* line() const { return line_; }
  int capacity() const { return capacity_; }
  char16_t* wide() const { return static_cast<char16_t*>(block_); }
  char* utf8() const { return static_cast<char*>(block_) + capacity_ * sizeof(char16_t); }
  int utf8Capacity() const { return capacity_ * 3; }

  // The first value of the option `id` into wide(), uncut.
  Value read(OptionId id) {
    if (Options_Has(options_, id) != 1) return Value::kAbsent;
    const char16_t* word = Options_Row(id).word;
    return CommandLine_GetValue(line_, word, wide(), capacity_) == 1 ? Value::kRead
                                                                      : Value::kMissing;
  }
  // wide() in UTF-8 into utf8(); its length.
  int toUtf8() {
    String_WideToUtf8(utf8(), wide(), utf8Capacity());
    return String_Length(utf8());
  }

  // The error line; false, so that a check can end with `return fail(...)`.
  template <class... A>
  bool fail(const char* format, const A&... args) {
    String_Format(error_, kOptionsErrorSize, format, args...);
    return false;
  }

 private:
  const char16_t* line_;
  OptionsStruct* options_;
  char* error_;
  int capacity_;  // wide characters, terminator included
  int bytes_;
  void* block_;
};

bool hasScheme(const char* address) {
  int length = 0;
  return Url_GetSchemeLength(address, &length) == 1 &&
         String_StartsWith(address + length, "://") == 1;
}

// "Error: Invalid NAME value" for an option given without one.
bool missing(Parser& p, OptionId id) {
  return p.fail("Error: Invalid %!s value\n", Options_Row(id).word);
}

bool readIn(Parser& p, OptionsStruct* o) {
  switch (p.read(OptionId::kIn)) {
    case Value::kAbsent:
      return true;
    case Value::kMissing:
      return missing(p, OptionId::kIn);
    case Value::kRead:
      break;
  }
  // A path longer than a path holds stays too long when cut here, and fails in the file module.
  String_CopyNW(o->in, p.wide(), kFilePathSize + 1);
  return true;
}

// An address that does not start with a scheme is an http address, as command-line users
// expect ("host/go?to=http://x" included); with that scheme it must fit, never be cut to fit.
bool readUrl(Parser& p, OptionsStruct* o) {
  const Value value = p.read(OptionId::kUrl);
  if (value == Value::kAbsent) return true;
  if (value == Value::kMissing || p.wide()[0] == u'\0') return missing(p, OptionId::kUrl);
  int length = String_Utf8LengthOfWide(p.wide());
  if (length <= kUrlMaximum) {
    p.toUtf8();
    if (!hasScheme(p.utf8())) length += String_Length(kDefaultScheme);
  }
  if (length > kUrlMaximum) return p.fail("Error: Url longer than %d bytes\n", kUrlMaximum);
  if (!hasScheme(p.utf8())) String_CopyN(o->url, kDefaultScheme, kOptionsUrlSize);
  String_AppendN(o->url, p.utf8(), kOptionsUrlSize);
  return true;
}

// A text option of at most its row's limit in bytes: refused, never cut (a cut credential would
// fail the login unseen, a cut tag would name another tag).
bool readText(Parser& p, OptionId id, char* out) {
  out[0] = '\0';
  switch (p.read(id)) {
    case Value::kAbsent:
      return true;
    case Value::kMissing:
      return missing(p, id);
    case Value::kRead:
      break;
  }
  const int limit = Options_Row(id).limit;
  if (p.toUtf8() > limit) {
    return p.fail("Error: Invalid %!s value [longer than %d bytes]\n", Options_Row(id).word, limit);
  }
  String_CopyN(out, p.utf8(), limit + 1);
  return true;
}

// A value that is missing (or begins with a hyphen, as "-5" does) is refused like a bad one.
bool readTimeout(Parser& p, OptionsStruct* o) {
  o->timeoutMs = kWebGetDefaultTotalTimeout;
  const Value value = p.read(OptionId::kTimeout);
  if (value == Value::kAbsent) return true;
  if (value == Value::kMissing || String_LengthW(p.wide()) > kPathValueMaximum) {
    return missing(p, OptionId::kTimeout);
  }
  int seconds = 0;
  if (String_ParseWholeW(p.wide(), Options_Row(OptionId::kTimeout).limit, &seconds) != 1) {
    return p.fail("Error: Invalid timeout [%!s]\n", p.wide());
  }
  o->timeoutMs = seconds * 1000;
  return true;
}

// A CA file that cannot be named is refused, never dropped: the check would change silently.
bool readCaFile(Parser& p, OptionsStruct* o) {
  const Value value = p.read(OptionId::kCacert);
  if (value == Value::kAbsent) return true;
  if (value == Value::kMissing || p.wide()[0] == u'\0' ||
      String_LengthW(p.wide()) > kPathValueMaximum) {
    return missing(p, OptionId::kCacert);
  }
  String_WideToUtf8(o->caFile, p.wide(), kSocketCaFileSize);
  return true;
}

// A base that cannot be read is refused, never replaced: every value would change silently.
bool readBase(Parser& p, OptionsStruct* o) {
  const Value value = p.read(OptionId::kBase);
  if (value == Value::kAbsent) return true;
  if (value == Value::kMissing || p.wide()[0] == u'\0' ||
      String_LengthW(p.wide()) >= kUrlLengthMaximum) {
    return p.fail("Error: Missing or too long base url\n");
  }
  const int length = p.toUtf8();
  if (UrlStandard_Resolve(p.utf8(), length, nullptr, o->base, sizeof o->base) != 1) {
    o->base[0] = '\0';
    return p.fail("Error: Invalid base url [%s]\n", p.utf8());
  }
  return true;
}

template <std::size_t N>
bool readEnvironment(Parser& p, const char* const (&names)[N], char* value, int capacity) {
  value[0] = '\0';
  for (const char* name : names) {
    int present = 0;
    if (Process_GetEnvironment(name, value, capacity, &present) != 1) {
      return p.fail("Error: Invalid %s value\n", name);
    }
    if (present == 1) return true;
  }
  return true;
}

// A transfer that checks header and proxy values by its own rules, made at the first value: it
// is large, and most command lines have no such value.
class CheckTransfer {
 public:
  CheckTransfer() = default;
  CheckTransfer(const CheckTransfer&) = delete;
  CheckTransfer& operator=(const CheckTransfer&) = delete;
  ~CheckTransfer() {
    if (transfer_ != nullptr) WebGet_Delete(&transfer_);
  }
  WebGetStruct* get() {
    if (transfer_ == nullptr) WebGet_Create(&transfer_);
    return transfer_;
  }

 private:
  WebGetStruct* transfer_ = nullptr;
};

// The proxies from -proxy (for both schemes) or, for a run that may fetch, the environment,
// and the no-proxy list, as the transfer takes them.
bool readProxies(Parser& p, OptionsStruct* o, CheckTransfer& check, bool fetches) {
  if (fetches && !readEnvironment(p, kNoProxyNames, o->noProxy, kWebGetNoProxySize)) return false;
  const Value value = p.read(OptionId::kProxy);
  if (value == Value::kMissing) return missing(p, OptionId::kProxy);
  if (value == Value::kRead) {
    if (String_Utf8LengthOfWide(p.wide()) > kUrlMaximum) {
      return p.fail("Error: Proxy longer than %d bytes\n", kUrlMaximum);
    }
    String_WideToUtf8(o->httpProxy, p.wide(), kOptionsUrlSize);
    String_CopyN(o->httpsProxy, o->httpProxy, kOptionsUrlSize);
  } else if (fetches && (!readEnvironment(p, kHttpProxyNames, o->httpProxy, kOptionsUrlSize) ||
                         !readEnvironment(p, kHttpsProxyNames, o->httpsProxy, kOptionsUrlSize))) {
    return false;
  }
  if (o->httpProxy[0] == '\0' && o->httpsProxy[0] == '\0' && o->noProxy[0] == '\0') return true;
  if (WebGet_SetProxy(check.get(), o->httpProxy, o->httpsProxy, o->noProxy) != 1) {
    return p.fail("Error: Proxy longer than %d bytes\n", kUrlMaximum);
  }
  return true;
}

// The blanks and tabs around a header value are no part of it.
char* trimValue(char* value) {
  while (*value == ' ' || *value == '\t') ++value;
  int length = String_Length(value);
  while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t')) {
    value[--length] = '\0';
  }
  return value;
}

bool holdsControlByte(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

// One header, checked by the transfer's own rules on `check`, then kept. A line break is
// refused before anything is echoed, so no error line can be split by the value.
bool addHeader(Parser& p, OptionsStruct* o, CheckTransfer& check, const char* option, char* text,
               const char* name, char* value) {
  if (holdsControlByte(text)) return p.fail("Error: Control character in %s value\n", option);
  value = trimValue(value);
  if (WebGet_SetRequestHeader(check.get(), name, value) != 1) {
    return p.fail("Error: Invalid header [%s]\n", text);
  }
  const int nameLength = String_Length(name);
  const int valueLength = String_Length(value);
  // `headers` has room for every value of the line with two terminators each.
  char* at = o->headers + o->headersUsed;
  String_CopyN(at, name, nameLength + 1);
  String_CopyN(at + nameLength + 1, value, valueLength + 1);
  o->headersUsed += nameLength + valueLength + 2;
  return true;
}

// -user-agent TEXT, then every -header "Name: value" in the order given.
bool readHeaders(Parser& p, OptionsStruct* o, CheckTransfer& check) {
  const bool agent = Options_Has(o, OptionId::kUserAgent) == 1;
  const bool any = Options_Has(o, OptionId::kHeader) == 1;
  if (!agent && !any) return true;
  o->headersSize = 2 * p.utf8Capacity() + 2;
  o->headers = static_cast<char*>(VEK_ALLOC(o->headersSize));
  const char16_t* cursor = p.line();
  if (agent) {
    if (CommandLine_GetNextValue(p.line(), u"user-agent", &cursor, p.wide(), p.capacity()) != 1) {
      return missing(p, OptionId::kUserAgent);
    }
    p.toUtf8();
    if (!addHeader(p, o, check, "-user-agent", p.utf8(), "User-Agent", p.utf8())) return false;
  }
  cursor = p.line();
  for (;;) {
    const int found =
        CommandLine_GetNextValue(p.line(), u"header", &cursor, p.wide(), p.capacity());
    if (found != 1 && cursor == nullptr) return true;  // no -header left
    if (found != 1) return missing(p, OptionId::kHeader);
    char* text = p.utf8();
    p.toUtf8();
    // The name is what stands before the first colon; the text is echoed whole on an error.
    const char* colon = nullptr;
    char name[kHeaderNameSize];
    name[0] = '\0';
    if (String_FindChar(text, ':', &colon) == 1 && colon - text < kHeaderNameSize) {
      String_CopyN(name, text, static_cast<int>(colon - text) + 1);
    }
    char* value = colon != nullptr ? text + (colon - text) + 1 : text + String_Length(text);
    if (!addHeader(p, o, check, "-header", text, name, value)) return false;
  }
}

// True when the token after the option `option` is a lone hyphen, which names standard input
// where a value that starts with a hyphen would otherwise be taken for the next option.
bool valueIsHyphen(const char16_t* line, const char16_t* option) {
  const char16_t* cursor = line;
  const char16_t* end = nullptr;
  bool after = false;
  // Tokens come without their leading hyphens: a lone hyphen is an empty token after one.
  for (bool program = true; CommandLine_NextToken(line, &cursor, &end) == 1; program = false) {
    const std::u16string_view token(cursor, static_cast<std::size_t>(end - cursor));
    const bool hyphened = !program && cursor[-1] == u'-';
    if (after) return token.empty() && hyphened;
    after = hyphened && Ascii_EqualNoCase(token, std::u16string_view(option));
    cursor = end;
  }
  return false;
}

// -list or -warc alone, with no -in or -url; its name ("-" for standard input).
bool readSources(Parser& p, OptionsStruct* o) {
  const bool list = Options_Has(o, OptionId::kList) == 1;
  if (!list && Options_Has(o, OptionId::kWarc) != 1) return true;
  const OptionId id = list ? OptionId::kList : OptionId::kWarc;
  const char16_t* word = Options_Row(id).word;
  if (Options_Has(o, OptionId::kIn) == 1 || Options_Has(o, OptionId::kUrl) == 1 ||
      (list && Options_Has(o, OptionId::kWarc) == 1)) {
    return p.fail("Error: -%!s reads its sources alone: -in, -url and -%!s cannot go with it\n",
                  word, list ? u"warc" : u"list");
  }
  if (valueIsHyphen(p.line(), word)) {
    String_Copy(o->list, "-");
    return true;
  }
  if (p.read(id) != Value::kRead || p.wide()[0] == u'\0' ||
      String_LengthW(p.wide()) > kFilePathSize) {
    return missing(p, id);
  }
  String_WideToUtf8(o->list, p.wide(), kOptionsNameSize);
  return true;
}

// -select, compiled here so that a bad selector is refused before any page is read; -attr
// prints what only a selection has.
bool readSelect(Parser& p, OptionsStruct* o) {
  if (!readText(p, OptionId::kAttr, o->attr)) return false;
  const Value value = p.read(OptionId::kSelect);
  if (value == Value::kAbsent) {
    if (o->attr[0] != '\0') return p.fail("Error: -attr goes with -select\n");
    return true;
  }
  if (value == Value::kMissing) return missing(p, OptionId::kSelect);
  const int length = p.toUtf8();
  char line[kSelectErrorSize];
  if (Select_Compile(p.utf8(), length, &o->select, line, kSelectErrorSize) != 1) {
    return p.fail("%s\n", line);
  }
  return true;
}

// -jobs or -per-host into *count, left as it is when the option is absent.
bool readCount(Parser& p, OptionId id, int* count) {
  const Value value = p.read(id);
  if (value == Value::kAbsent) return true;
  const OptionRow& row = Options_Row(id);
  if (value == Value::kMissing || String_LengthW(p.wide()) > 16) return missing(p, id);
  if (String_ParseWholeW(p.wide(), row.limit, count) != 1 || *count < 1) {
    return p.fail("Error: Invalid %!s [%!s] (1 to %d)\n", row.word, p.wide(), row.limit);
  }
  return true;
}

// -retries, -depth or -max-pages into *count, 0 allowed, left as it is when the option is absent.
bool readWhole(Parser& p, OptionId id, int* count) {
  const Value value = p.read(id);
  if (value == Value::kAbsent) return true;
  const OptionRow& row = Options_Row(id);
  if (value == Value::kMissing || String_LengthW(p.wide()) > 16) return missing(p, id);
  if (String_ParseWholeW(p.wide(), row.limit, count) != 1) {
    return p.fail("Error: Invalid %!s [%!s] (0 to %d)\n", row.word, p.wide(), row.limit);
  }
  return true;
}

// Every -include, then every -exclude, each in the order given; the check module compiles them.
bool readPatterns(Parser& p, OptionsStruct* o) {
  const bool any =
      Options_Has(o, OptionId::kInclude) == 1 || Options_Has(o, OptionId::kExclude) == 1;
  if (!any) return true;
  o->patternsSize = 2 * p.utf8Capacity() + 2;
  o->patterns = static_cast<char*>(VEK_ALLOC(o->patternsSize));
  for (const OptionId id : {OptionId::kInclude, OptionId::kExclude}) {
    const OptionRow& row = Options_Row(id);
    const char16_t* cursor = p.line();
    for (;;) {
      const int found =
          CommandLine_GetNextValue(p.line(), row.word, &cursor, p.wide(), p.capacity());
      if (found != 1 && cursor == nullptr) break;
      if (found != 1 || p.wide()[0] == u'\0') return missing(p, id);
      const int length = p.toUtf8();
      if (length > row.limit) {
        return p.fail("Error: Invalid %!s value [longer than %d bytes]\n", row.word, row.limit);
      }
      char* at = o->patterns + o->patternsUsed;
      at[0] = id == OptionId::kInclude ? '+' : '-';
      String_CopyN(at + 1, p.utf8(), length + 1);
      o->patternsUsed += length + 2;
    }
  }
  return true;
}

// -check's own options are refused without it, so that a typo'd run never checks silently.
bool readCheck(Parser& p, OptionsStruct* o) {
  o->retries = 2;
  if (!readWhole(p, OptionId::kRetries, &o->retries) ||
      !readText(p, OptionId::kAccept, o->accept) || !readPatterns(p, o)) {
    return false;
  }
  const Value value = p.read(OptionId::kReport);
  if (value == Value::kMissing) return missing(p, OptionId::kReport);
  if (value == Value::kRead) {
    if (p.wide()[0] == u'\0' || String_LengthW(p.wide()) > kFilePathSize) {
      return missing(p, OptionId::kReport);
    }
    String_WideToUtf8(o->report, p.wide(), kOptionsNameSize);
  }
  if (Options_Has(o, OptionId::kCheck) == 1) return true;
  for (const OptionId id : {OptionId::kRetries, OptionId::kAccept, OptionId::kInclude,
                            OptionId::kExclude, OptionId::kReport}) {
    if (Options_Has(o, id) == 1) {
      return p.fail("Error: -%!s goes with -check\n", Options_Row(id).word);
    }
  }
  return true;
}

// -delay SECONDS: digits, then a point and more (milliseconds are the unit kept).
bool readDelay(Parser& p, OptionsStruct* o) {
  const Value value = p.read(OptionId::kDelay);
  if (value == Value::kAbsent) return true;
  if (value == Value::kMissing || String_LengthW(p.wide()) > 16) {
    return missing(p, OptionId::kDelay);
  }
  const char16_t* c = p.wide();
  long long whole = 0;
  int digits = 0;
  for (; *c >= u'0' && *c <= u'9'; ++c, ++digits) whole = whole * 10 + (*c - u'0');
  long long milliseconds = whole * 1000;
  if (*c == u'.') {
    ++c;
    int scale = 100;
    // Digits past the third are read and dropped.
    for (; *c >= u'0' && *c <= u'9'; ++c, ++digits, scale /= 10) {
      milliseconds += (*c - u'0') * scale;
    }
  }
  if (digits == 0 || *c != u'\0' || milliseconds > 1000LL * kOptionsMaximumDelay) {
    return p.fail("Error: Invalid delay [%!s] (0 to %d seconds)\n", p.wide(), kOptionsMaximumDelay);
  }
  o->delayMs = static_cast<int>(milliseconds);
  return true;
}

// -scope, -robots and -check-scope: a word each; the crawl options go with -crawl alone
// (-check-scope with -check too), and a crawl starts from addresses: -url or -list.
bool readCrawl(Parser& p, OptionsStruct* o) {
  const bool crawl = Options_Has(o, OptionId::kCrawl) == 1;
  for (const OptionId id : {OptionId::kDepth, OptionId::kMaxPages, OptionId::kScope,
                            OptionId::kRobots, OptionId::kDelay, OptionId::kWarcOut,
                            OptionId::kCheckScope}) {
    if (!crawl && Options_Has(o, id) == 1) {
      return p.fail("Error: -%!s goes with -crawl\n", Options_Row(id).word);
    }
  }
  if (Options_Has(o, OptionId::kCheckScope) == 1 && Options_Has(o, OptionId::kCheck) != 1) {
    return p.fail("Error: -check-scope goes with -check\n");
  }
  if (!crawl) return true;
  if (Options_Has(o, OptionId::kUrl) != 1 && Options_Has(o, OptionId::kList) != 1) {
    return p.fail("Error: -crawl starts from -url or -list\n");
  }
  if (Options_Has(o, OptionId::kIn) == 1) {
    return p.fail("Error: -in cannot go with -crawl: a crawl starts from addresses\n");
  }
  if (Options_Has(o, OptionId::kBase) == 1) {
    return p.fail(
        "Error: -base cannot go with -crawl: each page is resolved against its address\n");
  }
  if (!readWhole(p, OptionId::kDepth, &o->depth) ||
      !readWhole(p, OptionId::kMaxPages, &o->maxPages) || !readDelay(p, o)) {
    return false;
  }
  switch (p.read(OptionId::kWarcOut)) {
    case Value::kAbsent:
      break;
    case Value::kMissing:
      return missing(p, OptionId::kWarcOut);
    case Value::kRead:
      if (p.wide()[0] == u'\0' || String_LengthW(p.wide()) > kFilePathSize) {
        return missing(p, OptionId::kWarcOut);
      }
      String_WideToUtf8(o->warcOut, p.wide(), kOptionsNameSize);
      break;
  }
  switch (p.read(OptionId::kScope)) {
    case Value::kAbsent:
      break;
    case Value::kMissing:
      return missing(p, OptionId::kScope);
    case Value::kRead:
      p.toUtf8();
      if (CrawlScope_ParseKind(p.utf8(), &o->scope) != 1) {
        return p.fail("Error: Invalid scope [%s] (host, domain or prefix)\n", p.utf8());
      }
      break;
  }
  switch (p.read(OptionId::kRobots)) {
    case Value::kAbsent:
      break;
    case Value::kMissing:
      return missing(p, OptionId::kRobots);
    case Value::kRead:
      p.toUtf8();
      if (String_Compare(p.utf8(), "on") != 1 && String_Compare(p.utf8(), "off") != 1) {
        return p.fail("Error: Invalid robots [%s] (on or off)\n", p.utf8());
      }
      o->robots = String_Compare(p.utf8(), "on") == 1 ? 1 : 0;
      break;
  }
  switch (p.read(OptionId::kCheckScope)) {
    case Value::kAbsent:
      break;
    case Value::kMissing:
      return missing(p, OptionId::kCheckScope);
    case Value::kRead:
      p.toUtf8();
      if (String_Compare(p.utf8(), "all") != 1 && String_Compare(p.utf8(), "host") != 1) {
        return p.fail("Error: Invalid check-scope [%s] (all or host)\n", p.utf8());
      }
      o->checkScope = String_Compare(p.utf8(), "host") == 1 ? 1 : 0;
      break;
  }
  return true;
}

}  // namespace

int Options_Parse(const char16_t* line, OptionsStruct** options, char* error) {
  VEK_CHECK_POINTER(line);
  VEK_CHECK_POINTER(options);
  VEK_CHECK_POINTER(error);
  *options = nullptr;
  auto* o = VEK_NEW(OptionsStruct);
  o->tag = kOptionsTag;
  for (const OptionRow& row : kOptionTable) {
    if (CommandLine_HasSwitch(line, row.word) == 1) o->present |= 1ull << static_cast<int>(row.id);
  }
  o->perHost = 2;
  o->depth = kOptionsDefaultDepth;
  o->maxPages = kOptionsDefaultMaximumPages;
  o->scope = kCrawlScopeHost;
  o->robots = 1;
  bool good = false;
  {
    Parser p(line, o, error);
    CheckTransfer check;  // the transfer's rules for headers and proxies
    const bool fetches = Options_Has(o, OptionId::kUrl) == 1 || Options_Has(o, OptionId::kList) == 1;
    good = readSources(p, o) && readCount(p, OptionId::kJobs, &o->jobs) &&
           readCount(p, OptionId::kPerHost, &o->perHost) && readIn(p, o) && readUrl(p, o) &&
           readText(p, OptionId::kTag, o->tagSpec) && readTimeout(p, o) && readCaFile(p, o) &&
           readText(p, OptionId::kUsername, o->user) &&
           readText(p, OptionId::kPassword, o->password) && readBase(p, o) &&
           readProxies(p, o, check, fetches) && readHeaders(p, o, check) && readSelect(p, o) &&
           readCheck(p, o) && readCrawl(p, o);
  }
  if (!good) {
    Options_Delete(&o);
    return 0;
  }
  *options = o;
  return 1;
}

void Options_Delete(OptionsStruct** options) {
  VEK_CHECK_POINTER(options);
  OptionsStruct* o = *options;
  if (o == nullptr) return;
  VEK_CHECK_OBJECT(o, kOptionsTag);
  if (o->headers != nullptr) VEK_FREE(reinterpret_cast<void**>(&o->headers), o->headersSize);
  if (o->patterns != nullptr) {
    VEK_FREE(reinterpret_cast<void**>(&o->patterns), o->patternsSize);
  }
  Select_Delete(&o->select);
  VEK_DELETE(options);
}

int Options_Has(const OptionsStruct* options, OptionId id) {
  VEK_CHECK_OBJECT(options, kOptionsTag);
  return static_cast<int>((options->present >> static_cast<int>(id)) & 1u);
}

int Options_NextHeader(const OptionsStruct* options, const char** cursor, const char** name,
                       const char** value) {
  VEK_CHECK_OBJECT(options, kOptionsTag);
  VEK_CHECK_POINTER(cursor);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(value);
  *name = nullptr;
  *value = nullptr;
  const char* at = *cursor != nullptr ? *cursor : options->headers;
  if (at == nullptr || at >= options->headers + options->headersUsed) return 0;
  *name = at;
  *value = at + String_Length(at) + 1;
  *cursor = *value + String_Length(*value) + 1;
  return 1;
}

int Options_NextPattern(const OptionsStruct* options, const char** cursor, const char** pattern,
                        int* include) {
  VEK_CHECK_OBJECT(options, kOptionsTag);
  VEK_CHECK_POINTER(cursor);
  VEK_CHECK_POINTER(pattern);
  VEK_CHECK_POINTER(include);
  *pattern = nullptr;
  *include = 0;
  const char* at = *cursor != nullptr ? *cursor : options->patterns;
  if (at == nullptr || at >= options->patterns + options->patternsUsed) return 0;
  *include = at[0] == '+' ? 1 : 0;
  *pattern = at + 1;
  *cursor = *pattern + String_Length(*pattern) + 1;
  return 1;
}
