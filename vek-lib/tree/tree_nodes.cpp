// tree: the tree object, its block arena, node construction, numbering, lookup and the dump.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform_core.h"
#include "tree/tree.h"
#include "tree/tree_arena.h"
#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "tree";

using tree_detail::offsetTo;

// The range's halves: room for the largest tree a page of a given size can make (nodes, clones
// and copies stay within some 100 bytes per byte of the page), and never so much that an
// offset from one end of the range to the other leaves 32 bits.
constexpr std::size_t kHalfPerByte = 256;
constexpr std::size_t kHalfBase = std::size_t{32} << 20;
constexpr std::size_t kHalfMaximum = (std::size_t{1} << 30) - 65536;
// Each half is made usable ahead of what is written (a quarter of what it holds, at most this
// much), in one call, in steps of this.
constexpr std::size_t kUsableAhead = 16 * 1024;
constexpr std::size_t kUsableStep = 8 * 1024;
// The range is asked for this far below the page it refers to.
constexpr std::uintptr_t kNearGap = std::uintptr_t{64} << 20;

std::size_t roundUp(std::size_t bytes, std::size_t step) {
  return (bytes + step - 1) / step * step;
}

// Makes the first `length` bytes of the half at `half` usable, `*usable` of them already are.
void makeUsable(const TreeStruct* tree, char* half, std::size_t* usable, std::size_t length) {
  if (length <= *usable) return;
  if (length > tree->rangeSize / 2) {
    VEK_FATAL("Tree: the page's tree outgrew its reserved range");
  }
  const std::size_t target = std::min(
      tree->rangeSize / 2, roundUp(length + std::min(kUsableAhead, length / 4), kUsableStep));
  if (Platform_CommitPages(half + *usable, target - *usable) != 1) {
    VEK_FATAL("Tree: memory for the tree was refused");
  }
  *usable = target;
}

void* carve(TreeStruct* tree, int bytes) {
  // The range is started lazily with no page when nothing has been carved yet, so a tree built
  // without TreeArena_Start still gets a range of the base size.
  if (tree->range == nullptr) TreeArena_Start(tree, nullptr, 0);
  // Every record is rounded to 4 bytes, and used starts at 4, so every carved address stays
  // 4-aligned: 5 bytes asked take 8, 0 bytes take 0.
  const std::size_t size = roundUp(static_cast<std::size_t>(bytes), 4);
  // Carving only ever moves used forward; nothing is given back until Tree_Clear frees the whole
  // range.
  makeUsable(tree, tree->range, &tree->usable, tree->used + size);
  char* out = tree->range + tree->used;
  tree->used += size;
  return out;
}

// A name with its prefix (a TreePrefix) in the byte before it, terminated.
const char* copyName(TreeStruct* tree, std::uint8_t prefix, const char* name, int length) {
  // Two bytes more than the name hold the prefix byte in front and the terminator behind it; the
  // returned pointer skips the prefix byte, so the prefix is found at name[-1].
  char* out = static_cast<char*>(carve(tree, length + 2));
  out[0] = static_cast<char>(prefix);
  std::memcpy(out + 1, name, static_cast<std::size_t>(length));
  out[length + 1] = '\0';
  return out + 1;
}

const char* copyText(TreeStruct* tree, const char* text, int length) {
  // A null text stays null rather than becoming an empty copy, so a missing text remains distinct
  // from an empty one.
  if (text == nullptr) return nullptr;
  char* out = static_cast<char*>(carve(tree, length + 1));
  std::memcpy(out, text, static_cast<std::size_t>(length));
  out[length] = '\0';
  return out;
}

bool equalFolded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    // Only ASCII capitals are folded; bytes of 128 and above must match exactly, so "ID" equals
    // "id" but accented letters differ by case.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    // Both strings end together here, since a zero on one side alone already failed the comparison
    // above.
    if (x == 0) return true;
  }
}

