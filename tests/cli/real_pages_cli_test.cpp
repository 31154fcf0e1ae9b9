// Real pages read right, through the built binary: one row per rule, each named after the
// content it once lost or invented, plus where error lines go and how a failed write ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/loopback.h"
#include "common/scripted_server.h"
#include "common/test_files.h"
#include "html/html.h"
#include "internet/internet.h"

using namespace std::string_view_literals;
using vek_test::readFile;
using vek_test::replaceAll;
using vek_test::ScriptedServer;
using vek_test::TempDir;

namespace {

// Where the tool's standard output goes.
enum class Sink {
  kPipe,        // a pipe read by the test
  kDevFull,     // /dev/full: every write fails with "no space"
  kClosedPipe,  // a pipe whose reader has gone, with SIGPIPE at its default as in a shell
  kWithErrors,  // one pipe for standard output and standard error, as a terminal shows them
};

struct Ended {
  std::string out;
  std::string err;
  int status = -1;  // exit status, -1 when a signal ended it or it was killed
  int signal = 0;
};

long long nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Runs the tool with `args`, its output on `sink`; killed (its own pid only) after 20 s.
Ended runTool(const std::vector<std::string>& args, Sink sink, const std::string& cwd = {}) {
  Ended ended;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return ended;
  if (pipe2(err, O_CLOEXEC) != 0) return ended;
  int childOut = out[1];
  if (sink == Sink::kDevFull) childOut = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (sink == Sink::kClosedPipe) {
    close(out[0]);  // no reader is left
    out[0] = -1;
  }
  std::vector<std::string> store{VEK_TOOL_PATH};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // the test runner ignores it; a shell does not
    dup2(childOut, 1);
    dup2(sink == Sink::kWithErrors ? childOut : err[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (sink == Sink::kDevFull) close(childOut);
  if (sink == Sink::kDevFull && out[0] >= 0) {
    close(out[0]);
    out[0] = -1;
  }
  const long long deadline = nowMs() + 20000;
  int readers[2] = {out[0], err[0]};
  std::string* into[2] = {&ended.out, &ended.err};
  while ((readers[0] >= 0 || readers[1] >= 0) && nowMs() < deadline) {
    for (int i = 0; i < 2; ++i) {
      if (readers[i] < 0) continue;
      pollfd ready{readers[i], POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(readers[i], chunk, sizeof chunk);
      if (got > 0) {
        into[i]->append(chunk, static_cast<std::size_t>(got));
      } else {
        close(readers[i]);
        readers[i] = -1;
      }
    }
  }
  for (int fd : readers) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (nowMs() > deadline) {
      kill(pid, SIGKILL);  // our own child only
      waitpid(pid, &status, 0);
      break;
    }
    usleep(1000);
  }
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  return ended;
}

std::string utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// A page longer than the document holds, cut inside its last tag: the cut falls a few bytes
// into `<a href="/link1...`, whatever the limit's off-by-one.
std::string cutPage() {
  const std::string kept = "<a href=\"/kept\">k</a>";
  const std::string cut = "<a href=\"/link1-with-a-long-tail-past-the-cut\">x</a>";
  std::string page = kept + std::string(kHtmlTextSize - kept.size() - 20, 'x');
  return page + cut + "<a href=\"/link2\">y</a>";
}

constexpr int kUrlMaximum = kUrlTextSize - 1;  // bytes of the longest address the tool takes

// An address of exactly `length` bytes at the peer.
std::string addressOf(int port, int length) {
  std::string url = vek_test::loopbackUrl(port, "/");
  return url + std::string(static_cast<std::size_t>(length) - url.size(), 'a');
}

struct Row {
  const char* name;       // the loss or invention this row prevents
  std::string_view page;  // written to @PAGE@; "@CUT@" stands for cutPage()
  const char* args;       // split at blanks; @PAGE@, @FAIL@ (a peer that breaks off),
                          // @FITS@ and @TOO-LONG@ (addresses one byte apart at the limit)
  Sink sink;
  const char* out;  // exact standard output; null when it does not matter
  const char* err;  // exact standard error
  int status;
};

constexpr std::string_view kLinkPage = "<a href=\"/kept\">k</a>";

const Row kRows[] = {
    {"1 comment without a blank swallowed the links up to the next comment's end",
     "<!--one--><a href=\"/a\">a</a><!-- --><a href=\"/b\">b</a><!--><a href=\"/c\">c</a>"
     "<!---><a href=\"/d\">d</a><!-- never closed <a href=\"/hidden\">",
     "-in @PAGE@ -links -silent", Sink::kPipe, "/a\n/b\n/c\n/d\n", "", 0},
    {"2 markup inside a script was listed, and a stray quote in it lost the page",
     "<script>if (a<b) s = \"<a href='/fake1'>\";</scripts><a href=\"/fake2\"></SCRIPT >"
     "<a href=\"/real\">r</a><textarea><a href=\"/fake3\"></textarea><a href=\"/real2\">"
     "<title>it's <a href=\"/fake4\"></title/><a href=\"/real3\">",
     "-in @PAGE@ -links -silent", Sink::kPipe, "/real\n/real2\n/real3\n", "", 0},
    {"3 a tab, CR LF or form feed after the tag name hid the link",
     "<a\thref=\"/tab\">t</a><a\r\nhref=\"/crlf\">c</a><a\fhref=\"/ff\">f</a>",
     "-in @PAGE@ -links -silent", Sink::kPipe, "/tab\n/crlf\n/ff\n", "", 0},
    {"4 a quote inside an unquoted value swallowed the next tags",
     "<img alt=it's><a href=\"/after\">x</a><p title=O'Brien><a href='/next'>n</a>",
     "-in @PAGE@ -links -silent", Sink::kPipe, "/after\n/next\n", "", 0},
    {"5 a name found inside another name or a value was taken for the attribute",
     "<a hreflang=\"en\" data-href=\"/no1\" title=\"use href=/no2\" HREF=\"/yes\">y</a>"
     "<a href='/first' href='/second'>f</a><a href>e</a><a title=\"x\"href=\"/glued\">g</a>",
     "-in @PAGE@ -tag a,href -silent", Sink::kPipe, "/yes\n/first\n\n/glued\n", "", 0},
    {"6 the tag cut by the size limit was printed as a link", "@CUT@", "-in @PAGE@ -links -silent",
     Sink::kPipe, "/kept\n", "", 0},
    {"7 a NUL byte ended the page and lost what followed",
     "<a href=\"/before\">b</a>\0<a\0href=\"/after\">a</a>"sv, "-in @PAGE@ -links -silent",
     Sink::kPipe, "/before\n/after\n", "", 0},
    {"8 a UTF-16 page printed nothing", "@UTF16@", "-in @PAGE@ -links -silent", Sink::kPipe,
     "/le\n/be\n/go-on\n", "", 0},
    {"9 -tag a,* ran the attributes of all members together",
     "<a href=\"/x\">one</a><a href=\"/y\"><a>", "-in @PAGE@ -tag a,* -silent", Sink::kPipe,
     "href=\"/x\"\nhref=\"/y\"\n\n", "", 0},
    {"9 -tag p ran the texts of all members together", "<p>one\n<p><p>three",
     "-in @PAGE@ -tag p -silent", Sink::kPipe, "one\n\nthree\n", "", 0},
    {"10 a stray < swallowed the link after it into a tag named b",
     "<p>if a < b <a href=/x>x</a> a <= b <a href=\"/y\">y</a> <<a href=/z>z</a>",
     "-in @PAGE@ -links -silent", Sink::kPipe, "/x\n/y\n/z\n", "", 0},
    {"11 a line break inside a link printed two wrong links",
     "<a href=\"/a\r\nb\">x</a><a href=\"\r\n\">y</a><img src=\"/i\nmg.png\">",
     "-in @PAGE@ -links -images -silent", Sink::kPipe, "/ab\n/img.png\n", "", 0},
    {"12 a failed URL wrote its error line into the file of links", kLinkPage,
     "-in @PAGE@ -url @FAIL@ -links -silent", Sink::kPipe, "/kept\n",
     "Error: Url retrieval failure [Connection closed by server]\n", 1},
    {"13 a full disk lost the output with exit status 0", kLinkPage, "-in @PAGE@ -links",
     Sink::kDevFull, nullptr, "Error: Cannot write standard output [No space left on device]\n", 1},
    {"13 a closed pipe lost the output with exit status 0", kLinkPage, "-in @PAGE@ -links -silent",
     Sink::kClosedPipe, nullptr, "", 1},
    {"14 a mistyped switch ran, printed nothing and exited 0", kLinkPage,
     "-in @PAGE@ -link -silent", Sink::kPipe, "", "Error: Unknown option [-link]\n", 1},
    {"14 a known word in any case and with two hyphens still counts", kLinkPage,
     "--IN @PAGE@ --Links -SILENT", Sink::kPipe, "/kept\n", "", 0},
    {"14 a negative time-out was taken for no time-out", kLinkPage,
     "-url @FAIL@ -timeout -5 -links -silent", Sink::kPipe, "",
     "Error: Invalid timeout value\n", 1},
    {"15 an address longer than 260 characters failed as an html parse", "",
     "-url @FITS@ -links -silent", Sink::kPipe, "/long\n", "", 0},
    {"15 an address longer than the URL object was cut", "", "-url @TOO-LONG@ -links -silent",
     Sink::kPipe, "", "Error: Url longer than 2083 bytes\n", 1},
    // Credentials past 79 bytes of UTF-8 were cut without a word (and the login then failed).
    {"an over-long user name was cut", "",
     "-url @FAIL@ -username "
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu -links "
     "-silent",
     Sink::kPipe, "",
     "Error: Invalid username value [longer than 79 bytes]\n", 1},
    {"an over-long password in UTF-8 was cut", "",
     "-url @FAIL@ -username u -password éééééééééééééééééééééééééééééééééééééééé -links -silent",
     Sink::kPipe, "",
     "Error: Invalid password value [longer than 79 bytes]\n", 1},
    {"a user name of 79 bytes is whole", "",
     "-url @FAIL@ -username "
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu -links "
     "-silent",
     Sink::kPipe, "",
     "Error: Url retrieval failure [Connection closed by server]\n", 1},
};

TEST(RealPagesCli, EachRuleKeepsThePageWhole) {
  static_assert(kUrlMaximum == 2083, "the row's error text names the limit");
  const std::string kPeerPage = "<a href=\"/long\">l</a>";
  ScriptedServer peer({{.path = "/fail", .bytes = "HTTP/1.0 200 OK\r\nServ"},
                       {.bytes = "HTTP/1.0 200 OK\r\nContent-Length: " +
                                 std::to_string(kPeerPage.size()) + "\r\n\r\n" + kPeerPage}},
                      60000, 64);
  ASSERT_TRUE(peer.ok());
  TempDir dir("quorvel-real-pages");
  const std::filesystem::path page = dir.path() / "page.html";
  for (const Row& row : kRows) {
    std::string bytes(row.page);
    if (bytes == "@CUT@") bytes = cutPage();
    if (bytes == "@UTF16@") {
      bytes = utf16(u"<a href=\"/le\">\u00e9</a>", false);
      // Big-endian, with a lone surrogate that becomes U+FFFD while the rest goes on.
      const std::string big = utf16(u"<a href=\"/be\">b</a>\xD800 <a href=\"/go-on\">", true);
      std::ofstream(dir.path() / "big.html", std::ios::binary) << big;
    }
    std::ofstream(page, std::ios::binary | std::ios::trunc) << bytes;
    std::vector<std::string> args;
    std::istringstream words(row.args);
    for (std::string word; words >> word;) {
      replaceAll(word, "@PAGE@", page.string());
      replaceAll(word, "@FAIL@", peer.url("/fail"));
      replaceAll(word, "@FITS@", addressOf(peer.port(), kUrlMaximum));
      replaceAll(word, "@TOO-LONG@", addressOf(peer.port(), kUrlMaximum + 1));
      args.push_back(word);
    }
    Ended r = runTool(args, row.sink);
    if (std::string_view(row.page) == "@UTF16@") {
      args[1] = (dir.path() / "big.html").string();
      const Ended big = runTool(args, row.sink);
      r.out += big.out;
      r.err += big.err;
      r.status = std::max(r.status, big.status);
    }
    if (row.out != nullptr) {
      EXPECT_EQ(r.out, row.out) << "case: " << row.name;
    }
    EXPECT_EQ(r.err, row.err) << "case: " << row.name;
    EXPECT_EQ(r.status, row.status) << "case: " << row.name;
    EXPECT_EQ(r.signal, 0) << "case: " << row.name;
  }
}

// With -verbose the prefix comes first, on standard error with its message; the log file gets
// the error line too, and standard output none.
TEST(RealPagesCli, ErrorLinesGoToStandardErrorAndTheLog) {
  ScriptedServer peer({{.bytes = "HTTP/1.0 200 OK\r\nServ"}});
  ASSERT_TRUE(peer.ok());
  TempDir dir("quorvel-real-pages");
  const std::filesystem::path page = dir.path() / "page.html";
  std::ofstream(page) << kLinkPage;
  const Ended r = runTool(
      {"-in", page.string(), "-url", peer.url("/"), "-links", "-verbose", "-file", "-silent"},
      Sink::kPipe, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(
      r.err,
      std::regex(
          R"([0-9A-F]{8,}:\d+ Error: Url retrieval failure \[Connection closed by server\]\n)")))
      << r.err;
  EXPECT_EQ(r.out, "/kept\n");  // a piece, not a message: no prefix
  const std::string log = readFile(dir.path() / "debug.log");
  EXPECT_NE(log.find("Error: Url retrieval failure [Connection closed by server]\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("/kept\r\n"), std::string::npos) << log;
}

// On one pipe, as a terminal shows both streams, what was printed before an error comes first.
TEST(RealPagesCli, GatheredPiecesLeaveBeforeTheErrorLine) {
  ScriptedServer peer({{.bytes = "HTTP/1.0 200 OK\r\nServ"}});
  ASSERT_TRUE(peer.ok());
  const Ended r = runTool({"-url", peer.url("/"), "-links"}, Sink::kWithErrors);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("Quorvel v[^\n]*\nError: Url retrieval failure \\[Connection closed by "
                        "server\\]\n")))
      << r.out;
}

}  // namespace
