// Tree_Build on hostile shapes (bounded depth, near-linear work) and on what the conformance
// cases do not show: source offsets and pages in other encodings.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "html/html.h"
#include "tree/tree.h"

namespace {

void append(void* context, const char* bytes, int length) {
  static_cast<std::string*>(context)->append(bytes, static_cast<std::size_t>(length));
}

struct Shape {
  int maximumDepth = 0;  // elements: the root element is at depth 1
  int elements = 0;
  int faults = 0;  // links that disagree, or document order that does not increase
};

// Walks the tree without recursion and checks its links: each child's parent and sibling links
// agree, document order increases in pre-order, and no node is reached twice.
Shape checkTree(const TreeStruct* tree, const char* countName, int* counted) {
  Shape shape;
  *counted = 0;
  struct Frame {
    const TreeNode* node;
    int depth;
  };
  std::vector<Frame> stack{{tree->document, 0}};
  bool first = true;
  std::uint32_t lastOrder = 0;
  int visited = 0;
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    const TreeNode* node = frame.node;
    if (node->isParent()) {  // the nodes that keep their number
      if (!first && node->order() <= lastOrder) ++shape.faults;
      first = false;
      lastOrder = node->order();
    }
    ++visited;
    if (node->kind == kTreeElement) {
      ++shape.elements;
      shape.maximumDepth = std::max(shape.maximumDepth, frame.depth);
      if (std::strcmp(node->name(), countName) == 0) ++*counted;
    }
    const TreeNode* previous = nullptr;
    for (const TreeNode* child = node->firstChild(); child != nullptr; child = child->next()) {
      if (child->parent() != node || child->previous() != previous) ++shape.faults;
      previous = child;
    }
    if (node->lastChild() != previous) ++shape.faults;
    for (const TreeNode* child = node->lastChild(); child != nullptr; child = child->previous()) {
      stack.push_back({child, frame.depth + 1});
    }
    if (node->content() != nullptr) {
      if (node->content()->parent() != nullptr) ++shape.faults;
      stack.push_back({node->content(), frame.depth});
    }
    if (visited > tree->nodeCount) break;  // a cycle
  }
  if (visited != tree->nodeCount) ++shape.faults;
  return shape;
}

std::string repeat(const std::string& piece, int count) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// `count` nested b elements, each with an attribute of its own.
std::string differentFormatting(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "<b id=" + std::to_string(i) + ">";
  return out;
}

// Shapes that make a careless builder quadratic or recursive. Linear code builds each in well
// under a second; quadratic work would take minutes.
TEST(TreeBuild, HostileShapesStayBoundedAndWellFormed) {
  constexpr int kCount = 100000;
  struct Case {
    const char* name;
    std::string page;
    const char* countName;
    int expectedCount;
    int expectedDepth;  // 0: only bounded
  };
  const Case cases[] = {
      // html and body take two levels; the divs past the bound become siblings at it.
      {"nested elements", repeat("<div>", kCount), "div", kCount, kTreeDepthMaximum},
      {"nested formatting", repeat("<b>", kCount), "b", kCount, kTreeDepthMaximum},
      {"misnested formatting", repeat("<b><p>x</b></p>", kCount), "p", kCount, 0},
      {"misnested anchors", repeat("<a><i>", kCount), "a", kCount, 0},
      {"stray cells", "<table><tr>" + repeat("</td><td>x</th>", kCount), "td", kCount, 6},
      {"stray cells outside tables", repeat("<td></td></tr>", kCount), "td", 0, 2},
      {"stray end tags", repeat("<span>", kCount / 2) + repeat("</x></div></i>", kCount / 2),
       "span", kCount / 2, kCount / 2 + 2},
      {"nested templates", repeat("<template><table>", kCount), "template", kCount, 0},
      {"nested selects", repeat("<select><object><selectedcontent><option>x", kCount / 4), "option",
       kCount / 4, 0},
      {"stray end tags in foreign content",
       "<svg>" + repeat("<g>", kCount / 2) + repeat("</x>", kCount / 2), "g", kCount / 2,
       kCount / 2 + 3},
      {"different formatting elements", differentFormatting(kCount), "b", kCount,
       kTreeDepthMaximum},
      {"nested tables", repeat("<table><tr><td>", kCount / 4), "table", kCount / 4, 0},
  };
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  for (const Case& c : cases) {
    Tree_Build(tree, c.page.data(), static_cast<int>(c.page.size()), kHtmlEncodingUtf8);
    int counted = 0;
    const Shape shape = checkTree(tree, c.countName, &counted);
    EXPECT_EQ(shape.faults, 0) << "case: " << c.name;
    EXPECT_EQ(counted, c.expectedCount) << "case: " << c.name;
    EXPECT_LE(shape.maximumDepth, kTreeDepthMaximum) << "case: " << c.name;
    if (c.expectedDepth > 0) {
      EXPECT_EQ(shape.maximumDepth, c.expectedDepth) << "case: " << c.name;
    }
  }
  Tree_Delete(&tree);
}

