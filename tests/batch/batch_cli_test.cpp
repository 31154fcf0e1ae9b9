// -list, -jobs and -per-host through the built binary: a list of files and http and https
// addresses (nginx with the test CA) with failures among them, list order under concurrency,
// lists from a pipe, the progress line on a terminal only, flat memory over a long list, and no
// descriptor left open by a run in this process.
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "options/options.h"
#include "batch/list_output.h"
#include "common/loopback.h"
#include "common/nginx_tls.h"
#include "common/process.h"
#include "common/pseudo_terminal.h"
#include "common/scripted_server.h"
#include "common/test_site.h"
#include "common/tls_certs.h"
#include "platform/platform_tls.h"
#include "vek-core/vek-core.h"

namespace {

using test_process::ProcessResult;
using test_process::RunOptions;
using test_process::RunTool;
using vek_test::certificates;
using vek_test::NginxTls;
using vek_test::RefusingPort;
using vek_test::Script;
using vek_test::ScriptedServer;

using vek_test::linesOf;
using vek_test::ListFolder;
using vek_test::prefixed;

// Where two outputs first differ, for a failure message that stays short.
std::string firstDifference(const std::string& got, const std::string& want) {
  // The loop stops at the shorter length when one output is a prefix of the other. substr from
  // that point then gives an empty piece for the shorter side instead of throwing.
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(at) + ": got [" + got.substr(at, 80) +
         "] want [" + want.substr(at, 80) + "]";
}

// The lines of `err` that begin with `source` and a tab.
std::vector<std::string> linesAbout(const std::string& err, const std::string& source) {
  std::vector<std::string> found;
  for (const std::string& line : linesOf(err)) {
    // rfind starting at 0 acts as a prefix test. A line that merely contains the source later on
    // does not count.
    if (line.rfind(source + "\t", 0) == 0) found.push_back(line);
  }
  return found;
}

// An nginx location block: /moved answers 302 to the gist page, so one source of the list loads
// only by following a redirect.
constexpr char kPlainLocations[] = "    location = /moved { return 302 /dir/gist.html; }\n";

// The expected output is built from one plain -in or -url run per good source, each with its lines
// prefixed by the source. The list run must print exactly that, in list order, even with four
// jobs.
TEST(BatchCli, MixedListPrintsEachPageAsItsOwnRunWouldAndOneLinePerFailure) {
  if (Platform_TlsIsAvailable() != 1) GTEST_SKIP() << "this build has no TLS";
  ASSERT_TRUE(certificates().ok()) << certificates().error();
  NginxTls server(certificates(), kPlainLocations);
  ASSERT_TRUE(server.running()) << server.error();
  ASSERT_TRUE(vek_test::populateSite(server.server()));
  // The three bad sources fail in different ways: a path that does not exist, a port that refuses
  // connections, and this server, which holds its connection far longer than -timeout 2 allows.
  ScriptedServer silent({Script{.holdMs = 20000}}, 30000, 4);
  RefusingPort refusing;
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
  const std::string missing = "/nonexistent/quorvel/page.html";
  struct Source {
    std::string text;
    bool good;
  };
  const Source kSources[] = {
      {vek_test::kGistPage, true},
      {server.httpUrl("/page.html"), true},
      {missing, false},
      {server.httpsUrl("/dir/gist.html"), true},
      {refused, false},
      {silent.url("/"), false},
      {server.httpUrl("/moved"), true},
      {std::string(VEK_CORPUS_DIR) + "/hackernews-tables.html", true},
  };
  const std::vector<std::string> kSwitches = {"-links",    "-tag",    "title",
                                              "-absolute", "-silent", "-timeout",
                                              "2",         "-cacert", certificates().caFile()};
  // A comment line and a blank line at the top must be skipped, not taken as sources.
  std::string list = "# a crawl's list\n\n";
  std::string expected;
  for (const Source& s : kSources) {
    list += s.text + "\n";
    if (!s.good) continue;
    // Sources beginning with "http" go to -url, which covers https too; the others go to -in.
    std::vector<std::string> single = {s.text.rfind("http", 0) == 0 ? "-url" : "-in", s.text};
    single.insert(single.end(), kSwitches.begin(), kSwitches.end());
    const ProcessResult alone = RunTool(single);
    ASSERT_EQ(alone.status, 0) << s.text << "\n" << alone.err;
    ASSERT_FALSE(alone.out.empty()) << s.text;
    expected += prefixed(s.text, alone.out);
  }
  std::vector<std::string> args = {"-list", "-", "-jobs", "4"};
  args.insert(args.end(), kSwitches.begin(), kSwitches.end());
  const auto start = std::chrono::steady_clock::now();
  RunOptions options;
  options.input = list;
  const ProcessResult run = RunTool(args, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The status is 1 because three sources fail, yet every good page must still be printed in full.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out == expected) << firstDifference(run.out, expected);
  EXPECT_LT(seconds, 15.0) << "the silent server's page has a 2 s bound";
  for (const Source& s : kSources) {
    const std::vector<std::string> about = linesAbout(run.err, s.text);
    if (s.good) {
      EXPECT_TRUE(about.empty()) << s.text << "\n" << run.err;
      continue;
    }
    // Each failed source gives exactly one standard-error line, starting with the source, a tab
    // and "Error: ".
    ASSERT_EQ(about.size(), 1u) << s.text << "\n" << run.err;
    EXPECT_EQ(about[0].rfind(s.text + "\tError: ", 0), 0u) << about[0];
  }
  // Three failures give three lines and nothing else, because -silent suppresses the summary line.
  EXPECT_EQ(linesOf(run.err).size(), 3u) << "the failures alone, -silent has no summary\n"
                                         << run.err;
}

// Early pages that answer late still come first, and no page's lines mix with another's.
TEST(BatchCli, SlowEarlyPagesKeepTheirPlaceInTheOutput) {
  // Eight pages of 50 links each. With -jobs 8 and -per-host 8 all run at once, so p0 and p1,
  // which are held 1.2 s, finish last but must print first.
  std::vector<Script> scripts;
  std::string list;
  std::string expected;
  constexpr int kPages = 8;
  for (int i = 0; i < kPages; ++i) {
    const std::string path = "/p" + std::to_string(i);
    std::string body = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    for (int link = 0; link < 50; ++link) {
      body += "<a href=\"" + path + "-" + std::to_string(link) + "\">x</a>";
    }
    // The first two hold their connection open before the server closes it: the page ends late.
    scripts.push_back(Script{.path = path, .bytes = body, .holdMs = i < 2 ? 1200 : 0});
  }
  ScriptedServer server(scripts, 30000, 2 * kPages);
  for (int i = 0; i < kPages; ++i) {
    const std::string url = server.url("/p" + std::to_string(i));
    list += url + "\n";
    for (int link = 0; link < 50; ++link) {
      expected += url + "\t/p" + std::to_string(i) + "-" + std::to_string(link) + "\n";
    }
  }
  RunOptions options;
  options.input = list;
  const ProcessResult run =
      RunTool({"-list", "-", "-links", "-silent", "-jobs", "8", "-per-host", "8"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  // The outputs are compared whole, so any reordering of pages or interleaving of one page's lines
  // with another's fails the test.
  EXPECT_TRUE(run.out == expected) << firstDifference(run.out, expected);
}

// How the list itself is read: from a pipe, with CR LF line ends, comments, blank lines and an
// overlong line, and an empty list.
TEST(BatchCli, ListLinesAndErrors) {
  ListFolder scratch;
  const std::string page = scratch.file("a.html", "<a href=one>1</a><a href=two>2</a>");
  const std::string other = scratch.file("b b.html", "<img src=pic.png>");
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string errStart;  // the start of standard error
  };
  // In the overlong case, the 9000-byte line is reported with its first 8191 bytes and the list
  // goes on. The next page still prints, but the status becomes 1. The empty list still writes a
  // summary because -silent is absent.
  const Case kCases[] = {
      {"crlf and comments",
       "# pages\r\n\r\n" + page + "\r\n   \r\n" + other + "\r\n",
       {"-links", "-images", "-silent"},
       0,
       page + "\tone\n" + page + "\ttwo\n" + other + "\tpic.png\n",
       ""},
      {"no line end at the end",
       page,
       {"-links", "-silent"},
       0,
       page + "\tone\n" + page + "\ttwo\n",
       ""},
      {"empty list", "", {"-links"}, 0, "", "Summary: 0 pages, 0 failed, 0 bytes, "},
      {"overlong line",
       std::string(9000, 'x') + "\n" + page + "\n",
       {"-links", "-silent"},
       1,
       page + "\tone\n" + page + "\ttwo\n",
       std::string(8191, 'x') + "\tError: List line longer than 8191 bytes\n"},
      {"json names the source",
       page + "\n",
       {"-links", "-json"},
       0,
       "{\"source\":\"" + page +
           "\",\"kind\":\"link\",\"tag\":\"a\",\"attr\":\"href\",\"value\":\"one\"}\n"
           "{\"source\":\"" +
           page + "\",\"kind\":\"link\",\"tag\":\"a\",\"attr\":\"href\",\"value\":\"two\"}\n",
       "Summary: 1 pages, 0 failed, "},
      {"-in with -list",
       "",
       {"-in", page, "-links"},
       1,
       "",
       "Error: -list reads its sources alone"},
      {"jobs out of range", "", {"-jobs", "0", "-links"}, 1, "", "Error: Invalid jobs [0]"},
      {"per-host without value",
       "",
       {"-links", "-per-host"},
       1,
       "",
       "Error: Invalid per-host value"},
      {"missing list", "", {"-links"}, 1, "", "Error: Cannot open the list [/nonexistent/l]"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {
        "-list", c.name == std::string("missing list") ? "/nonexistent/l" : "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.input = c.input;
    const ProcessResult run = RunTool(args, options);
    EXPECT_EQ(run.status, c.status) << "case: " << c.name << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << "case: " << c.name;
    // The standard-error check is a prefix match. An empty errStart matches any standard error, so
    // those cases check only the status and the output.
    EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << "case: " << c.name << "\n" << run.err;
  }
}

// Runs the tool with standard error on `errFd` and standard output to /dev/null; the status.
int runWithError(const std::vector<std::string>& args, int errFd, const std::string& input) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid =
      test_process::detail::spawn(VEK_TOOL_PATH, args, RunOptions{}, in[0], null, errFd, {in[1]});
  ::close(in[0]);
  ::close(null);
  // The whole list is written before waiting for the child. A short write, or a child that did not
  // exit normally, makes the result -1.
  const ssize_t written = ::write(in[1], input.data(), input.size());
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return written == static_cast<ssize_t>(input.size()) && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                            : -1;
}

// When standard error is a terminal, the progress line is drawn after carriage returns and erased
// with ESC [K before the summary. Through a pipe no carriage return appears and the summary is the
// only line.
TEST(BatchCli, ProgressLineOnATerminalOnly) {
  ListFolder scratch;
  std::string list;
  for (int i = 0; i < 20; ++i) {
    list += scratch.file("p" + std::to_string(i) + ".html", "<a href=x>x</a>") + "\n";
  }
  const std::vector<std::string> args = {"-list", "-", "-links"};
  vek_test::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  // Raw mode turns off output processing on the pseudo-terminal, so '\n' is not rewritten as
  // "\r\n" and every '\r' read back was written by the tool.
  termios raw{};
  tcgetattr(pty.terminal(), &raw);
  cfmakeraw(&raw);
  tcsetattr(pty.terminal(), TCSANOW, &raw);
  ASSERT_EQ(runWithError(args, pty.terminal(), list), 0);
  pty.closeTerminal();
  std::string shown;
  // Reading stops once 200 ms pass with nothing new, or when the master side reports an end or an
  // error.
  for (;;) {
    pollfd ready{pty.master(), POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) break;
    char chunk[4096];
    const ssize_t got = read(pty.master(), chunk, sizeof chunk);
    if (got <= 0) break;
    shown.append(chunk, static_cast<std::size_t>(got));
  }
  // The line is drawn as pages are done, redrawn in place, then taken away.
  EXPECT_TRUE(std::regex_search(
      shown, std::regex("\r[0-9]+ of [0-9]+\\+? pages, 0 failed, [0-9.]+ pages/s, [0-9.]+ MB, "
                        "0:0[0-9]")))
      << shown;
  EXPECT_NE(shown.find("\r\x1b[KSummary: 20 pages, 0 failed, "), std::string::npos) << shown;

  RunOptions options;
  options.input = list;
  const ProcessResult piped = RunTool(args, options);
  EXPECT_EQ(piped.status, 0);
  // Through a pipe the tool must write no carriage return at all, and only the one summary line.
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.rfind("Summary: 20 pages, 0 failed, ", 0), 0u) << piped.err;
  EXPECT_EQ(linesOf(piped.err).size(), 1u) << piped.err;
}

// Peak resident size, in kilobytes, of a list run over the first `pages` lines of `list`.
long peakKilobytes(const std::string& listPath) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = test_process::detail::spawn(
      VEK_TOOL_PATH, {"-list", listPath, "-links", "-silent", "-jobs", "2"}, RunOptions{}, null,
      null, null, {});
  ::close(null);
  int status = 0;
  rusage usage{};
  // wait4 reports the child's resource use, and on Linux ru_maxrss is in kilobytes. A run that
  // fails or exits nonzero gives -1, which the ASSERT_GT checks below catch.
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

// The peak after 10000 pages may be at most 20 percent above the peak after 100, so memory held
// per page must be released as the list goes on.
TEST(BatchCli, MemoryStaysFlatOverALongList) {
#ifdef VEK_SANITIZE
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  ListFolder scratch;
  std::string page;
  for (int i = 0; i < 200; ++i) page += "<p>text " + std::to_string(i) + " <a href=/l>l</a>\n";
  std::string shortList;
  std::string longList;
  for (int i = 0; i < 10000; ++i) {
    const std::string path = scratch.file(std::to_string(i) + ".html", page);
    if (i < 100) shortList += path + "\n";
    longList += path + "\n";
  }
  const long after100 = peakKilobytes(scratch.file("short.txt", shortList));
  const long after10000 = peakKilobytes(scratch.file("long.txt", longList));
  ASSERT_GT(after100, 0);
  ASSERT_GT(after10000, 0);
  EXPECT_LE(static_cast<double>(after10000), 1.2 * static_cast<double>(after100))
      << after100 << " kB after 100 pages, " << after10000 << " kB after 10000";
}

// The entries counted include "." and "..", plus the descriptor opendir itself holds. The count is
// only compared with another taken the same way, so these extras cancel out.
int openDescriptors() {
  int count = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  while (folder != nullptr && ::readdir(folder) != nullptr) ++count;
  if (folder != nullptr) ::closedir(folder);
  return count;
}

// A run in this process over pages that load and pages that fail leaves no descriptor open.
TEST(BatchRun, LeavesNoDescriptorOpen) {
  ListFolder scratch;
  std::string page = "<a href=a>a</a>";
  std::vector<Script> scripts{Script{.bytes = "HTTP/1.0 200 OK\r\n\r\n" + page}};
  ScriptedServer server(scripts, 20000, 16);
  RefusingPort refusing;
  std::string list;
  for (int i = 0; i < 4; ++i) {
    list += scratch.file("p" + std::to_string(i) + ".html", page) + "\n";
    list += server.url("/" + std::to_string(i)) + "\n";
  }
  // A missing file and a refused port are the two failing sources, which make Batch_Run return 0.
  list += "/nonexistent/page.html\nhttp://127.0.0.1:" + std::to_string(refusing.port()) + "/\n";
  const std::string listPath = scratch.file("list.txt", list);
  const std::u16string line =
      u"quorvel -list " + std::u16string(listPath.begin(), listPath.end()) + u" -links -silent";
  // Memory tracking is started so that Memory_GetBlockCount can show that the run freed every
  // block it took.
  Memory_Start(1);
  OptionsStruct* options = nullptr;
  char error[kOptionsErrorSize];
  ASSERT_EQ(Options_Parse(line.c_str(), &options, error), 1) << error;
  // Both counts are taken after Options_Parse, so descriptors and blocks held by the parsed
  // options are not blamed on the run.
  const int before = openDescriptors();
  const int blocks = Memory_GetBlockCount();
  EXPECT_EQ(Batch_Run(options), 0);  // two pages fail
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(Memory_GetBlockCount(), blocks) << "every block of the run was freed";
  Options_Delete(&options);
  Memory_Stop();
}

}  // namespace
