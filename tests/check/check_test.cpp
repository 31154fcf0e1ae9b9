// The checker as a library: link sets handed to Check_AddPage (as a crawl hands them), in any
// order and from several threads, come out in page order with their fragments judged against
// the pages the run added, and every block of the run is freed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "check/check.h"
#include "common/debug_capture.h"
#include "common/test_files.h"
#include "options/options.h"
#include "vek-core/vek-core.h"

namespace {

using vek_test::TempDir;

TEST(CheckLibrary, LinkSetsFromThreadsComeOutInPageOrder) {
  TempDir dir("quorvel-check");
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.path() / "here.html") << "here";
  const std::string base = "file://" + dir.path().string() + "/";
  const std::string here = base + "here.html";
  const std::string hereA = here + "#a";
  const std::string hereB = here + "#b";
  const std::string gone = base + "gone";

  Memory_Start(1);
  OptionsStruct* options = nullptr;
  char error[kOptionsErrorSize];
  ASSERT_EQ(Options_Parse(u"quorvel -check -silent -jobs 3", &options, error), 1) << error;
  const int blocks = Memory_GetBlockCount();
  CheckStruct* check = nullptr;
  char checkError[kCheckErrorSize];
  ASSERT_EQ(Check_Create(&check, options, checkError), 1) << checkError;

  // The page with sequence 1 names its own address, so that fragments into it are judged.
  const char* first[] = {hereA.c_str(), hereB.c_str(), gone.c_str(), hereB.c_str()};
  const char* ids[] = {"a"};
  const char* second[] = {gone.c_str(), "mailto:someone@localhost", hereB.c_str()};
  std::thread later([&] { Check_AddPage(check, 2, "second", nullptr, second, 3, nullptr, 0); });
  std::thread earlier([&] { Check_AddPage(check, 1, "first", here.c_str(), first, 4, ids, 1); });
  later.join();
  earlier.join();

  int result = -1;
  const std::string out = vek_test::captured(kDebugStdout, [&] { result = Check_Run(check); });
  // Each broken link once per page; the second page's #b is into the same page, which has no b.
  EXPECT_EQ(out, "first\t" + hereB +
                     "\tmissing fragment\n"
                     "first\t" +
                     gone +
                     "\tNo such file or directory\n"
                     "second\t" +
                     gone +
                     "\tNo such file or directory\n"
                     "second\t" +
                     hereB + "\tmissing fragment\n");
  EXPECT_EQ(result, 0);
  Check_Delete(&check);
  EXPECT_EQ(check, nullptr);
  EXPECT_EQ(Memory_GetBlockCount(), blocks) << "every block of the run was freed";
  Options_Delete(&options);
  Memory_Stop();
}

}  // namespace