// Distinct formatting elements left open are reopened at every paragraph; the reopened copies
// stop at a budget linear in the page, so the tree cannot grow with the square of it.
TEST(TreeBuild, ReopenedFormattingElementsStayWithinTheirBudget) {
  constexpr int kCount = 20000;
  std::string page = "<p>";
  for (int i = 0; i < kCount; ++i) page += "<b class=c" + std::to_string(i) + ">";
  page += repeat("<p>x", kCount);
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  Tree_Build(tree, page.data(), static_cast<int>(page.size()), kHtmlEncodingUtf8);
  int paragraphs = 0;
  const Shape shape = checkTree(tree, "p", &paragraphs);
  EXPECT_EQ(shape.faults, 0);
  EXPECT_EQ(paragraphs, kCount + 1);
  // The page's own elements and texts, plus the budget of copies.
  EXPECT_LE(tree->nodeCount, 3 * kCount + 8 + kTreeCloneMinimum + static_cast<int>(page.size()));
  EXPECT_GT(tree->nodeCount, 3 * kCount);  // the first paragraphs still reopen them
  Tree_Delete(&tree);
}

const TreeNode* findElement(const TreeNode* root, const char* name) {
  std::vector<const TreeNode*> stack{root};
  while (!stack.empty()) {
    const TreeNode* node = stack.back();
    stack.pop_back();
    if (node->kind == kTreeElement && std::strcmp(node->name(), name) == 0) return node;
    for (const TreeNode* child = node->lastChild(); child != nullptr; child = child->previous()) {
      stack.push_back(child);
    }
  }
  return nullptr;
}

// Every corpus page builds a well-formed tree with the document's three first elements.
TEST(TreeBuild, CorpusPagesBuildWellFormedTrees) {
  DIR* dir = opendir(VEK_CORPUS_DIR);
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> pages;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0) pages.push_back(name);
  }
  closedir(dir);
  ASSERT_GE(pages.size(), 10u);
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  for (const std::string& name : pages) {
    std::ifstream in(std::string(VEK_CORPUS_DIR) + "/" + name, std::ios::binary);
    std::stringstream page;
    page << in.rdbuf();
    const std::string text = page.str();
    Tree_Build(tree, text.data(), static_cast<int>(text.size()), kHtmlEncodingUtf8);
    int bodies = 0;
    const Shape shape = checkTree(tree, "body", &bodies);
    EXPECT_EQ(shape.faults, 0) << "page: " << name;
    EXPECT_GT(shape.elements, 10) << "page: " << name;
    const TreeNode* html = findElement(tree->document, "html");
    ASSERT_NE(html, nullptr) << "page: " << name;
    EXPECT_EQ(html->parent(), tree->document) << "page: " << name;
    EXPECT_NE(findElement(html, "head"), nullptr) << "page: " << name;
    EXPECT_EQ(bodies + (findElement(tree->document, "frameset") != nullptr ? 1 : 0), 1)
        << "page: " << name;
  }
  Tree_Delete(&tree);
}