// The bytes of a node of `kind`: the links, then its kind's part.
int nodeBytes(int kind, bool contentSlot) {
  // An unknown kind gets a part of 0 bytes, so its node holds the links alone.
  int part = 0;
  switch (kind) {
    case kTreeElement:
      // The part is cut at a field's offset, so the fields after the cut are never carved for that
      // kind and must not be written: an element without a slot stops before contentAt, documents
      // and contents stop before nameAt.
      part = contentSlot ? static_cast<int>(sizeof(TreeParentPart))
                         : static_cast<int>(offsetof(TreeParentPart, contentAt));
      break;
    case kTreeDocument:
    case kTreeContent:
      part = static_cast<int>(offsetof(TreeParentPart, nameAt));
      break;
    case kTreeText:
    case kTreeComment:
      part = static_cast<int>(sizeof(TreeTextPart));
      break;
    case kTreeDoctype:
      part = static_cast<int>(sizeof(TreeDoctypePart));
      break;
    default:
      break;
  }
  return static_cast<int>(sizeof(TreeNode)) + part;
}

std::uint8_t prefixKind(const char* prefix) {
  if (prefix == nullptr) return kTreeNoPrefix;
  if (std::strcmp(prefix, "xlink") == 0) return kTreeXlink;
  if (std::strcmp(prefix, "xml") == 0) return kTreeXml;
  // Any prefix other than "xlink" and "xml" is stored as the xmlns kind; a null prefix is the only
  // way to get none.
  return kTreeXmlns;
}

}  // namespace

int Tree_Create(TreeStruct** tree) {
  VEK_CHECK_POINTER(tree);
  *tree = VEK_NEW(TreeStruct);
  (*tree)->tag = kTreeTag;
  // The tag is what every later VEK_CHECK_OBJECT on this tree is given to compare against.
  return 1;
}

int Tree_Delete(TreeStruct** tree) {
  VEK_CHECK_POINTER(tree);
  // Deleting an already null tree succeeds, and clearing first frees the range before the object
  // goes.
  if (*tree == nullptr) return 1;
  Tree_Clear(*tree);
  VEK_DELETE(tree);
  return 1;
}

int Tree_Clear(TreeStruct* tree) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  // Every node, name, text and attribute block lives in this range, so freeing it invalidates
  // every pointer handed out so far; a later carve starts a fresh range.
  if (tree->range != nullptr) Platform_FreePages(tree->range, tree->rangeSize);
  tree->range = nullptr;
  tree->rangeSize = tree->used = tree->usable = tree->poolUsable = 0;
  tree->document = nullptr;
  tree->quirks = 0;
  tree->nodeCount = 0;
  return 1;
}

std::size_t Tree_GetBytes(const TreeStruct* tree) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  // Only committed bytes are counted, from both halves, not the reserved range.
  return tree->usable + tree->poolUsable;
}

