// For the batch tests: a folder for the pages and lists of a run, what a list run prints for a
// page (its lines begun with its source and a tab), and a text cut into lines.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_files.h"

namespace vek_test {

// A folder of the test's own, removed with everything in it.
class ListFolder {
 public:
  ListFolder() : dir_("quorvel-batch") {}

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  // Writes `content` to the file `name` in the folder; its path.
  std::string file(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }

 private:
  TempDir dir_;
};

// Every line of `text` begun with the source and a tab, as a list run prints a page.
inline std::string prefixed(const std::string& source, const std::string& text) {
  std::istringstream lines(text);
  std::string out;
  for (std::string line; std::getline(lines, line);) out += source + "\t" + line + "\n";
  return out;
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vek_test
