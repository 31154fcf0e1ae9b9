// The page tests' fixture: a folder of each test's own for its pages, and the tool run silently
// on one page.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/process.h"

namespace vek_test {

class PageFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("page-test-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // Runs the tool silently on `content` with the extra arguments.
  test_process::ProcessResult runOn(const std::string& content,
                                    std::vector<std::string> args) const {
    args.insert(args.begin(), {"-silent", "-in", write("page.html", content)});
    return test_process::RunTool(args);
  }

  std::filesystem::path dir_;
};

}  // namespace vek_test