void TreeArena_Start(TreeStruct* tree, const char* page, int length) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  if (tree->range != nullptr) VEK_FATAL("Tree: the range is started twice");
  const std::size_t bytes = length > 0 ? static_cast<std::size_t>(length) : 0;
  // A half grows by 256 bytes per byte of the page over a 32 MiB base, capped just under 1 GiB; a
  // 100 KiB page gives 32 MiB + 25 MiB = 57 MiB, already a multiple of 64 KiB.
  const std::size_t half = roundUp(std::min(kHalfMaximum, kHalfBase + kHalfPerByte * bytes), 65536);
  // Below the page, a little apart from it, where the tree's texts can refer to it.
  const auto at = reinterpret_cast<std::uintptr_t>(page);
  const std::uintptr_t below = 2 * half + kNearGap;
  // The wanted address is a whole range plus the gap below the page, aligned down to 64 KiB; at >
  // below keeps the subtraction from wrapping under zero.
  void* near = page != nullptr && at > below
                   ? reinterpret_cast<void*>((at - below) & ~std::uintptr_t{65535})
                   : nullptr;
  void* range = nullptr;
  if (Platform_ReservePages(2 * half, near, &range) != 1) {
    VEK_FATAL("Tree: the system refused the tree's address range");
  }
  tree->range = static_cast<char*>(range);
  tree->rangeSize = 2 * half;
  // A page in the heap has the heap below it: then above it, leaving the heap room to grow.
  const std::uintptr_t above = at + bytes + kNearGap;
  // above > at rejects an address that wrapped past the top; if the second reservation fails, the
  // first range is kept.
  if (page != nullptr && !TreeArena_Reaches(tree, page, length) && above > at) {
    void* second = nullptr;
    if (Platform_ReservePages(2 * half, reinterpret_cast<void*>(above & ~std::uintptr_t{65535}),
                              &second) == 1) {
      Platform_FreePages(range, 2 * half);
      tree->range = static_cast<char*>(second);  // still out of reach: the builder copies the page
    }
  }
  // Starting at 4 keeps the first record at a nonzero offset and keeps carved addresses 4-aligned.
  tree->used = 4;  // no record lies at the range's first byte: an offset of 0 means none
  tree->usable = tree->poolUsable = 0;
}

bool TreeArena_Reaches(const TreeStruct* tree, const char* bytes, int length) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  if (tree->range == nullptr || bytes == nullptr) return false;
  const auto low = reinterpret_cast<std::uintptr_t>(tree->range);
  const std::uintptr_t high = low + tree->rangeSize;
  const auto start = reinterpret_cast<std::uintptr_t>(bytes);
  // A negative length counts as an empty span.
  const std::uintptr_t end = start + static_cast<std::size_t>(std::max(length, 0));
  // The farthest a record lies before a byte and after one.
  constexpr std::uintptr_t kReach = std::uintptr_t{INT32_MAX};
  // The page reaches the range when its far end lies less than INT32_MAX past the range's start
  // and the range's far end lies less than INT32_MAX past the page's start, so every offset
  // between the two fits in 32 bits.
  return (end <= low || end - low < kReach) && (start >= high || high - start < kReach);
}

const char* TreeArena_CopyName(TreeStruct* tree, int prefix, const char* name, int length) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(name);
  return copyName(tree, static_cast<std::uint8_t>(prefix), name, length);
}

void* TreeArena_Carve(TreeStruct* tree, int bytes) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  return carve(tree, bytes);
}

char* TreeArena_Pool(TreeStruct* tree, std::size_t length) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  if (tree->range == nullptr) TreeArena_Start(tree, nullptr, 0);
  // The pool is the second half and the same start is returned on every call; each call only
  // widens how much of it is committed, and a length beyond the half is fatal.
  char* pool = tree->range + tree->rangeSize / 2;
  makeUsable(tree, pool, &tree->poolUsable, length);
  return pool;
}

TreeNode* TreeArena_NewNode(TreeStruct* tree, int kind, const char* name, bool contentSlot) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  // Only elements have a contentAt field, so a slot asked for any other kind is dropped.
  contentSlot = contentSlot && kind == kTreeElement;
  const int bytes = nodeBytes(kind, contentSlot);
  auto* node = static_cast<TreeNode*>(carve(tree, bytes));
  // Zeroing sets every link and count to 0, which the offsets read as none.
  std::memset(static_cast<void*>(node), 0, static_cast<std::size_t>(bytes));
  node->kind = static_cast<std::uint8_t>(kind);
  node->flags = contentSlot ? kTreeContentSlot : 0;
  if (kind == kTreeElement) {
    node->element()->nameAt = offsetTo(node, name);
    node->element()->sourceStart = -1;
    node->element()->sourceEnd = -1;
  } else if (kind == kTreeDoctype) {
    node->doctype()->nameAt = offsetTo(node, name);
  }
  ++tree->nodeCount;
  return node;
}

