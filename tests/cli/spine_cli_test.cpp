// The driver's spine through the built binary: usage text, banner, exit status.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/process.h"

using test_process::RunOptions;
using test_process::RunTool;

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
    "  -silent     Suppresses status messages";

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

}  // namespace
