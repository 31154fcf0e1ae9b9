// The options read once, before any page: a bad value is one error line and exit status 1 with
// nothing read or fetched, alone or with a list; and the table agrees with the completion, the
// usage text, the man page and the README.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/list_output.h"
#include "common/loopback.h"
#include "common/process.h"
#include "common/test_files.h"
#include "options/options.h"
#include "vek-core/vek-core.h"

using test_process::RunOptions;
using test_process::RunTool;
using vek_test::ListeningPort;
using vek_test::ListFolder;
using vek_test::readFile;

namespace {

struct BadValue {
  const char* name;
  std::vector<std::string> args;  // last on the line, so a lone option has no value
  std::vector<std::string> env;
  std::string err;
};

const std::vector<BadValue>& badValues() {
  static const std::vector<BadValue> cases = {
      {"timeout not a number", {"-timeout", "abc"}, {}, "Error: Invalid timeout [abc]\n"},
      {"timeout negative", {"-timeout", "-5"}, {}, "Error: Invalid timeout value\n"},
      {"timeout too large", {"-timeout", "2147484"}, {}, "Error: Invalid timeout [2147484]\n"},
      {"timeout missing", {"-timeout"}, {}, "Error: Invalid timeout value\n"},
      {"cacert missing", {"-cacert"}, {}, "Error: Invalid cacert value\n"},
      {"cacert empty", {"-cacert", ""}, {}, "Error: Invalid cacert value\n"},
      {"username too long",
       {"-username", std::string(80, 'u')},
       {},
       "Error: Invalid username value [longer than 79 bytes]\n"},
      {"password missing", {"-password"}, {}, "Error: Invalid password value\n"},
      {"tag missing", {"-tag"}, {}, "Error: Invalid tag value\n"},
      {"tag too long",
       {"-tag", std::string(1024, 't')},
       {},
       "Error: Invalid tag value [longer than 1023 bytes]\n"},
      {"base relative", {"-base", "pages/a.html"}, {}, "Error: Invalid base url [pages/a.html]\n"},
      {"base missing", {"-base"}, {}, "Error: Missing or too long base url\n"},
      {"proxy missing", {"-proxy"}, {}, "Error: Invalid proxy value\n"},
      {"proxy too long",
       {"-proxy", "http://" + std::string(2100, 'p')},
       {},
       "Error: Proxy longer than 2083 bytes\n"},
      {"http_proxy too long",
       {},
       {"http_proxy=http://" + std::string(2100, 'p')},
       "Error: Invalid http_proxy value\n"},
      {"user agent with a line break",
       {"-user-agent", "a\nb"},
       {},
       "Error: Control character in -user-agent value\n"},
      {"header without a colon", {"-header", "bad"}, {}, "Error: Invalid header [bad]\n"},
      {"header missing", {"-header"}, {}, "Error: Invalid header value\n"},
      {"jobs zero", {"-jobs", "0"}, {}, "Error: Invalid jobs [0] (1 to 256)\n"},
      {"jobs missing", {"-jobs"}, {}, "Error: Invalid jobs value\n"},
      {"per-host not a number", {"-per-host", "x"}, {}, "Error: Invalid per-host [x] (1 to 256)\n"},
      {"selector invalid",
       {"-select", "div >"},
       {},
       "Error: Invalid selector [div >] (at 6: expected a selector after \">\")\n"},
      {"selector bad argument",
       {"-select", "li:nth-child(x)"},
       {},
       "Error: Invalid selector [li:nth-child(x)] (at 14: expected An+B)\n"},
      {"select missing", {"-select"}, {}, "Error: Invalid select value\n"},
      {"attr without select", {"-attr", "href"}, {}, "Error: -attr goes with -select\n"},
  };
  return cases;
}

// Each bad value, with one page to fetch and with a list of files or addresses: the same one
// line, status 1, nothing printed and no connection made.
TEST(OptionsCli, BadValueIsOneLineBeforeAnyPage) {
  ListFolder folder;
  ListeningPort listener;
  const std::string page = folder.file("page.html", "<a href=x>x</a>");
  const std::string address = vek_test::loopbackUrl(listener.port(), "/a");
  const std::string files = folder.file("files.txt", page + "\n" + page + "\n");
  const std::string addresses = folder.file(
      "addresses.txt", address + "\n" + vek_test::loopbackUrl(listener.port(), "/b") + "\n");
  const std::vector<std::pair<const char*, std::vector<std::string>>> modes = {
      {"one address", {"-url", address, "-links"}},
      {"one file", {"-in", page, "-links"}},
      {"list of files", {"-list", files, "-links"}},
      {"list of addresses", {"-list", addresses, "-links"}},
  };
  for (const BadValue& c : badValues()) {
    for (const auto& [mode, base] : modes) {
      // The environment is read only when a page may be fetched.
      if (!c.env.empty() && std::string(mode) == "one file") continue;
      std::vector<std::string> args = base;
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunOptions options;
      options.env = c.env;
      const test_process::ProcessResult r = RunTool(args, options);
      EXPECT_EQ(r.err, c.err) << "case: " << c.name << ", " << mode;
      EXPECT_EQ(r.out, "") << "case: " << c.name << ", " << mode;
      EXPECT_EQ(r.status, 1) << "case: " << c.name << ", " << mode;
      EXPECT_EQ(listener.takeConnections(), 0) << "case: " << c.name << ", " << mode;
    }
  }
}

// The run's sources: -list and -warc alone, each with a name.
TEST(OptionsCli, SourcesAreCheckedFirst) {
  ListFolder folder;
  const std::string list = folder.file("list.txt", "");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kCases[] = {
      {{"-list", list, "-in", "x.html"},
       "Error: -list reads its sources alone: -in, -url and -warc cannot go with it\n"},
      {{"-warc", "a.warc", "-url", "http://127.0.0.1:1/"},
       "Error: -warc reads its sources alone: -in, -url and -list cannot go with it\n"},
      {{"-links", "-list"}, "Error: Invalid list value\n"},
      {{"-links", "-warc"}, "Error: Invalid warc value\n"},
      {{"-links", "-in"}, "Error: Invalid in value\n"},
      {{"-links", "-url"}, "Error: Invalid url value\n"},
  };
  for (const auto& c : kCases) {
    const test_process::ProcessResult r = RunTool(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
  }
}

// The words of the completion's option list.
std::set<std::string> completionWords(const std::string& script) {
  const std::size_t start = script.find("local options=\"");
  const std::size_t end = script.find('"', start + 15);
  std::istringstream words(script.substr(start + 15, end - start - 15));
  std::set<std::string> set;
  for (std::string word; words >> word;) set.insert(word);
  return set;
}

std::string utf8(const char16_t* word) {
  return std::string(word, word + std::char_traits<char16_t>::length(word));  // ASCII only
}

// The man page writes a hyphen as \-.
std::string manWord(const std::string& word) {
  std::string out;
  for (char c : word) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return "\\-" + out;
}

// One row added to the table and not to the completion, the usage text, the man page or the
// README (or the other way round) fails here.
TEST(OptionsCli, TableCompletionUsageAndManPageAgree) {
  const std::string completion = readFile(VEK_SOURCE_DIR "/completion/quorvel.bash");
  const std::string man = readFile(VEK_SOURCE_DIR "/doc/quorvel.1");
  const std::string readme = readFile(VEK_SOURCE_DIR "/README.md");
  const test_process::ProcessResult help = RunTool({"-help"});
  ASSERT_EQ(help.status, 0);
  std::set<std::string> completed = completionWords(completion);
  ASSERT_FALSE(completed.empty());
  for (const OptionRow& row : kOptionTable) {
    if (row.help == nullptr) continue;  // an alias
    const std::string word = utf8(row.word);
    EXPECT_EQ(completed.erase("-" + word), 1u) << "not in the completion: -" << word;
    EXPECT_NE(help.out.find("  -" + word + " "), std::string::npos) << "not in -help: " << word;
    EXPECT_NE(man.find(manWord(word)), std::string::npos) << "not in the man page: " << word;
    EXPECT_NE(readme.find("`-" + word), std::string::npos) << "not in the README: " << word;
    if (row.kind != OptionKind::kSwitch && row.id != OptionId::kHelp) {
      // After an option that takes a value, the completion offers files or nothing.
      EXPECT_TRUE(completion.find(" --" + word + " ") != std::string::npos ||
                  completion.find(" --" + word + ")") != std::string::npos)
          << "no completion case for the value of -" << word;
    }
  }
  for (const std::string& word : completed) {
    const std::u16string wide(word.begin() + 1, word.end());
    EXPECT_EQ(Debug_IsSwitch(wide.c_str(), static_cast<int>(wide.size())), 1)
        << "completed but neither an option nor a debug switch: " << word;
  }
}

}  // namespace
