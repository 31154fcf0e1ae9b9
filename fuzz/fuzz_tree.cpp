// Fuzz target: one page through the tree builder (as UTF-8, or as windows-1252 when its first
// byte is odd), then the tree's invariants: each node's parent and sibling links agree, no node
// is reached twice (no cycle), no element lies deeper than the bound, document order increases
// in pre-order (where nodes keep it); then the dump of the whole tree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_common.h"
#include "html/html.h"
#include "tree/tree.h"

namespace {

TreeStruct* gTree = nullptr;

void checkTree(const TreeStruct* tree) {
  FUZZ_CHECK(tree->document != nullptr && tree->document->parent() == nullptr);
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
    FUZZ_CHECK(++visited <= tree->nodeCount);  // more nodes than made: a cycle
    if (node->isParent()) {                    // the nodes that keep their number
      FUZZ_CHECK(first || node->order() > lastOrder);
      first = false;
      lastOrder = node->order();
    }
    FUZZ_CHECK(frame.depth <= kTreeDepthMaximum);
    if (node->kind == kTreeElement) {
      FUZZ_CHECK(node->sourceEnd() >= node->sourceStart());
      FUZZ_CHECK((node->content() != nullptr) ==
                 (node->space == kTreeHtml && std::strcmp(node->name(), "template") == 0));
    } else {
      FUZZ_CHECK(node->content() == nullptr);
    }
    const TreeNode* previous = nullptr;
    for (const TreeNode* child = node->firstChild(); child != nullptr; child = child->next()) {
      FUZZ_CHECK(child->parent() == node && child->previous() == previous);
      FUZZ_CHECK(child->kind != kTreeDocument && child->kind != kTreeContent);
      // Adjacent texts are one node.
      FUZZ_CHECK(!(child->kind == kTreeText && previous != nullptr && previous->kind == kTreeText));
      previous = child;
    }
    FUZZ_CHECK(node->lastChild() == previous);
    for (const TreeNode* child = node->lastChild(); child != nullptr; child = child->previous()) {
      stack.push_back({child, frame.depth + 1});
    }
    if (node->content() != nullptr) {
      FUZZ_CHECK(node->content()->parent() == nullptr && node->content()->kind == kTreeContent);
      stack.push_back({node->content(), frame.depth});
    }
  }
  // A frameset that replaces the body leaves the body made but detached: not every node made is
  // in the tree.
  FUZZ_CHECK(visited <= tree->nodeCount);
}

void countBytes(void* context, const char* /*bytes*/, int length) {
  FUZZ_CHECK(length > 0);
  *static_cast<std::size_t*>(context) += static_cast<std::size_t>(length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  FUZZ_CHECK(Tree_Create(&gTree) == 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBlockCheck blocks;
  const int encoding =
      size > 0 && (data[0] & 1) != 0 ? kHtmlEncodingWindows1252 : kHtmlEncodingUtf8;
  // An exact copy, so that a read past the page reaches the sanitizer.
  std::unique_ptr<char[]> page = FuzzExactBuffer<char>(size);
  std::memcpy(page.get(), data, size);
  FUZZ_CHECK(Tree_Build(gTree, page.get(), static_cast<int>(size), encoding) == 1);
  checkTree(gTree);
  std::size_t dumped = 0;
  FUZZ_CHECK(Tree_Dump(gTree, countBytes, &dumped) == 1);
  FUZZ_CHECK(dumped > 0 || gTree->document->firstChild() == nullptr);
  Tree_Clear(gTree);
  return 0;
}
