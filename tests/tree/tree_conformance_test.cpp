// The html5lib tree-construction cases (tests/fixtures/html5-tree) through Tree_Build: every whole
// document case that runs with scripting off, its dump against the expected one.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "html/html.h"
#include "tree/tree.h"

namespace {

struct Case {
  std::string file;
  // Its text joins the lines between "#data" and "#errors" with "\n" and has no final line end, so
  // the lines "a" and "b" give "a\nb".
  int line;  // of its "#data"
  std::string data;
  std::string expected;  // the dump lines without their "| " prefix
};

// The output sink handed to Tree_Dump: the context is the std::string being filled, and each call
// appends exactly length bytes, so embedded zero bytes survive.
void append(void* context, const char* bytes, int length) {
  static_cast<std::string*>(context)->append(bytes, static_cast<std::size_t>(length));
}

// The cases of one file that are whole documents parsed with scripting off.
std::vector<Case> readCases(const std::string& directory, const std::string& file) {
  // The file is read whole and split into lines; getline drops each "\n", and a blank line comes
  // back as an empty string.
  std::ifstream in(directory + "/" + file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> lines;
  std::string line;
  std::istringstream stream(all.str());
  while (std::getline(stream, line)) lines.push_back(line);

  std::vector<Case> cases;
  std::size_t i = 0;
  // Any line before the first "#data" is skipped.
  while (i < lines.size()) {
    if (lines[i] != "#data") {
      ++i;
      continue;
    }
    Case c{file, static_cast<int>(i) + 1, {}, {}};
    std::size_t j = i + 1;
    std::vector<std::string> data;
    while (j < lines.size() && lines[j] != "#errors") data.push_back(lines[j++]);
    for (std::size_t k = 0; k < data.size(); ++k) c.data += (k > 0 ? "\n" : "") + data[k];
    // Each flag line between "#errors" and "#document" marks a case that is dropped below.
    bool fragment = false, scriptOn = false;
    while (j < lines.size() && lines[j] != "#document") {
      if (lines[j] == "#document-fragment") fragment = true;
      if (lines[j] == "#script-on") scriptOn = true;
      ++j;
    }
    // This steps over the "#document" line itself; at the end of the file it leaves j past the
    // last line, so the dump loop below does not run.
    ++j;
    // The dump runs to the next "#data"; a text node's lines may be empty or lack the prefix.
    std::vector<std::string> dump;
    while (j < lines.size() && lines[j] != "#data") dump.push_back(lines[j++]);
    while (!dump.empty() && dump.back().empty()) dump.pop_back();
    for (const std::string& d : dump) {
      // Every expected line gets its own "\n", so the text ends with a line end like each line
      // that Tree_Dump writes.
      c.expected += (d.compare(0, 2, "| ") == 0 ? d.substr(2) : d) + "\n";
    }
    if (!fragment && !scriptOn) cases.push_back(c);
    // The scan resumes at the next "#data", or at the end of the file.
    i = j;
  }
  return cases;
}

TEST(TreeConformance, Html5libTreeConstruction) {
  const std::string directory = VEK_SOURCE_DIR "/tests/fixtures/html5-tree";
  std::vector<std::string> files;
  DIR* dir = opendir(directory.c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Only names ending in ".dat" with something before the suffix are kept, which drops "." and
    // "..".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0) files.push_back(name);
  }
  closedir(dir);
  // readdir gives no set order, so sorting keeps the run and the failure list the same each time.
  std::sort(files.begin(), files.end());
  // A fixed count makes a missing or extra fixture file fail the test.
  ASSERT_EQ(files.size(), 57u);

  // One tree is built over again for every case and deleted once at the end.
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  int total = 0, passed = 0;
  std::string failures;
  for (const std::string& file : files) {
    for (const Case& c : readCases(directory, file)) {
      ++total;
      Tree_Build(tree, c.data.data(), static_cast<int>(c.data.size()), kHtmlEncodingUtf8);
      std::string dump;
      Tree_Dump(tree, append, &dump);
      if (dump == c.expected) {
        ++passed;
      } else {
        // Each failure is listed as file:line; with VEK_TREE_SHOW set in the environment, the
        // input, the expected dump and the actual dump are added as well.
        failures += "  " + c.file + ":" + std::to_string(c.line) + "\n";
        if (std::getenv("VEK_TREE_SHOW") != nullptr) {
          failures += c.data + "\n--- expected\n" + c.expected + "--- got\n" + dump;
        }
      }
    }
  }
  Tree_Delete(&tree);
  std::printf("tree-construction: %d of %d cases pass\n%s", passed, total, failures.c_str());
  EXPECT_GT(total, 1000);
  // The ratio is checked in integers: with 1200 cases, passed * 1000 must reach 1182000, so at
  // least 1182 cases must pass.
  EXPECT_GE(passed * 1000, total * 985) << "below 98.5%";
}

}  // namespace