TreeAttribute* TreeArena_NewAttributes(TreeStruct* tree, int count) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  // At least one slot is carved, so even zero attributes get a block with a count header in front
  // of it; the slots themselves are not zeroed.
  count = std::max(count, 1);
  auto* block =
      static_cast<int*>(carve(tree, static_cast<int>(sizeof(int) + sizeof(TreeAttribute) * count)));
  *block = count;
  return reinterpret_cast<TreeAttribute*>(block + 1);
}

int TreeArena_ShareAttributes(TreeNode* element, const TreeAttribute* attributes) {
  VEK_CHECK_POINTER(element);
  VEK_CHECK_POINTER(attributes);
  // The element's offset points at the count header, one int before the first attribute, so
  // several elements can share one block.
  element->element()->attributesAt =
      offsetTo(element, reinterpret_cast<const int*>(attributes) - 1);
  return 1;
}

TreeNode* Tree_NewNode(TreeStruct* tree, int kind, const char* name, const char* data,
                       int dataLength) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  const char* copied =
      name != nullptr ? copyName(tree, kTreeNoPrefix, name, static_cast<int>(std::strlen(name)))
                      : nullptr;
  const char* text = copyText(tree, data, dataLength);
  // Elements made here always get a content slot, so Tree_SetContent can be used on any of them.
  TreeNode* node = TreeArena_NewNode(tree, kind, copied, kind == kTreeElement);
  // A null data gives a length of 0 whatever dataLength says.
  const int length = data != nullptr ? dataLength : 0;
  if (kind == kTreeText || kind == kTreeComment) {
    node->text()->dataAt = offsetTo(node, text);
    node->text()->dataLength = length;
  } else if (kind == kTreeDoctype) {
    node->doctype()->dataAt = offsetTo(node, text);
    node->doctype()->dataLength = length;
  }
  return node;
}

int Tree_SetContent(TreeNode* element, TreeNode* content) {
  VEK_CHECK_POINTER(element);
  VEK_CHECK_POINTER(content);
  // Elements created without a slot have no contentAt field carved, so writing one would run into
  // the next record.
  if ((element->flags & kTreeContentSlot) == 0)
    VEK_FATAL("Tree: the element has no room for contents");
  element->element()->contentAt = offsetTo(element, content);
  return 1;
}

const char* Tree_CopyText(TreeStruct* tree, const char* text, int length) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(text);
  return copyText(tree, text, length);
}

int Tree_SetAttributes(TreeStruct* tree, TreeNode* element, const TreeAttributeText* attributes,
                       int count) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(element);
  TreeAttribute* copies = TreeArena_NewAttributes(tree, count);
  for (int i = 0; i < count; ++i) {
    const TreeAttributeText& from = attributes[i];
    TreeAttribute& to = copies[i];
    to.nameAt = offsetTo(&to, copyName(tree, prefixKind(from.prefix), from.name,
                                       static_cast<int>(std::strlen(from.name))));
    const int length = from.value != nullptr ? from.valueLength : 0;
    // A null value is stored as an empty copy of length 0, so these attributes always have a value
    // pointer.
    to.valueAt = offsetTo(&to, copyText(tree, from.value != nullptr ? from.value : "", length));
    to.valueLength = length;
  }
  // NewAttributes stores at least 1 in the header; this puts back the true count, so zero
  // attributes read as zero.
  reinterpret_cast<int*>(copies)[-1] = count;
  TreeArena_ShareAttributes(element, copies);
  return 1;
}

int Tree_SetSystemId(TreeStruct* tree, TreeNode* doctype, const char* text, int length) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(doctype);
  VEK_CHECK_POINTER(text);
  if (doctype->kind != kTreeDoctype) VEK_FATAL("Tree: a system identifier on no doctype");
  // A second call replaces the offset; the earlier copy stays carved in the arena.
  doctype->doctype()->systemIdAt = offsetTo(doctype, copyText(tree, text, length));
  return 1;
}

