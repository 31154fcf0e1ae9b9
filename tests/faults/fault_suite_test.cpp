// The fault suite: the built tool against scripted raw-socket servers on loopback, hostile
// pages, odd files and over-long options. One row per scenario; each runs under a hard time
// limit and must end with its designed output and exit status, nothing on standard error (no
// sanitizer report) and no leaked block. Scenarios that wait must wait idle: the tool's CPU
// time stays far below the time it took.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/loopback.h"
#include "common/process.h"
#include "common/scripted_server.h"
#include "internet/internet.h"

namespace {

namespace fs = std::filesystem;
using test_process::ProcessResult;
using test_process::RunOptions;
using test_process::RunTool;
using vek_test::loopbackUrl;
using vek_test::RefusingPort;
using vek_test::replaceAll;
using vek_test::Script;
using vek_test::ScriptedServer;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Bytes that look like nothing: no "\r\n\r\n" can form, so a header never ends.
std::string garbage(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 0x2545F491;
  for (char& c : out) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
    if (c == '\r') c = 'r';
  }
  return out;
}

// A response header block of exactly `size` bytes announcing `body`, then the body.
std::string headerOfSize(std::size_t size, const std::string& body) {
  std::string block = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // Pad lines of at most 60009 bytes each ("X-Pad: ", the pad, CR LF), the last one 9 at least.
  std::size_t left = size - block.size() - 2;
  while (left > 0) {
    std::size_t cost = std::min<std::size_t>(60009, left);
    if (left - cost > 0 && left - cost < 9) cost = left - 9;
    block += "X-Pad: " + std::string(cost - 9, 'p') + "\r\n";
    left -= cost;
  }
  return block + "\r\n" + body;
}

