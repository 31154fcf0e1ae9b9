// tree: the tree object, its block arena, node construction, numbering, lookup and the dump.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

#include "tree/tree.h"
#include "tree/tree_arena.h"
#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "tree";

// Nodes, attribute arrays and texts share one bump arena: a page's tree is freed as a whole.
// The builder sizes the first block from its page; later blocks are at least this big.
constexpr int kBlockBytes = 256 * 1024 - 64;
constexpr int kReserveMinimum = 4096;  // the least first block, header aside
// A block of pages of its own is made present this far ahead of what is carved, in one call
// rather than a fault per page.
constexpr int kPrepareAhead = 64 * 1024;
}  // namespace

struct TreeBlock {
  TreeBlock* next;  // the block allocated before this one
  int size;         // bytes of the whole block, header included
  int used;         // bytes handed out, header included
  int prepared;     // bytes made present (Memory_Prepare), header included
};
static_assert(std::is_standard_layout_v<TreeBlock> && std::is_trivial_v<TreeBlock>);

namespace {
constexpr int kHeader = kTreeArenaHeader;
static_assert(sizeof(TreeBlock) <= kHeader && kHeader % 16 == 0);

TreeBlock* newBlock(TreeStruct* tree, int size) {
  auto* block = static_cast<TreeBlock*>(VEK_ALLOC(size));
  block->next = tree->blocks;
  block->size = size;
  block->used = kHeader;
  block->prepared = 0;
  tree->blocks = block;
  return block;
}

// `bytes` from the newest block, or from a new one at least as big as the newest; 8-byte
// aligned (every record in the arena holds at most pointers and ints), not zeroed.
void* carve(TreeStruct* tree, int bytes) {
  bytes = (bytes + 7) / 8 * 8;
  TreeBlock* block = tree->blocks;
  if (block == nullptr || block->size - block->used < bytes) {
    const int least = block != nullptr ? std::max(block->size, kBlockBytes) : kBlockBytes;
    block = newBlock(tree, std::max(least, kHeader + bytes));
  }
  char* out = reinterpret_cast<char*>(block) + block->used;
  block->used += bytes;
  if (block->used > block->prepared) {
    block->prepared = std::min(block->size, block->used + kPrepareAhead);
    Memory_Prepare(block, block->prepared);
  }
  return out;
}

const char* copyText(TreeStruct* tree, const char* text, int length) {
  if (text == nullptr) return nullptr;
  char* out = static_cast<char*>(carve(tree, length + 1));
  std::memcpy(out, text, static_cast<std::size_t>(length));
  out[length] = '\0';
  return out;
}

bool equalFolded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

}  // namespace

int Tree_Create(TreeStruct** tree) {
  VEK_CHECK_POINTER(tree);
  *tree = VEK_NEW(TreeStruct);
  (*tree)->tag = kTreeTag;
  return 1;
}

int Tree_Delete(TreeStruct** tree) {
  VEK_CHECK_POINTER(tree);
  if (*tree == nullptr) return 1;
  Tree_Clear(*tree);
  VEK_DELETE(tree);
  return 1;
}

int Tree_Clear(TreeStruct* tree) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  for (TreeBlock* block = tree->blocks; block != nullptr;) {
    TreeBlock* next = block->next;
    void* address = block;
    VEK_FREE(&address, block->size);
    block = next;
  }
  tree->blocks = nullptr;
  tree->document = nullptr;
  tree->quirks = 0;
  tree->nodeCount = 0;
  return 1;
}

void* TreeArena_Carve(TreeStruct* tree, int bytes) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  return carve(tree, bytes);
}

void TreeArena_Reserve(TreeStruct* tree, int bytes) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  const TreeBlock* block = tree->blocks;
  if (block == nullptr || block->size - block->used < bytes) {
    // A small page's tree takes a small block (a heap block is zero-filled when taken and when
    // freed); near the size of a block of pages, a whole one, which needs no zero fill.
    int size = std::max(kHeader + kReserveMinimum, std::min(bytes, INT_MAX / 2));
    if (size >= kMemoryPagesFrom / 2) size = std::max(size, kMemoryPagesFrom);
    newBlock(tree, size);
  }
}

TreeNode* TreeArena_NewNode(TreeStruct* tree, int kind, const char* name) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  auto* node = static_cast<TreeNode*>(carve(tree, sizeof(TreeNode)));
  *node = TreeNode{};
  node->kind = static_cast<std::uint8_t>(kind);
  node->name = name != nullptr ? name : "";
  node->sourceStart = -1;
  node->sourceEnd = -1;
  ++tree->nodeCount;
  return node;
}

