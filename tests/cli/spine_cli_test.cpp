// The driver's spine through the built binary: usage text, banner, exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/process.h"
#include "common/test_files.h"

using test_process::RunOptions;
using test_process::RunTool;
using vek_test::readFile;
using vek_test::TempDir;

namespace {

constexpr char kUsageBody[] =
    "\n"
    "  -in         Html file\n"
    "  -url        Url to html file\n"
    "  -tag        Tag to parse (name,attribute)\n"
    "  -username   Http authentication username\n"
    "  -password   Http authentication password\n"
    "  -links      Prints out all the links\n"
    "  -text       Prints out all the text\n"
    "  -images     Prints out all the images\n"
    "  -silent     Suppresses status messages\n";

// "Quorvel v1.0.4.0 > Ostavar // major.minor.build.locale \n"
const std::regex kBanner(R"(Quorvel v1\.0\.4\.0 > Ostavar // -?\d+\.-?\d+\.-?\d+\.1033 \n)");

TEST(SpineCli, UsageTextByteForByte) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-?"}, {"?"}, {"--?"}, {"-silent", "-?"}, {"-links", "?", "-in", "x.html"}};
  for (const auto& args : cases) {
    auto r = RunTool(args);
    std::string name = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(r.status, 1) << "case: " << name;
    EXPECT_EQ(r.err, "") << "case: " << name;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, kBanner)) << "case: " << name << "\n" << r.out;
    EXPECT_EQ(m.position(0), 0) << "case: " << name;
    EXPECT_EQ(r.out.substr(m.length(0)), kUsageBody) << "case: " << name;
  }
}

// Help: the usage text, then every other option in its layout; version: the banner alone. Both
// end the run with status 0 whatever else the line holds, and only when typed as an option.
TEST(SpineCli, HelpAndVersion) {
  constexpr char kMoreFirst[] =
      "  -timeout    Seconds the whole retrieval may take (0: no limit; default 120)\n"
      "  -cacert     PEM file of CA certificates to trust for https, besides the system's\n";
  const std::vector<std::vector<std::string>> helps = {
      {"-help"}, {"--help"}, {"-h"}, {"-HELP"}, {"-links", "--help", "-bogus"}, {"-?", "-h"}};
  for (const auto& args : helps) {
    auto r = RunTool(args);
    const std::string name = args.back();
    EXPECT_EQ(r.status, 0) << "case: " << name;
    EXPECT_EQ(r.err, "") << "case: " << name;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, kBanner)) << "case: " << name << "\n" << r.out;
    EXPECT_EQ(m.position(0), 0) << "case: " << name;
    EXPECT_EQ(r.out.substr(m.length(0), sizeof kUsageBody - 1), kUsageBody) << "case: " << name;
    EXPECT_EQ(r.out.substr(m.length(0) + sizeof kUsageBody - 1, sizeof kMoreFirst - 1), kMoreFirst)
        << "case: " << name;
  }
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-version"}, {"--version"}, {"-Version", "-in", "x.html", "-links"}}) {
    auto r = RunTool(args);
    EXPECT_EQ(r.status, 0) << "case: " << args[0];
    EXPECT_EQ(r.err, "") << "case: " << args[0];
    EXPECT_TRUE(std::regex_match(r.out, kBanner)) << "case: " << args[0] << "\n" << r.out;
  }
  // A page file named like the words is a page file.
  TempDir dir("quorvel-cli");
  RunOptions inDir;
  inDir.cwd = dir.path();
  for (const char* file : {"help", "h", "version"}) {
    std::ofstream(dir.path() / file) << "<a href=\"x.html\">x</a>";
    auto r = RunTool({"-silent", "-in", file, "-links"}, inDir);
    EXPECT_EQ(r.status, 0) << "case: " << file;
    EXPECT_EQ(r.out, "x.html\n") << "case: " << file;
  }
}

// Every option the help lists is one the tool knows: none of them is refused as unknown.
TEST(SpineCli, EveryHelpOptionIsKnown) {
  auto help = RunTool({"-help"});
  ASSERT_EQ(help.status, 0);
  std::istringstream lines(help.out);
  std::string line;
  int options = 0;
  const std::regex option(R"(  (-[a-z?-]+) +\S.*)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, option)) continue;
    ++options;
    auto r = RunTool({"-silent", m[1].str(), "value", "-in", "/nonexistent/x.html"});
    EXPECT_EQ(r.err.find("Unknown option"), std::string::npos) << "case: " << m[1] << "\n" << r.err;
  }
  EXPECT_EQ(options, 44);
}

}  // namespace

