// Fuzz target: a selector text compiled, and when it compiles, matched over a small tree of
// every node kind. A refused text gives one error line of the fixed form and no object; a
// compiled one matches elements in strictly increasing document order, and :not() of it matches
// exactly the other elements.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "select/select.h"
#include "tree/tree.h"

namespace {

TreeStruct* gTree = nullptr;
int gElementCount = 0;
const TreeNode* gInside = nullptr;  // an element of the template contents: never matched

TreeNode* element(const char* name, int space, TreeNode* parent,
                  std::initializer_list<TreeAttributeText> attributes = {}) {
  TreeNode* node = Tree_NewNode(gTree, kTreeElement, name, nullptr, 0);
  node->space = static_cast<std::uint8_t>(space);
  Tree_SetAttributes(gTree, node, attributes.begin(), static_cast<int>(attributes.size()));
  Tree_Insert(parent, node, nullptr);
  ++gElementCount;
  return node;
}

void text(TreeNode* parent, const char* data) {
  Tree_Insert(parent,
              Tree_NewNode(gTree, kTreeText, nullptr, data, static_cast<int>(std::strlen(data))),
              nullptr);
}

// Made once: nested and sibling elements with the attributes selectors test, foreign elements,
// a template with contents, text and a comment.
void buildTree() {
  Tree_Create(&gTree);
  TreeNode* document = Tree_NewNode(gTree, kTreeDocument, nullptr, nullptr, 0);
  gTree->document = document;
  Tree_Insert(document, Tree_NewNode(gTree, kTreeDoctype, "html", nullptr, 0), nullptr);
  TreeNode* html = element("html", kTreeHtml, document, {{nullptr, "lang", "en-US", 5}});
  TreeNode* body = element("body", kTreeHtml, html, {{nullptr, "class", "a b", 3}});
  TreeNode* div = element("div", kTreeHtml, body, {{nullptr, "id", "x", 1}});
  for (int i = 0; i < 6; ++i) {
    TreeNode* p = element(i % 2 == 0 ? "p" : "span", kTreeHtml, div,
                          {{nullptr, "class", i % 3 == 0 ? "c" : "d c", i % 3 == 0 ? 1 : 3},
                           {nullptr, "title", "Hello World", 11}});
    if (i == 2) element("a", kTreeHtml, p, {{nullptr, "href", "/x?y", 4}});
    if (i == 4) text(p, "t");
  }
  Tree_Insert(div, Tree_NewNode(gTree, kTreeComment, nullptr, "c", 1), nullptr);
  TreeNode* svg = element("svg", kTreeSvg, body, {{nullptr, "viewBox", "0 0 1 1", 7}});
  element("foreignObject", kTreeSvg, svg);
  TreeNode* templ = element("template", kTreeHtml, body);
  Tree_SetContent(templ, Tree_NewNode(gTree, kTreeContent, nullptr, nullptr, 0));
  TreeNode* inside = Tree_NewNode(gTree, kTreeElement, "p", nullptr, 0);  // never matched
  Tree_Insert(templ->content(), inside, nullptr);
  gInside = inside;
  element("area", kTreeHtml, body, {{nullptr, "href", "", 0}});
  Tree_Number(gTree);
}

struct Matched {
  std::vector<const TreeNode*> nodes;
};

void collect(void* context, const TreeNode* node) {
  static_cast<Matched*>(context)->nodes.push_back(node);
}

// The elements `text` matches, or false when it does not compile (the error line checked).
bool match(const std::string& text, Matched* matched) {
  SelectStruct* select = nullptr;
  char error[kSelectErrorSize];
  const int compiled =
      Select_Compile(text.data(), static_cast<int>(text.size()), &select, error, sizeof error);
  FUZZ_CHECK(FuzzTerminatedWithin(error, sizeof error));
  if (compiled != 1) {
    FUZZ_CHECK(select == nullptr);
    const std::string line = error;
    FUZZ_CHECK(line.rfind("Error: Invalid selector [", 0) == 0);
    FUZZ_CHECK(line.back() == ')' && line.find("] (at ") != std::string::npos);
    for (char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    return false;
  }
  FUZZ_CHECK(select != nullptr && error[0] == 0);
  Select_Match(select, gTree, collect, matched);
  Select_Delete(&select);
  FUZZ_CHECK(select == nullptr);
  for (std::size_t i = 0; i < matched->nodes.size(); ++i) {
    FUZZ_CHECK(matched->nodes[i]->kind == kTreeElement);
    FUZZ_CHECK(matched->nodes[i] != gInside);
    if (i > 0) FUZZ_CHECK(matched->nodes[i - 1]->order() < matched->nodes[i]->order());
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  buildTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBlockCheck blocks;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Matched matched;
  if (!match(text, &matched)) return 0;
  // An escape or a string may run to the end of the text; inside :not( ) it would not.
  if (text.find('\\') != std::string::npos || text.find('"') != std::string::npos ||
      text.find('\'') != std::string::npos) {
    return 0;
  }
  Matched others;
  if (!match(":not(" + text + ")", &others)) return 0;
  FUZZ_CHECK(matched.nodes.size() + others.nodes.size() == static_cast<std::size_t>(gElementCount));
  for (const TreeNode* node : others.nodes) {
    for (const TreeNode* m : matched.nodes) FUZZ_CHECK(m != node);
  }
  return 0;
}
