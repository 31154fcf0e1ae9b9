// The elements selectors match on every corpus page and on generated messy pages, compared
// element for element with parse5's tree and css-select's matching (tests/select/
// differential_select.mjs, under Node with the packages pinned in package.json and
// package-lock.json beside it, installed by this test with npm ci into a cache folder outside
// the repository).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/owned.h"
#include "common/process.h"
#include "common/test_files.h"
#include "html/html.h"
#include "select/select.h"
#include "tree/tree.h"

namespace {

namespace fs = std::filesystem;

struct Row {
  const char* selector;
  const char* reference;  // what css-select is given where it reads the selector otherwise
};

// Every construct of the grammar. References differ only where css-select knowingly departs
// from the behaviour chosen here (and browsers'): its :link also takes <link href> and foreign
// elements, its :empty ignores blank text, and it folds the case of names for foreign elements
// too (which keep theirs: "A" names no MathML <a>).
constexpr Row kRows[] = {
    {"*", nullptr},
    {"a[href]", nullptr},
    {"A[HREF]", "a[href]:html-namespace"},
    {"div > ul li:nth-child(2n+1) a", nullptr},
    {"#x, #main, [id='123']", nullptr},
    {".x, .y", nullptr},
    {"[class]:not([class=''])", nullptr},
    {"[class~=x i]", nullptr},
    {"[href^='http']", nullptr},
    {"[href$='.html']", nullptr},
    {"[href*='/wiki/'], [href*=b]", nullptr},
    {"[data-x|=en], [title=\"Hello World\" i]", nullptr},
    {"[title^=H s][title$=d]", nullptr},
    {"div p", nullptr},
    {"div > p, td > b", nullptr},
    {"li + li", nullptr},
    {"h1 ~ p, b ~ i", nullptr},
    {"ul > li:first-child, li:last-child", nullptr},
    {"td:only-child, :only-child > a", nullptr},
    {"tr:nth-child(odd) > td:nth-child(2)", nullptr},
    {"li:nth-last-child(-n+2)", nullptr},
    {"p:nth-of-type(2), div:nth-last-of-type(1)", nullptr},
    {"span:first-of-type, b:last-of-type, i:only-of-type", nullptr},
    {":empty", ":element-empty"},
    {":root, :root > body > *", nullptr},
    {":link", ":is(a, area)[href]:html-namespace"},
    {":not(div, span, a)", nullptr},
    {"a:not([href]), :not(p) > p", nullptr},
    {":is(h1, h2, h3, b) + *", nullptr},
    {":where(ul, ol) > li", nullptr},
    {"div:has(> a)", nullptr},
    {"li:has(a[href])", nullptr},
    {"tr:has(+ tr), p:has(~ ul)", nullptr},
    {"table:has(td td), :has(> svg)", nullptr},
    {"div:not(:has(*))", nullptr},
    {"li:nth-child(2 of .x), td:nth-last-child(1 of :not(.y))", nullptr},
    {"svg *, math mi", nullptr},
    {"template, template *, select option", nullptr},
    {"body > div:first-child div:last-child a", nullptr},
    {"[\\64 ata-x], #\\31 23", nullptr},
};

// Messy pages: random tags from the tree builder's trouble spots (tables, formatting elements,
// lists, foreign content, templates, raw text), misnested and left open, with the attributes
// the rows test. A fixed seed: the same pages every run. No <select>: the standard has since
// changed what a select keeps inside it, which the tree follows and parse5 8 does not yet.
class PageMaker {
 public:
  explicit PageMaker(unsigned seed) : seed_(seed) {}