std::string ok200(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string redirect(const std::string& location, const std::string& extra = "") {
  return "HTTP/1.0 302 Found\r\n" + extra + "Location: " + location +
         "\r\nContent-Length: 0\r\n\r\n";
}

const std::string kLinkPage = "<a href=\"ok\">ok</a>";
std::string failure(const std::string& text) {
  return "Error: Url retrieval failure [" + text + "]\n";
}

// The hostile pages, each with what -links -text (and -tag for the comments) prints.
const std::string kBrackets(500000, '<');
const std::string kComments = repeat("<!-- x>", 100000);  // cut at 500000: 71428 whole tags
const std::string kEmptyLinks = repeat("<a>", 125000);
const std::string kMinified = repeat("<div class=\"c\"><a href=\"/x\">t</a></div>", 12000);
const std::string kMinifiedOut = repeat("/x\n", 12000) + repeat("t", 12000);
// A comment that never closes: nothing inside it is a link or text.
const std::string kOpenComment = "<p>t<!--" + repeat("<!-- <a href=/x>--!>-", 25000);
// Comparisons and markup in a script that never ends.
const std::string kOpenScript =
    "<a href=/s>s</a><script>" + repeat("if (a<b && c>d) w('<a href=/x>x</a>');", 20000);
// End tags that almost close the script, markup between them, then an end tag that closes it.
const std::string kNearMiss =
    "<script>" + repeat("</scrip><a href=/x></scriptx>", 15000) + "</script\t><a href=/e>e</a>";
// 100000 attributes without a value before the one that is looked up.
const std::string kValueless = "<a" + repeat(" abc", 100000) + " href=/v>v</a>";
// A quote that does not close in its own tag closes in the next one; the last never closes,
// so that tag and what follows are dropped.
const std::string kOpenQuote = repeat("<a href='/q>t", 20000) + "<a href='/cut>never";
const std::string kOpenQuoteOut = repeat("/q>t<a href=\n", 10000) + repeat("t", 10000);
// Quotes inside unquoted values are ordinary bytes.
const std::string kQuoteInValue = repeat("<img alt=it's><a title=O'Brien href=/o>t</a>", 10000);
const std::string kQuoteInValueOut = repeat("/o\n", 10000) + repeat("t", 10000);
// A "<" before anything but a letter, "/", "!" or "?" is text.
const std::string kStrayRun = repeat("< ", 50000) + repeat("<1<2<3", 20000) + "<=<";
const std::string kStray = "<p>" + kStrayRun + "<a href=/l>l";

std::u16string repeat(const std::u16string& piece, int times) {
  std::u16string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The bytes of `text` in UTF-16 of the given order.
std::string utf16(const std::u16string& text, bool bigEndian) {
  std::string out;
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

// UTF-16 pages of either byte order; the big-endian one ends with a lone surrogate.
const std::string kUtf16Le = utf16(u"\uFEFF" + repeat(u"<a href=/u>\u00E9</a>", 15000), false);
const std::string kUtf16LeOut = repeat("/u\n", 15000) + repeat("\xC3\xA9", 15000);
const std::string kUtf16Be = utf16(
    u"\uFEFF" + repeat(u"<a href=/u>\u4E2D</a>", 15000) + u"<p>" + char16_t{0xD800} + u"x", true);
const std::string kUtf16BeOut =
    repeat("/u\n", 15000) + repeat("\xE4\xB8\xAD", 15000) + "\xEF\xBF\xBDx";

// Files the -in scenarios read, made once per process.
struct Files {
  fs::path dir;
  Files() {
    char pattern[] = "/tmp/vek-faults-XXXXXX";
    dir = ::mkdtemp(pattern);
    const std::pair<const char*, const std::string*> pages[] = {
        {"brackets.html", &kBrackets},
        {"comments.html", &kComments},
        {"links.html", &kEmptyLinks},
        {"minified.html", &kMinified},
        {"small.html", &kLinkPage},
        {"open-comment.html", &kOpenComment},
        {"open-script.html", &kOpenScript},
        {"near-miss.html", &kNearMiss},
        {"valueless.html", &kValueless},
        {"open-quote.html", &kOpenQuote},
        {"quote-in-value.html", &kQuoteInValue},
        {"stray.html", &kStray},
        {"utf16le.html", &kUtf16Le},
        {"utf16be.html", &kUtf16Be},
    };
    for (const auto& [name, text] : pages) std::ofstream(dir / name, std::ios::binary) << *text;
    std::ofstream(dir / "empty.html").close();
    fs::create_directory(dir / "folder.html");
  }
  ~Files() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const fs::path& filesDir() {
  static const Files files;
  return files.dir;
}

struct Scenario {
  std::string name;
  std::vector<Script> scripts;    // the server's scripts; none: no server
  std::vector<std::string> args;  // "-silent" is added; placeholders below
  std::string out;                // what the tool prints, exactly: its "Error:" lines on
                                  // standard error, the rest on standard output
  int status;
  int idleMs = 0;       // > 0: the tool must take at least this long, waiting idle
  bool anyOut = false;  // random input: the output is not compared
  int limitMs = 15000;  // hard limit; the tool is killed after it
};

// Placeholders in the arguments: @URL@ the server's "/", @DIR@ the files' folder, @REFUSED@
// an address where nothing listens, @LONGURL@ a server address as long as the tool takes.
constexpr int kOptionLimit = 260;
constexpr int kUrlLimit = kUrlTextSize - 1;  // bytes of the longest address

std::vector<Scenario> scenarios() {
  const std::vector<std::string> url = {"-url", "@URL@", "-timeout", "2"};
  const auto withUrl = [&](std::vector<std::string> more) {
    std::vector<std::string> args = url;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const auto text = withUrl({"-text"});
  const auto links = withUrl({"-links"});
  const std::vector<std::string> wait1 = {"-url", "@URL@", "-timeout", "1", "-text"};
  const Script served{"", true, ok200(kLinkPage)};
  const std::string bold = "<b>ok</b>";
  const std::string hosts64(64, 'h');

  std::vector<Scenario> s;
  // ---- Silence, drips and broken connections
  s.push_back({"SilentServer",
               {{"", true, "", "", 0, 10000}},
               wait1,
               failure("Connection timed out"),
               1,
               900});
  s.push_back({"HeaderThenSilence",
               {{"", true, "HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n", "", 0, 10000}},
               wait1,
               failure("Connection timed out"),
               1,
               900});
  s.push_back({"HalfHeaderThenSilence",
               {{"", true, "HTTP/1.0 200 OK\r\nServ", "", 0, 10000}},
               wait1,
               failure("Connection timed out"),
               1,
               900});
  s.push_back({"EndlessHeaderDrip",
               {{"", true, "HTTP/1.0 200 OK\r\n", "X-Drip: 1\r\n", 5}},
               wait1,
               failure("Connection timed out"),
               1,
               900});
  s.push_back({"EndlessBodyDrip",
               {{"", true, "HTTP/1.0 200 OK\r\n\r\n", "<b>x</b>", 5}},
               wait1,
               failure("Connection timed out"),
               1,
               900});
  s.push_back({"CloseMidHeader",
               {{"", true, "HTTP/1.0 200 OK\r\nServ"}},
               text,
               failure("Connection closed by server"),
               1});
  s.push_back({"ResetMidHeader",
               {{"", true, "HTTP/1.0 200 OK\r\nServ", "", 0, 0, true}},
               text,
               failure("Connection reset by peer"),
               1});
  s.push_back({"CloseMidBody",
               {{"", true, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n<b>short</b>"}},
               text,
               failure("Transfer incomplete"),
               1});
  s.push_back(
      {"ResetMidBody",
       {{"", true, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n<b>short</b>", "", 0, 200, true}},
       text,
       failure("Connection reset by peer"),
       1});
  // ---- Content-Length
  s.push_back({"ContentLengthShorter",
               {{"", true, "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n" + bold + "<i>more</i>"}},
               text,
               "ok",
               0});
  s.push_back({"ContentLengthNegative",
               {{"", true, "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n" + bold}},
               text,
               "ok",
               0});
  // 2^64 + 9 would wrap to 9 and cut the page short: too large a length is no length.
  s.push_back(
      {"ContentLengthOverflowing",
       {{"", true,
         "HTTP/1.0 200 OK\r\nContent-Length: 18446744073709551625\r\n\r\n" + bold + "<i>more</i>"}},
       text,
       "okmore",
       0});
  s.push_back(
      {"ContentLengthDuplicated",
       {{"", true, "HTTP/1.0 200 OK\r\nContent-Length: 9\r\nContent-Length: 9\r\n\r\n" + bold}},
       text,
       "ok",
       0});
  // ---- Header size
  s.push_back({"HeaderBlock4095", {{"", true, headerOfSize(4095, bold)}}, text, "ok", 0});
  s.push_back({"HeaderBlock262144", {{"", true, headerOfSize(262144, bold)}}, text, "ok", 0});
  s.push_back({"HeaderBlock262145",
               {{"", true, headerOfSize(262145, bold)}},
               text,
               failure("Size limit exceeded"),
               1});
  s.push_back({"HeaderLine200K",
               {{"", true, "HTTP/1.0 200 OK\r\nX-Big: " + std::string(200000, 'b') + "\r\n\r\n"}},
               text,
               failure("Size limit exceeded"),
               1});
  s.push_back({"EndlessHeader",
               {{"", true, "HTTP/1.0 200 OK\r\n", "X-More: 1\r\n"}},
               text,
               failure("Size limit exceeded"),
               1});
  // ---- Redirects
  s.push_back(
      {"RedirectLoop", {{"", true, redirect("/loop")}}, text, failure("Redirection blocked"), 1});
  {
    std::vector<Script> chain;
    for (int i = 0; i < 18; ++i) {
      chain.push_back({"", true,
                       redirect("/hop" + std::to_string(i),
                                "Set-Cookie: c" + std::to_string(i) + "=" +
                                    std::string(4000, static_cast<char>('a' + i)) + "\r\n")});
    }
    s.push_back({"RedirectsAddingLargeCookies", chain, text, failure("Size limit exceeded"), 1});
  }
  s.push_back({"LocationWithoutScheme",
               {{"", true, redirect("next/page.html")}, served},
               links,
               "ok\n",
               0});
  s.push_back({"LocationNetworkPath",
               {{"", true, redirect("//127.0.0.1:@PORT@/x")}, served},
               links,
               "ok\n",
               0});
  s.push_back({"LocationNetworkPathUnresolvable",
               {{"", true, redirect("//" + hosts64 + "/x")}},
               links,
               failure("DNS lookup failed"),
               1});
  s.push_back({"LocationQueryHoldsUrl",
               {{"", true, redirect("/go?to=http://o/")}, served},
               links,
               "ok\n",
               0});
  s.push_back({"LocationPath3000",
               {{"", true, redirect("/" + std::string(3000, 'p'))}, served},
               links,
               failure("Size limit exceeded"),
               1});
  for (const char* port : {"99999", "0", "-1", "http", "65536", "4294967377"}) {
    s.push_back({std::string("LocationBadPort_") + (port[0] == '-' ? "minus1" : port),
                 {{"", true, redirect(std::string("http://127.0.0.1:") + port + "/")}},
                 links,
                 failure("Invalid port"),
                 1});
  }
  // ---- Bodies and status lines
  s.push_back({"ChunkedOddSizes",
               {{"", true,
                 "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "fffffffffffffffffff\r\n<b>x</b>\r\n-1\r\n0x7\r\n"}},
               text,
               failure("Chunked error"),
               1});
  s.push_back({"StatusWithoutReason", {{"", true, "HTTP/1.0 200\r\n\r\n" + bold}}, text, "ok", 0});
  s.push_back({"StatusWithoutCode",
               {{"", true, "HTTP/1.0\r\n\r\n" + bold}},
               text,
               failure("Invalid response from server"),
               1});
  s.push_back({"StatusNegativeCode",
               {{"", true, "HTTP/1.0 -200 OK\r\n\r\n" + bold}},
               text,
               failure("Invalid response from server"),
               1});
  s.push_back({"Status100DigitCode",
               {{"", true, "HTTP/1.0 " + std::string(100, '9') + " OK\r\n\r\n" + bold}},
               text,
               failure("Invalid response from server"),
               1});
  s.push_back(
      {"StatusColonInReason", {{"", true, "HTTP/1.0 200 OK: fine\r\n\r\n" + bold}}, text, "ok", 0});
  s.push_back({"NulInHeader",
               {{"", true, std::string("HTTP/1.0 200 OK\r\nX-A: a") + '\0' + "b\r\n\r\n" + bold}},
               text,
               "ok",
               0});
  s.push_back({"BareLineFeedInHeader",
               {{"", true, "HTTP/1.0 200 OK\r\nX-A: a\nb\r\nX-B: c\rd\r\n\r\n" + bold}},
               text,
               "ok",
               0});
  s.push_back({"OnlyBareLineFeeds",
               {{"", true, "HTTP/1.0 200 OK\nContent-Length: 9\n\n" + bold}},
               text,
               failure("Connection closed by server"),
               1});
  s.push_back({"EndlessBodyWithoutLength",
               {{"", true, "HTTP/1.0 200 OK\r\n\r\n", "<i>x</i>"}},
               text,
               std::string(62500, 'x'),
               0});
  s.push_back({"GarbageInsteadOfHeader",
               {{"", true, garbage(3000)}},
               text,
               failure("Invalid response from server"),
               1});
  s.push_back({"EndlessGarbageBeforeRequest",
               {{"", false, "", garbage(1000)}},
               text,
               failure("Invalid response from server"),
               1});
  // ---- Addresses
  s.push_back({"RefusedPort",
               {},
               {"-url", "@REFUSED@", "-links"},
               failure("Socket failed to connect to host"),
               1});
  s.push_back({"UnresolvableName",
               {},
               {"-url", "http://" + hosts64 + ".test/", "-links"},
               failure("DNS lookup failed"),
               1});
  // ---- Hostile pages, from a file and over the network
  struct Hostile {
    const char* name;
    const char* file;  // in the files' folder
    const std::string* page;
    std::vector<std::string> args;
    std::string out;
  };
  const Hostile hostile[] = {
      {"Brackets", "brackets.html", &kBrackets, {"-links", "-text"}, ""},
      // No comment closes, so the first runs to the end of the text: its attribute text, cut to
      // what -tag copies, is the page after that "<!--".
      {"Comments",
       "comments.html",
       &kComments,
       {"-links", "-text", "-tag", "!--,*"},
       kComments.substr(4, 4095) + "\n"},
      {"EmptyLinks", "links.html", &kEmptyLinks, {"-links", "-text"}, ""},
      {"Minified", "minified.html", &kMinified, {"-links", "-text"}, kMinifiedOut},
      {"OpenComment", "open-comment.html", &kOpenComment, {"-links", "-text"}, "t"},
      {"OpenScript", "open-script.html", &kOpenScript, {"-links", "-text"}, "/s\ns"},
      {"NearMissEndTags", "near-miss.html", &kNearMiss, {"-links", "-text"}, "/e\ne"},
      {"Valueless",
       "valueless.html",
       &kValueless,
       {"-links", "-text", "-tag", "a,href"},
       "/v\nv/v\n"},
      {"OpenQuote", "open-quote.html", &kOpenQuote, {"-links", "-text"}, kOpenQuoteOut},
      {"QuoteInValue",
       "quote-in-value.html",
       &kQuoteInValue,
       {"-links", "-text"},
       kQuoteInValueOut},
      {"StrayLessThan", "stray.html", &kStray, {"-links", "-text"}, "/l\n" + kStrayRun + "l"},
      {"Utf16Le", "utf16le.html", &kUtf16Le, {"-links", "-text"}, kUtf16LeOut},
      {"Utf16Be", "utf16be.html", &kUtf16Be, {"-links", "-text"}, kUtf16BeOut},
  };
  for (const Hostile& h : hostile) {
    std::vector<std::string> fromFile = {"-in", std::string("@DIR@/") + h.file};
    fromFile.insert(fromFile.end(), h.args.begin(), h.args.end());
    s.push_back({std::string("HostilePageFile_") + h.name, {}, fromFile, h.out, 0});
    s.push_back({std::string("HostilePageUrl_") + h.name,
                 {{"", true, ok200(*h.page)}},
                 withUrl(h.args),
                 h.out,
                 0});
  }
  // ---- Odd inputs
  s.push_back({"InDirectory",
               {},
               {"-in", "@DIR@/folder.html", "-links"},
               "Error: Unable to open html file for reading [Is a directory] [@DIR@/folder.html]\n",
               1});
  s.push_back({"InEmptyFile", {}, {"-in", "@DIR@/empty.html", "-links", "-text"}, "", 0});
  s.push_back({"InDevZero", {}, {"-in", "/dev/zero", "-links", "-text"}, "", 0});
  s.push_back({"InDevUrandom", {}, {"-in", "/dev/urandom", "-links", "-text"}, "", 0, 0, true});
  // ---- Over-long option values
  const std::string tooLong(kOptionLimit + 1, 'v');
  const std::string huge(100000, 'v');
  // A path longer than a path holds reaches the file module cut, still too long, and fails there.
  const std::string cutPath = std::string(kOptionLimit, 'v');
  const std::string tooLongPath =
      "Error: Unable to open html file for reading [File name too long] [" + cutPath + "]\n";
  s.push_back({"InValueTooLong", {}, {"-in", tooLong, "-links"}, tooLongPath, 1});
  s.push_back({"InValueHuge", {}, {"-in", huge, "-links"}, tooLongPath, 1});
  s.push_back({"UrlValueTooLong",
               {},
               {"-url", "http://127.0.0.1/" + std::string(kUrlLimit, 'v'), "-links"},
               "Error: Url longer than 2083 bytes\n",
               1});
  s.push_back({"UrlValueAtTheLimit", {served}, {"-url", "@LONGURL@", "-links"}, "ok\n", 0});
  const std::string tagTooLong = "Error: Invalid tag value [longer than 1023 bytes]\n";
  s.push_back({"TagValueTooLong",
               {},
               {"-in", "@DIR@/small.html", "-tag", tooLong + tooLong + tooLong + tooLong},
               tagTooLong,
               1});
  {
    std::string wide;  // 1024 two-byte letters: twice the tag's 1023 bytes in UTF-8, refused
    for (int i = 0; i < 1024; ++i) wide += "\xC3\xA9";
    s.push_back(
        {"TagValueWideAtTheLimit", {}, {"-in", "@DIR@/small.html", "-tag", wide}, tagTooLong, 1});
    // Credentials are refused past 79 bytes of UTF-8 (they were cut without a word); 79 pass.
    std::string user;
    for (int i = 0; i < kOptionLimit; ++i) user += "\xC3\xA9";
    s.push_back(
        {"CredentialsPastTheLimit",
         {},
         withUrl({"-links", "-username", user, "-password", std::string(kOptionLimit, 'p')}),
         "Error: Invalid username value [longer than 79 bytes]\n",
         1});
    std::string user79 = "u";
    for (int i = 0; i < 39; ++i) user79 += "\xC3\xA9";
    s.push_back({"CredentialsAtTheLimit",
                 {served},
                 withUrl({"-links", "-username", user79, "-password", std::string(79, 'p')}),
                 "ok\n",
                 0});
  }
  s.push_back({"TimeoutValueOverflowing",
               {},
               {"-url", "http://127.0.0.1:1/", "-timeout", "99999999999999999999"},
               "Error: Invalid timeout [99999999999999999999]\n",
               1});
  return s;
}

// Seconds of CPU used by the children reaped so far.
double childCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of a run that does nothing but start, fail and stop: what every run costs before
// it waits for anything (much more under a memory checker).
double startupCpuSeconds() {
  static const double seconds = [] {
    const double before = childCpuSeconds();
    RunTool({"-in", "/nonexistent/page.html", "-silent"});
    return childCpuSeconds() - before;
  }();
  return seconds;
}

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

class FaultSuite : public testing::TestWithParam<Scenario> {};

TEST_P(FaultSuite, EndsAsDesigned) {
  const Scenario& c = GetParam();
  const std::string dir = filesDir().string();
  std::unique_ptr<ScriptedServer> server;
  if (!c.scripts.empty()) {
    server = std::make_unique<ScriptedServer>(c.scripts, c.limitMs + 5000);
    ASSERT_TRUE(server->ok());
  }
  RefusingPort refusing;
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (server) {
      if (a == "@LONGURL@") {
        a = server->url("/");
        a += std::string(kUrlLimit - a.size(), 'u');
      }
      replaceAll(a, "@URL@", server->url("/"));
    }
    replaceAll(a, "@REFUSED@", loopbackUrl(refusing.port(), "/"));
    replaceAll(a, "@DIR@", dir);
  }
  args.push_back("-silent");
  std::string expected;
  std::string expectedErr;
  for (std::size_t at = 0; at < c.out.size();) {
    const std::size_t end = std::min(c.out.find('\n', at), c.out.size() - 1) + 1;
    (c.out.compare(at, 6, "Error:") == 0 ? expectedErr : expected) += c.out.substr(at, end - at);
    at = end;
  }
  replaceAll(expected, "@DIR@", dir);
  replaceAll(expectedErr, "@DIR@", dir);

  if (c.idleMs > 0) startupCpuSeconds();
  RunOptions options;
  options.timeoutMs = c.limitMs;
  const double cpuBefore = childCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = RunTool(args, options);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = childCpuSeconds() - cpuBefore;
  std::printf("[ scenario ] %-36s wall %6.3f s  cpu %6.3f s  exit %d\n", c.name.c_str(), wall, cpu,
              r.status);

  ASSERT_FALSE(r.timedOut) << "still running after " << c.limitMs << " ms";
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, c.status) << r.out.substr(0, 2000);
  if (!c.anyOut) {
    EXPECT_EQ(r.out.size(), expected.size());
    EXPECT_EQ(r.out.substr(0, 4000), expected.substr(0, 4000));
    EXPECT_TRUE(r.out == expected) << "the outputs differ past their first 4000 bytes";
  }
  EXPECT_EQ(r.out.find("Not deallocated"), std::string::npos);
  EXPECT_EQ(r.err, expectedErr) << "standard error (a sanitizer report?)";
  if (c.idleMs > 0) {
    EXPECT_GE(wall * 1000, c.idleMs) << "ended before its time-out";
    EXPECT_LT(cpu, startupCpuSeconds() + 0.2 * wall) << "busy while waiting";
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSuite, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<Scenario>& row) {
                           return row.param.name;
                         });

// The requests behind some scenarios: what the tool asked for after a redirect.
TEST(FaultRequests, RedirectTargetsAndCookies) {
  struct Case {
    const char* name;
    std::string location;
    std::string target;  // of the second request
  };
  const Case cases[] = {
      {"relative", "next/page.html", "/a/next/page.html"},
      {"network path", "//127.0.0.1:@PORT@/x", "/x"},
      {"query holding a URL", "/go?to=http://o/", "/go?to=http://o/"},
      {"1500-byte path, followed whole", "/" + std::string(1500, 'p'),
       "/" + std::string(1500, 'p')},
  };
  for (const Case& c : cases) {
    ScriptedServer server({{"", true, redirect(c.location)}, {"", true, ok200(kLinkPage)}});
    const ProcessResult r = RunTool({"-url", server.url("/a/b"), "-links", "-silent"});
    EXPECT_EQ(r.out, "ok\n") << "case: " << c.name;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << "case: " << c.name;
    EXPECT_EQ(requests[1].substr(0, requests[1].find(" HTTP/1.0\r\n")), "GET " + c.target)
        << "case: " << c.name;
  }

  // Each hop adds a 4000-byte cookie; the request that no longer fits is never sent: its
  // connection carries no byte.
  std::vector<Script> chain;
  for (int i = 0; i < 18; ++i) {
    chain.push_back(
        {"", true,
         redirect("/hop" + std::to_string(i),
                  "Set-Cookie: c" + std::to_string(i) + "=" + std::string(4000, 'c') + "\r\n")});
  }
  ScriptedServer server(chain);
  const ProcessResult r = RunTool({"-url", server.url("/"), "-links", "-silent"});
  EXPECT_EQ(r.err, failure("Size limit exceeded"));
  const auto requests = server.requests(18, 5000);
  ASSERT_EQ(requests.size(), 18u);
  EXPECT_LE(requests[16].size(), 65535u);
  EXPECT_NE(requests[16].find("c15="), std::string::npos) << requests[16].substr(0, 300);
  EXPECT_EQ(requests[17], "");
}

}  // namespace