namespace {

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A page with `count` links named prefix-0 ... prefix-(count-1).
std::filesystem::path writeLinkPage(const std::filesystem::path& dir, const std::string& prefix,
                                    int count) {
  std::filesystem::path page = dir / (prefix + ".html");
  std::ofstream out(page);
  out << "<html><body>\n";
  for (int i = 0; i < count; ++i) out << "<a href=\"" << prefix << "-" << i << "\">x</a>\n";
  out << "</body></html>\n";
  return page;
}

const std::string kSample = VEK_SOURCE_DIR "/samples/sample.html";

TEST(SpineCli, BannerThenPageUnlessSilent) {
  auto loud = RunTool({"-in", kSample, "-links"});
  EXPECT_EQ(loud.status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(loud.out, m, kBanner)) << loud.out;
  EXPECT_EQ(m.position(0), 0);
  auto quiet = RunTool({"-in", kSample, "-links", "-silent"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(loud.out.substr(m.length(0)), quiet.out);
  EXPECT_FALSE(quiet.out.empty());
}

TEST(SpineCli, ExitStatusTellsSuccessFromFailure) {
  EXPECT_EQ(RunTool({"-in", kSample, "-links", "-silent"}).status, 0);
  EXPECT_EQ(RunTool({"-in", "/nonexistent/page.html", "-links", "-silent"}).status, 1);
  EXPECT_EQ(RunTool({"-links", "-silent"}).status, 1);
}

// -verbose prefixes every diagnostics message (the banner is one); the page's pieces are its
// output and stay as they are.
TEST(SpineCli, VerbosePrefixOnEveryMessage) {
  auto r = RunTool({"-in", kSample, "-links", "-verbose"});
  ASSERT_EQ(r.status, 0);
  auto plain = RunTool({"-in", kSample, "-links", "-silent"});
  ASSERT_EQ(plain.status, 0);
  // Process and thread id (the same on the main thread), then the seconds since 1970.
  const std::regex banner(R"(([0-9A-F]{4,})\1:(\d{9,}) Quorvel v[^\n]*\n)");
  const std::size_t end = r.out.find('\n') + 1;
  EXPECT_TRUE(std::regex_match(r.out.substr(0, end), banner)) << r.out;
  EXPECT_EQ(r.out.substr(end), plain.out);
  EXPECT_FALSE(plain.out.empty());
}

TEST(SpineCli, LogFileDeletedOrAppended) {
  TempDir dir("quorvel-cli");
  RunOptions inDir;
  inDir.cwd = dir.path();
  std::ofstream(dir.path() / "debug.log") << "earlier run\n";
  auto first = RunTool({"-in", kSample, "-links", "-file"}, inDir);
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(readFile(dir.path() / "debug.log"), crlf(first.out));
  auto second = RunTool({"-in", kSample, "-links", "-file", "-append"}, inDir);
  EXPECT_EQ(readFile(dir.path() / "debug.log"), crlf(first.out + second.out));
  // The usage text goes to standard output only.
  auto usage = RunTool({"-file", "-append", "-?"}, inDir);
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(readFile(dir.path() / "debug.log"), crlf(first.out + second.out));
}

TEST(SpineCli, PerThreadLogFile) {
  TempDir dir("quorvel-cli");
  RunOptions inDir;
  inDir.cwd = dir.path();
  auto r = RunTool({"-in", kSample, "-links", "-perthread", "-verbose"}, inDir);
  ASSERT_EQ(r.status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(^([0-9A-F]{4,})\1:)"))) << r.out;
  std::string name = "debug-" + m[1].str() + ".log";  // the main thread's id is the process id
  EXPECT_EQ(readFile(dir.path() / name), crlf(r.out));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "debug.log"));
}

TEST(SpineCli, MemtestMonitorReportsAndStops) {
  auto r = RunTool({"-in", kSample, "-links", "-memtest", "-silent"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Two processes of one program file print at once through one pipe and one log file: every
// message arrives whole, its prefix and its text together.
TEST(SpineCli, TwoProcessesNeverMixMessages) {
  TempDir dir("quorvel-cli");
  static constexpr int kLinks = 3000;
  auto a = writeLinkPage(dir.path(), "alpha", kLinks);
  auto b = writeLinkPage(dir.path(), "beta", kLinks);
  RunOptions options;
  options.cwd = dir.path();
  options.sharedOutput = true;
  options.timeoutMs = 60000;
  auto results = test_process::RunTogether(
      VEK_TOOL_PATH,
      {{"-in", a.string(), "-links", "-silent", "-verbose", "-file", "-append"},
       {"-in", b.string(), "-links", "-silent", "-verbose", "-file", "-append"}},
      options);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].status, 0);
  EXPECT_EQ(results[1].status, 0);

  auto check = [](const std::string& text, const char* what) {
    const std::regex whole(R"(()(alpha|beta)-(\d+)\r?)");
    int next[2] = {0, 0};
    std::istringstream lines(text);
    std::string line;
    int bad = 0;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (!std::regex_match(line, m, whole)) {
        if (++bad < 5) ADD_FAILURE() << what << ": mixed line: " << line;
        continue;
      }
      int who = m[2].str() == "alpha" ? 0 : 1;
      EXPECT_EQ(std::stoi(m[3].str()), next[who]) << what;
      next[who] = std::stoi(m[3].str()) + 1;
    }
    EXPECT_EQ(bad, 0) << what;
    EXPECT_EQ(next[0], kLinks) << what;
    EXPECT_EQ(next[1], kLinks) << what;
  };
  check(results[0].out, "stdout");
  check(readFile(dir.path() / "debug.log"), "debug.log");
}

}  // namespace

namespace {

// The runner that every CLI test leans on: input reaches the child, and a child that runs too
// long is killed in time.
TEST(ProcessRunner, InputAndTimeLimit) {
  RunOptions withInput;
  withInput.input = "<a href=\"piped\">x</a>";
  auto piped = RunTool({"-in", "/dev/stdin", "-links", "-silent"}, withInput);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "piped\n");

  RunOptions quick;
  quick.timeoutMs = 200;
  auto start = std::chrono::steady_clock::now();
  auto slow = test_process::RunProcess("/bin/sleep", {"10"}, quick);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