// An element's source runs from its start tag's "<" to past its end tag's ">", or to where the
// tree closed it; implied elements have none.
TEST(TreeBuild, SourceOffsets) {
  struct Case {
    const char* page;
    const char* name;
    int start;
    int end;
  };
  constexpr Case kCases[] = {
      {"<p>a<b>c</b></p>", "p", 0, 16},       {"<p>a<b>c</b></p>", "b", 4, 12},
      {"<p>one<div>two</div>", "p", 0, 6},     // closed by the div's start tag
      {"<ul><li>a<li>b</ul>", "li", 4, 9},     // closed by the next li
      {"<br>x<img src=a>", "img", 5, 16},      // a void element ends with its tag
      {"x\r\n<i>y</i>", "i", 3, 11},           // CR LF still counts two bytes
      {"<title>a</title>", "head", -1, 16},    // implied, closed by the end of the page
      {"<div>\xC3\xA9<span>", "span", 7, 13},  // open at the end: the page's length
  };
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  for (const Case& c : kCases) {
    Tree_Build(tree, c.page, static_cast<int>(std::strlen(c.page)), kHtmlEncodingUtf8);
    const TreeNode* element = findElement(tree->document, c.name);
    ASSERT_NE(element, nullptr) << "case: " << c.page;
    EXPECT_EQ(element->sourceStart(), c.start) << "case: " << c.page;
    EXPECT_EQ(element->sourceEnd(), c.end) << "case: " << c.page;
  }
  Tree_Delete(&tree);
}

#ifndef VEK_SANITIZE
// A page in the heap (as the tool keeps one, the heap keeping large blocks) has the heap below
// it: the tree's range goes above it then, and the page's texts are not copied.
TEST(TreeBuild, APageInTheHeapIsReferredToNotCopied) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  std::string page = "<p title=kept>" + std::string(400000, 'x') + "</p>";
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  Tree_Build(tree, page.data(), static_cast<int>(page.size()), kHtmlEncodingUtf8);
  const TreeNode* p = tree->document->firstChild()->lastChild()->firstChild();  // html, body, p
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->attributeCount(), 1);
  EXPECT_EQ(p->attributes()[0].value(), page.data() + 9);
  ASSERT_NE(p->firstChild(), nullptr);
  EXPECT_EQ(p->firstChild()->data(), page.data() + 14);
  Tree_Delete(&tree);
}
#endif

// Texts and values the page writes as they are stay in the page's bytes; the others (references
// decoded, runs joined across a dropped NUL or a comment) are the tree's copies.
TEST(TreeBuild, TextsStayInThePageWhereItWritesThemAsTheyAre) {
  struct Case {
    const char* text;  // a text's data or an attribute's value
    bool inPage;
  };
  const std::string page = std::string("<p a=x b='&lt;' c=\"y z\">one&amp;two<i>three</i>ab") +
                           '\0' + "cd<pre>\r\nfour</pre>";
  constexpr Case kCases[] = {{"x", true},     {"<", false},    {"y z", true},  {"one&two", false},
                             {"three", true}, {"abcd", false}, {"four", false}};
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  Tree_Build(tree, page.data(), static_cast<int>(page.size()), kHtmlEncodingUtf8);
  // Every text and attribute value of the tree, by its content.
  std::vector<std::pair<std::string, const char*>> texts;
  std::vector<const TreeNode*> stack{tree->document};
  while (!stack.empty()) {
    const TreeNode* node = stack.back();
    stack.pop_back();
    if (node->kind == kTreeText) {
      texts.emplace_back(std::string(node->data(), static_cast<std::size_t>(node->dataLength())),
                         node->data());
    }
    for (int i = 0; i < node->attributeCount(); ++i) {
      const TreeAttribute& a = node->attributes()[i];
      texts.emplace_back(std::string(a.value(), static_cast<std::size_t>(a.valueLength)),
                         a.value());
    }
    for (const TreeNode* child = node->firstChild(); child != nullptr; child = child->next()) {
      stack.push_back(child);
    }
  }
  // Where the system placed the tree's range out of 32-bit reach of the page (as it may under
  // the sanitizers), the tree copies the page first and no text stays in it.
  const auto low = reinterpret_cast<std::uintptr_t>(tree->range);
  const std::uintptr_t high = low + tree->rangeSize;
  const auto start = reinterpret_cast<std::uintptr_t>(page.data());
  const std::uintptr_t end = start + page.size();
  const bool reached =
      (end <= low || end - low < INT32_MAX) && (start >= high || high - start < INT32_MAX);
  EXPECT_EQ(texts.size(), std::size(kCases));
  for (const Case& c : kCases) {
    const auto found = std::find_if(texts.begin(), texts.end(),
                                    [&c](const auto& text) { return text.first == c.text; });
    ASSERT_NE(found, texts.end()) << "case: " << c.text;
    const bool inPage = found->second >= page.data() && found->second < page.data() + page.size();
    EXPECT_EQ(inPage, c.inPage && reached) << "case: " << c.text;
  }
  Tree_Delete(&tree);
}