int TreeArena_Keep(TreeStruct* tree, void* block, int size) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(block);
  auto* kept = static_cast<TreeBlock*>(block);
  kept->size = size;
  kept->used = size;
  kept->prepared = size;
  // Behind the newest block, which stays the one carved from.
  TreeBlock* newest = tree->blocks;
  kept->next = newest != nullptr ? newest->next : nullptr;
  if (newest != nullptr) {
    newest->next = kept;
  } else {
    tree->blocks = kept;
  }
  return 1;
}

int TreeArena_ShareAttributes(TreeNode* element, const TreeAttribute* attributes, int count) {
  VEK_CHECK_POINTER(element);
  VEK_CHECK_POINTER(attributes);
  element->attributes = const_cast<TreeAttribute*>(attributes);
  element->attributeCount = count;
  return 1;
}

TreeNode* Tree_NewNode(TreeStruct* tree, int kind, const char* name, const char* data,
                       int dataLength) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  TreeNode* node = TreeArena_NewNode(
      tree, kind,
      name != nullptr ? copyText(tree, name, static_cast<int>(std::strlen(name))) : nullptr);
  node->data = copyText(tree, data, dataLength);
  node->dataLength = data != nullptr ? dataLength : 0;
  return node;
}

const char* Tree_CopyText(TreeStruct* tree, const char* text, int length) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(text);
  return copyText(tree, text, length);
}

int Tree_SetAttributes(TreeStruct* tree, TreeNode* element, const TreeAttribute* attributes,
                       int count) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(element);
  auto* copies = static_cast<TreeAttribute*>(
      carve(tree, static_cast<int>(sizeof(TreeAttribute)) * std::max(count, 1)));
  for (int i = 0; i < count; ++i) {
    const TreeAttribute& from = attributes[i];
    copies[i].prefix = from.prefix;  // one of the static prefix names
    copies[i].name = copyText(tree, from.name, static_cast<int>(std::strlen(from.name)));
    copies[i].value = copyText(tree, from.value, from.valueLength);
    copies[i].valueLength = from.valueLength;
  }
  element->attributes = copies;
  element->attributeCount = count;
  return 1;
}

int Tree_Insert(TreeNode* parent, TreeNode* node, TreeNode* before) {
  VEK_CHECK_POINTER(parent);
  VEK_CHECK_POINTER(node);
  node->parent = parent;
  node->next = before;
  node->previous = before != nullptr ? before->previous : parent->lastChild;
  if (node->previous != nullptr) {
    node->previous->next = node;
  } else {
    parent->firstChild = node;
  }
  if (before != nullptr) {
    before->previous = node;
  } else {
    parent->lastChild = node;
  }
  return 1;
}

int Tree_Remove(TreeNode* node) {
  VEK_CHECK_POINTER(node);
  TreeNode* parent = node->parent;
  if (parent == nullptr) return 1;
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else {
    parent->firstChild = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else {
    parent->lastChild = node->previous;
  }
  node->parent = node->previous = node->next = nullptr;
  return 1;
}

int Tree_Number(TreeStruct* tree) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  // A walk along the links; only the templates whose contents are being numbered are kept.
  std::uint32_t order = 0;
  std::vector<TreeNode*> templates;
  TreeNode* node = tree->document;
  while (node != nullptr) {
    node->order = order++;
    if (node->content != nullptr) {
      templates.push_back(node);
      node = node->content;
      continue;
    }
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    for (;;) {  // up to the next node not yet numbered
      if (node->next != nullptr) {
        node = node->next;
        break;
      }
      if (node->parent != nullptr) {
        node = node->parent;
        continue;
      }
      if (templates.empty()) {  // the document: done
        node = nullptr;
        break;
      }
      // The end of a template's contents: its children come next.
      node = templates.back();
      templates.pop_back();
      if (node->firstChild != nullptr) {
        node = node->firstChild;
        break;
      }
    }
  }
  return 1;
}

const char* Tree_FindAttribute(const TreeNode* element, const char* name, int* length) {
  VEK_CHECK_POINTER(element);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(length);
  *length = 0;
  for (int i = 0; i < element->attributeCount; ++i) {
    const TreeAttribute& attribute = element->attributes[i];
    if (attribute.prefix == nullptr && equalFolded(attribute.name, name)) {
      *length = attribute.valueLength;
      return attribute.value;
    }
  }
  return nullptr;
}