int Tree_Insert(TreeNode* parent, TreeNode* node, TreeNode* before) {
  VEK_CHECK_POINTER(parent);
  VEK_CHECK_POINTER(node);
  // With no before, the node is appended after the current last child.
  TreeNode* previous = before != nullptr ? before->previous() : parent->lastChild();
  if (!parent->isParent()) VEK_FATAL("Tree: an insert into a node that has no children");
  // The node's own old links are overwritten, not unlinked, so a node already in a tree must go
  // through Tree_Remove first; before must be a child of parent.
  node->parentAt = offsetTo(node, parent);
  node->nextAt = offsetTo(node, before);
  node->previousAt = offsetTo(node, previous);
  if (previous != nullptr) {
    previous->nextAt = offsetTo(previous, node);
  } else {
    parent->element()->firstChildAt = offsetTo(parent, node);
  }
  if (before != nullptr) {
    before->previousAt = offsetTo(before, node);
  } else {
    parent->element()->lastChildAt = offsetTo(parent, node);
  }
  return 1;
}

int Tree_Remove(TreeNode* node) {
  VEK_CHECK_POINTER(node);
  TreeNode* parent = node->parent();
  // A node with no parent is left as it is.
  if (parent == nullptr) return 1;
  TreeNode* previous = node->previous();
  TreeNode* next = node->next();
  if (previous != nullptr) {
    previous->nextAt = offsetTo(previous, next);
  } else {
    parent->element()->firstChildAt = offsetTo(parent, next);
  }
  if (next != nullptr) {
    next->previousAt = offsetTo(next, previous);
  } else {
    parent->element()->lastChildAt = offsetTo(parent, previous);
  }
  // Zeroed links let the node be inserted again; its own children stay attached to it.
  node->parentAt = node->previousAt = node->nextAt = 0;
  return 1;
}