  std::string page() {
    static constexpr const char* kTags[] = {
        "div",   "p",     "a",        "span", "ul",       "li",     "ol",     "table",   "tr",
        "td",    "th",    "b",        "i",    "em",       "h1",     "h2",     "form",    "option",
        "svg",   "path",  "math",     "mi",   "template", "img",    "br",     "area",    "dl",
        "dd",    "pre",   "textarea", "nobr", "font",     "button", "tbody",  "caption", "col",
        "title", "style", "noscript", "u",    "s",        "center", "object", "input",   "hr"};
    static constexpr const char* kAttributes[] = {" class=x",
                                                  " class=\"x y\"",
                                                  " class=X",
                                                  " class=y",
                                                  " class=''",
                                                  " id=x",
                                                  " id=main",
                                                  " id=123",
                                                  " href=/a",
                                                  " href=\"http://h/b.html\"",
                                                  " href=/wiki/c",
                                                  " href=''",
                                                  " title='Hello World'",
                                                  " title=hello",
                                                  " data-x=en-US",
                                                  " data-x=en"};
    static constexpr const char* kTexts[] = {"text",       " ",   "\n",    "&amp;",
                                             "<!-- c -->", "x<y", "&nbsp;"};
    std::string out = random(3) == 0 ? "" : "<!DOCTYPE html>";
    const int pieces = 100 + random(200);
    for (int i = 0; i < pieces; ++i) {
      const char* tag = kTags[random(std::size(kTags))];
      switch (random(6)) {
        case 0:
        case 1:
        case 2: {
          out += "<";
          out += tag;
          for (int a = random(3); a > 0; --a) out += kAttributes[random(std::size(kAttributes))];
          out += ">";
          break;
        }
        case 3:
          out += "</";
          out += tag;
          out += ">";
          break;
        default:
          out += kTexts[random(std::size(kTexts))];
          break;
      }
    }
    return out;
  }

 private:
  int random(std::size_t n) {
    seed_ = seed_ * 1103515245u + 12345u;
    return static_cast<int>((seed_ >> 8) % n);
  }
  unsigned seed_;
};
constexpr int kMessyPages = 40;

// The path of an element: element indices from the document down, joined by ".".
class Paths {
 public:
  const std::string& of(const TreeNode* element) {
    auto found = paths_.find(element);
    if (found != paths_.end()) return found->second;
    int index = 0;
    for (const TreeNode* sibling = element->previous(); sibling != nullptr;
         sibling = sibling->previous()) {
      if (sibling->kind == kTreeElement) ++index;
    }
    const TreeNode* parent = element->parent();
    std::string path = parent->kind == kTreeElement ? of(parent) + "." + std::to_string(index)
                                                    : std::to_string(index);
    return paths_.emplace(element, std::move(path)).first->second;
  }