namespace {
// The dump's lines go out through one growing buffer, flushed in large pieces.
struct DumpWriter {
  TreeSink sink;
  void* context;
  std::vector<char> buffer;
  std::vector<const TreeAttribute*> sorted;  // one element's attributes in the dump's order

  void put(const char* bytes, std::size_t length) {
    buffer.insert(buffer.end(), bytes, bytes + length);
    if (buffer.size() >= 65536) flush();
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void indent(int depth) { buffer.insert(buffer.end(), static_cast<std::size_t>(depth) * 2, ' '); }
  void flush() {
    if (!buffer.empty()) sink(context, buffer.data(), static_cast<int>(buffer.size()));
    buffer.clear();
  }
};

// Compares the names the dump shows ("prefix name", or the name alone) as strcmp would.
int compareFullNames(const TreeAttribute* a, const TreeAttribute* b) {
  struct Cursor {
    const char* parts[3];
    int part = 0;
    const char* at = parts[0];
    unsigned char take() {  // the next byte, 0 at the end
      while (*at == '\0' && part < 2) at = parts[++part];
      return static_cast<unsigned char>(*at == '\0' ? 0 : *at++);
    }
  };
  Cursor x{{a->prefix != nullptr ? a->prefix : "", a->prefix != nullptr ? " " : "", a->name}};
  Cursor y{{b->prefix != nullptr ? b->prefix : "", b->prefix != nullptr ? " " : "", b->name}};
  for (;;) {
    const unsigned char p = x.take(), q = y.take();
    if (p != q) return p < q ? -1 : 1;
    if (p == 0) return 0;
  }
}

const char* spaceName(int space) {
  return space == kTreeSvg ? "svg " : space == kTreeMath ? "math " : "";
}

void dumpNode(DumpWriter& out, const TreeNode* node, int depth) {
  out.indent(depth);
  switch (node->kind) {
    case kTreeDoctype:
      out.put("<!DOCTYPE ");
      out.put(node->name);
      if (node->data != nullptr || node->systemId != nullptr) {
        out.put(" \"");
        out.put(node->data != nullptr ? node->data : "");
        out.put("\" \"");
        out.put(node->systemId != nullptr ? node->systemId : "");
        out.put("\"");
      }
      out.put(">\n");
      return;
    case kTreeText:
      out.put("\"");
      out.put(node->data, static_cast<std::size_t>(node->dataLength));
      out.put("\"\n");
      return;
    case kTreeComment:
      out.put("<!-- ");
      out.put(node->data, static_cast<std::size_t>(node->dataLength));
      out.put(" -->\n");
      return;
    case kTreeContent:
      out.put("content\n");
      return;
    default:
      break;
  }
  out.put("<");
  out.put(spaceName(node->space));
  out.put(node->name);
  out.put(">\n");
  std::vector<const TreeAttribute*>& sorted = out.sorted;
  sorted.clear();
  for (int i = 0; i < node->attributeCount; ++i) sorted.push_back(&node->attributes[i]);
  if (sorted.size() > 1) {
    std::sort(sorted.begin(), sorted.end(), [](const TreeAttribute* a, const TreeAttribute* b) {
      return compareFullNames(a, b) < 0;
    });
  }
  for (const TreeAttribute* attribute : sorted) {
    out.indent(depth + 1);
    if (attribute->prefix != nullptr) {
      out.put(attribute->prefix);
      out.put(" ");
    }
    out.put(attribute->name);
    out.put("=\"");
    out.put(attribute->value, static_cast<std::size_t>(attribute->valueLength));
    out.put("\"\n");
  }
}
}  // namespace

int Tree_Dump(const TreeStruct* tree, TreeSink sink, void* context) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(sink);
  if (tree->document == nullptr) return 1;
  DumpWriter out{sink, context, {}, {}};
  // Iterative pre-order walk; a template's "content" line sits at its children's level, with
  // the contents one level below it.
  struct Frame {
    const TreeNode* node;
    int depth;
  };
  std::vector<Frame> stack;
  for (const TreeNode* child = tree->document->lastChild; child != nullptr; child = child->previous) {
    stack.push_back({child, 0});
  }
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    dumpNode(out, frame.node, frame.depth);
    for (const TreeNode* child = frame.node->lastChild; child != nullptr; child = child->previous) {
      stack.push_back({child, frame.depth + 1});
    }
    if (frame.node->content != nullptr) stack.push_back({frame.node->content, frame.depth + 1});
  }
  out.flush();
  return 1;
}