int Tree_Number(TreeStruct* tree) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  // A walk along the links; only the templates whose contents are being numbered are kept.
  std::uint32_t order = 0;
  std::vector<TreeNode*> templates;
  TreeNode* node = tree->document;
  while (node != nullptr) {
    if (node->isParent()) node->element()->order = order;
    // order counts every node but only parents store it, so parent numbers skip the texts and
    // comments between them.
    ++order;
    if (node->content() != nullptr) {
      // Template contents are numbered before the template's children; the stack remembers where
      // to go back to.
      templates.push_back(node);
      node = node->content();
      continue;
    }
    if (node->firstChild() != nullptr) {
      node = node->firstChild();
      continue;
    }
    for (;;) {  // up to the next node not yet numbered
      if (node->next() != nullptr) {
        node = node->next();
        break;
      }
      if (node->parent() != nullptr) {
        node = node->parent();
        continue;
      }
      if (templates.empty()) {  // the document: done
        node = nullptr;
        break;
      }
      // The end of a template's contents: its children come next.
      node = templates.back();
      templates.pop_back();
      // A template without children loops on from itself, looking for its next sibling or climbing
      // on.
      if (node->firstChild() != nullptr) {
        node = node->firstChild();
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
  for (int i = 0; i < element->attributeCount(); ++i) {
    const TreeAttribute& attribute = element->attributes()[i];
    // Prefixed attributes never match; the first unprefixed name equal when folded wins, so "ID"
    // finds "id".
    if (attribute.prefix() == nullptr && equalFolded(attribute.name(), name)) {
      *length = attribute.valueLength;
      return attribute.value();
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
    // Only put flushes, at 64 KiB or more; indent spaces wait for the next put or the final flush.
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
    // Empty parts are skipped, so the three parts read as one string; part never passes 2.
    unsigned char take() {  // the next byte, 0 at the end
      while (*at == '\0' && part < 2) at = parts[++part];
      return static_cast<unsigned char>(*at == '\0' ? 0 : *at++);
    }
  };
  Cursor x{
      {a->prefix() != nullptr ? a->prefix() : "", a->prefix() != nullptr ? " " : "", a->name()}};
  Cursor y{
      {b->prefix() != nullptr ? b->prefix() : "", b->prefix() != nullptr ? " " : "", b->name()}};
  for (;;) {
    const unsigned char p = x.take(), q = y.take();
    if (p != q) return p < q ? -1 : 1;
    if (p == 0) return 0;
  }
}

const char* spaceName(int space) {
  // Only svg and math are shown; any other space prints the bare name.
  return space == kTreeSvg ? "svg " : space == kTreeMath ? "math " : "";
}

void dumpNode(DumpWriter& out, const TreeNode* node, int depth) {
  out.indent(depth);
  switch (node->kind) {
    case kTreeDoctype:
      out.put("<!DOCTYPE ");
      out.put(node->name());
      // When either identifier is present, both quoted strings are written, an empty pair standing
      // in for the one that is missing.
      if (node->data() != nullptr || node->systemId() != nullptr) {
        out.put(" \"");
        out.put(node->data() != nullptr ? node->data() : "");
        out.put("\" \"");
        out.put(node->systemId() != nullptr ? node->systemId() : "");
        out.put("\"");
      }
      out.put(">\n");
      return;
    case kTreeText:
      out.put("\"");
      // Texts and comments are written with their stored length, not up to a terminator.
      out.put(node->data(), static_cast<std::size_t>(node->dataLength()));
      out.put("\"\n");
      return;
    case kTreeComment:
      out.put("<!-- ");
      out.put(node->data(), static_cast<std::size_t>(node->dataLength()));
      out.put(" -->\n");
      return;
    // The content node only writes its marker line; Tree_Dump pushes the contents' children.
    case kTreeContent:
      out.put("content\n");
      return;
    default:
      break;
  }
  out.put("<");
  out.put(spaceName(node->space));
  out.put(node->name());
  out.put(">\n");
  // One vector is reused across elements, so sorting allocates only as it grows.
  std::vector<const TreeAttribute*>& sorted = out.sorted;
  sorted.clear();
  for (int i = 0; i < node->attributeCount(); ++i) sorted.push_back(&node->attributes()[i]);
  if (sorted.size() > 1) {
    std::sort(sorted.begin(), sorted.end(), [](const TreeAttribute* a, const TreeAttribute* b) {
      return compareFullNames(a, b) < 0;
    });
  }
  for (const TreeAttribute* attribute : sorted) {
    out.indent(depth + 1);
    if (attribute->prefix() != nullptr) {
      out.put(attribute->prefix());
      out.put(" ");
    }
    out.put(attribute->name());
    out.put("=\"");
    out.put(attribute->value(), static_cast<std::size_t>(attribute->valueLength));
    out.put("\"\n");
  }
}
}  // namespace

int Tree_Dump(const TreeStruct* tree, TreeSink sink, void* context) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(sink);
  // With no document, the sink is never called.
  if (tree->document == nullptr) return 1;
  DumpWriter out{sink, context, {}, {}};
  // Iterative pre-order walk; a template's "content" line sits at its children's level, with
  // the contents one level below it.
  struct Frame {
    const TreeNode* node;
    int depth;
  };
  std::vector<Frame> stack;
  // Children are pushed last first, so the first child is popped first and the output keeps
  // document order.
  for (const TreeNode* child = tree->document->lastChild(); child != nullptr;
       child = child->previous()) {
    stack.push_back({child, 0});
  }
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    dumpNode(out, frame.node, frame.depth);
    for (const TreeNode* child = frame.node->lastChild(); child != nullptr;
         child = child->previous()) {
      stack.push_back({child, frame.depth + 1});
    }
    // The content is pushed after the children, so it pops first: a template at depth 1 writes
    // "content" at 2, its contents at 3, then its children at 2.
    if (frame.node->content() != nullptr) stack.push_back({frame.node->content(), frame.depth + 1});
  }
  out.flush();
  return 1;
}