 private:
  std::unordered_map<const TreeNode*, std::string> paths_;
};

std::string findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The folder with the pinned packages installed, one per lock file's contents, so that trees
// with other pins never share one; a lock on it keeps two runs from installing at once.
std::string preparePackages() {
  const fs::path source = fs::path(VEK_SOURCE_DIR) / "tests" / "select";
  const std::string lock = vek_test::readFile(source / "package-lock.json");
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const fs::path base =
      cache != nullptr ? fs::path(cache) : fs::path(home != nullptr ? home : "/tmp") / ".cache";
  const fs::path folder =
      base / "quorvel-test" / ("select-node-" + std::to_string(std::hash<std::string>{}(lock)));
  fs::create_directories(folder);
  const int guard = ::open((folder / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (guard < 0 || ::flock(guard, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock " << folder;
    return "";
  }
  const fs::path done = folder / "node_modules" / ".installed";
  if (!fs::exists(done)) {
    fs::copy_file(source / "package.json", folder / "package.json",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(source / "package-lock.json", folder / "package-lock.json",
                  fs::copy_options::overwrite_existing);
    const std::string npm = findProgram("npm");
    test_process::RunOptions options;
    options.cwd = folder;
    options.timeoutMs = 240000;
    const auto installed =
        npm.empty() ? test_process::ProcessResult{}
                    : test_process::RunProcess(
                          npm, {"ci", "--no-audit", "--no-fund", "--ignore-scripts"}, options);
    if (installed.status != 0) {
      ADD_FAILURE() << "npm ci in " << folder << " failed (npm: " << (npm.empty() ? "missing" : npm)
                    << "): " << installed.err;
      ::close(guard);
      return "";
    }
    std::ofstream(done) << "1\n";
  }
  ::close(guard);
  return folder;
}

TEST(SelectDifferential, MatchesAgreeWithParse5AndCssSelectOnCorpusAndMessyPages) {
  const std::string node = findProgram("node");
  if (node.empty()) GTEST_SKIP() << "no node on the PATH";
  const std::string packages = preparePackages();
  ASSERT_FALSE(packages.empty()) << "the reference packages could not be installed (npm)";

  vek_test::TempDir scratch("quorvel-select-differential");
  ASSERT_FALSE(scratch.path().empty());
  std::vector<fs::path> pages;
  for (const auto& entry : fs::directory_iterator(VEK_CORPUS_DIR)) {
    if (entry.path().extension() == ".html") pages.push_back(entry.path());
  }
  std::sort(pages.begin(), pages.end());
  ASSERT_GE(pages.size(), 10u);
  for (int i = 0; i < kMessyPages; ++i) {
    const fs::path page = scratch.path() / ("messy-" + std::to_string(i) + ".html");
    std::ofstream(page, std::ios::binary) << PageMaker(static_cast<unsigned>(i + 1)).page();
    pages.push_back(page);
  }

  std::string job = "{\"pages\": [";
  for (std::size_t p = 0; p < pages.size(); ++p) job += (p ? ", " : "") + jsonString(pages[p]);
  job += "], \"selectors\": [";
  for (std::size_t s = 0; s < std::size(kRows); ++s) {
    const Row& row = kRows[s];
    job += (s ? ", " : "") + jsonString(row.reference != nullptr ? row.reference : row.selector);
  }
  job += "]}";
  const fs::path jobFile = scratch.path() / "job.json";
  std::ofstream(jobFile, std::ios::binary) << job;
  test_process::RunOptions options;
  options.timeoutMs = 240000;
  // The script runs from a folder of its own under the packages, where its imports find them.
  std::string run = (fs::path(packages) / "run-XXXXXX").string();
  ASSERT_NE(::mkdtemp(run.data()), nullptr);
  fs::copy_file(fs::path(VEK_SOURCE_DIR) / "tests" / "select" / "differential_select.mjs",
                fs::path(run) / "differential_select.mjs");
  const auto reference = test_process::RunProcess(
      node, {(fs::path(run) / "differential_select.mjs").string(), jobFile.string()}, options);
  std::error_code ignored;
  fs::remove_all(run, ignored);
  ASSERT_EQ(reference.status, 0) << reference.err;

  // The reference's blocks by "@ PAGE SELECTOR".
  std::map<std::string, std::string> expected;
  {
    std::stringstream lines(reference.out);
    std::string key;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("@ ", 0) == 0) {
        key = line;
        expected[key];
      } else {
        expected[key] += line + "\n";
      }
    }
  }

  std::vector<Owned<SelectStruct, Select_Delete>> compiled(std::size(kRows));
  for (std::size_t s = 0; s < std::size(kRows); ++s) {
    char error[kSelectErrorSize];
    const char* text = kRows[s].selector;
    ASSERT_EQ(Select_Compile(text, static_cast<int>(std::strlen(text)), compiled[s].out(), error,
                             sizeof error),
              1)
        << error;
  }
  int agreed = 0, compared = 0, matches = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const std::string bytes = vek_test::readFile(pages[p]);
    Owned<TreeStruct, Tree_Delete> tree;
    Tree_Create(tree.out());
    Tree_Build(tree.get(), bytes.data(), static_cast<int>(bytes.size()), kHtmlEncodingUtf8);
    Paths paths;
    for (std::size_t s = 0; s < std::size(kRows); ++s) {
      struct Context {
        Paths* paths;
        std::string out;
        int count;
      } context{&paths, {}, 0};
      Select_Match(
          compiled[s].get(), tree.get(),
          [](void* c, const TreeNode* element) {
            auto* into = static_cast<Context*>(c);
            into->out += into->paths->of(element) + " " + element->name() + "\n";
            ++into->count;
          },
          &context);
      const std::string key = "@ " + std::to_string(p) + " " + std::to_string(s);
      ASSERT_EQ(expected.count(key), 1u) << "the reference left out " << key;
      ++compared;
      matches += context.count;
      if (context.out == expected[key]) {
        ++agreed;
        continue;
      }
      // The first line where the two differ, with its neighbours.
      std::stringstream ours(context.out), theirs(expected[key]);
      std::string a, b;
      int line = 0;
      while (true) {
        const bool moreA = static_cast<bool>(std::getline(ours, a));
        const bool moreB = static_cast<bool>(std::getline(theirs, b));
        if (!moreA) a = "(end)";
        if (!moreB) b = "(end)";
        if (a != b || (!moreA && !moreB)) break;
        ++line;
      }
      ADD_FAILURE() << "page " << pages[p].filename() << ", selector " << kRows[s].selector
                    << ": match " << line << " is " << a << " here, " << b
                    << " in parse5 + css-select";
    }
  }
  std::printf("select differential: %d of %d page and selector pairs agree (%d elements matched)\n",
              agreed, compared, matches);
  EXPECT_EQ(agreed, compared);
  EXPECT_GT(matches, 10000);  // the rows do match things: an empty comparison proves nothing
}

}  // namespace