TEST(TreeBuild, DecodesPagesToUtf8) {
  struct Case {
    const char* name;
    std::string page;
    int encoding;
    const char* dump;
  };
  const Case cases[] = {
      {"windows-1252", "<p title='\xE9'>caf\xE9 &eacute;\x80", kHtmlEncodingWindows1252,
       "<html>\n  <head>\n  <body>\n    <p>\n      title=\"\xC3\xA9\"\n"
       "      \"caf\xC3\xA9 \xC3\xA9\xE2\x82\xAC\"\n"},
      {"malformed UTF-8", std::string("<p>a\xFF\xC3(b\0c", 10), kHtmlEncodingUtf8,
       "<html>\n  <head>\n  <body>\n    <p>\n      \"a\xEF\xBF\xBD\xEF\xBF\xBD(bc\"\n"},
  };
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  for (const Case& c : cases) {
    Tree_Build(tree, c.page.data(), static_cast<int>(c.page.size()), c.encoding);
    std::string dump;
    Tree_Dump(tree, append, &dump);
    EXPECT_EQ(dump, c.dump) << "case: " << c.name;
  }
  Tree_Delete(&tree);
}

// A select's selectedcontent shows a copy of its selected option; where the two contain each
// other there is nothing to copy.
TEST(TreeBuild, SelectedContentCopiesTheSelectedOption) {
  struct Case {
    const char* page;
    const char* dump;
  };
  constexpr Case kCases[] = {
      {"<select><button><selectedcontent></button><option>a<option selected>b<i>c",
       "<html>\n  <head>\n  <body>\n    <select>\n      <button>\n        <selectedcontent>\n"
       "          \"b\"\n          <i>\n            \"c\"\n      <option>\n        \"a\"\n"
       "      <option>\n        selected=\"\"\n        \"b\"\n        <i>\n          \"c\"\n"},
      {"<select><option><selectedcontent>x</selectedcontent>a",
       "<html>\n  <head>\n  <body>\n    <select>\n      <option>\n        <selectedcontent>\n"
       "          \"x\"\n        \"a\"\n"},
      {"<select><selectedcontent><option>a",
       "<html>\n  <head>\n  <body>\n    <select>\n      <selectedcontent>\n        <option>\n"
       "          \"a\"\n"},
  };
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  for (const Case& c : kCases) {
    Tree_Build(tree, c.page, static_cast<int>(std::strlen(c.page)), kHtmlEncodingUtf8);
    std::string dump;
    Tree_Dump(tree, append, &dump);
    EXPECT_EQ(dump, c.dump) << "case: " << c.page;
  }
  Tree_Delete(&tree);
}

// The doctype decides the mode: no quirks (0), limited quirks (1) or quirks (2).
TEST(TreeBuild, QuirksModeFromTheDoctype) {
  struct Case {
    const char* page;
    int quirks;
  };
  constexpr Case kCases[] = {
      {"<!DOCTYPE html><p>", 0},
      {"<p>", 2},  // no doctype
      {"<!DOCTYPE svg>", 2},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", 2},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
       "\"http://www.w3.org/TR/html4/loose.dtd\">",
       1},
      {"<!DOCTYPE html PUBLIC \"-//w3c//dtd xhtml 1.0 transitional//en\" \"x\">", 1},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", 0},
      {"<!DOCTYPE html SYSTEM \"http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd\">", 2},
      {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 2.0//EN\">", 2},
  };
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  for (const Case& c : kCases) {
    Tree_Build(tree, c.page, static_cast<int>(std::strlen(c.page)), kHtmlEncodingUtf8);
    EXPECT_EQ(tree->quirks, c.quirks) << "case: " << c.page;
  }
  Tree_Delete(&tree);
}

}  // namespace
