// select: matching a compiled selector over a document tree. Every selector list is evaluated
// for all elements at once, one flag per element, in passes over arrays in document order: a
// combinator is one pass (a descendant's "some ancestor matched" is its parent's flag carried
// down), a :has() argument is evaluated once for the whole tree right to left (a subtree's
// "some descendant matched" carried up), and sibling indices are counted once per sibling list.
// So the cost is the elements times the selector's size, whatever the tree's depth or width,
// and nothing recurses over the tree.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "select/select.h"
#include "select/select_parts.h"
#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "select";

// One element of the document, its relatives as indices into the element array (-1: none; a
// parent of -1 is the document itself).
struct Element {
  const TreeNode* node;
  int parent;
  int previous;  // previous element sibling
  int next;      // next element sibling
  int firstChild;
};

using Flags = std::vector<std::uint8_t>;  // one per element: matched or not

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// True when element index i is the i-th (1-based) of An+B for some n >= 0.
bool nthMatches(std::int64_t a, std::int64_t b, std::int64_t i) {
  if (a == 0) return i == b;
  const std::int64_t d = i - b;
  return d % a == 0 && d / a >= 0;
}

bool sameText(const char* a, const char* b, int length, bool folded) {
  if (!folded) return std::memcmp(a, b, static_cast<std::size_t>(length)) == 0;
  for (int i = 0; i < length; ++i) {
    if (Ascii_ToLower(a[i]) != Ascii_ToLower(b[i])) return false;
  }
  return true;
}

// The elements of the tree in document order with their relatives, template contents left out.
int collectElements(const TreeNode* document, std::vector<Element>* elements) {
  struct Frame {
    const TreeNode* cursor;  // the next child to visit
    int index;               // the element whose children these are (-1: the document)
    int last;                // its last element child seen so far
  };
  int documentFirst = -1;
  std::vector<Frame> frames{{document->firstChild(), -1, -1}};
  while (!frames.empty()) {
    Frame& frame = frames.back();
    const TreeNode* node = frame.cursor;
    if (node == nullptr) {
      frames.pop_back();
      continue;
    }
    frame.cursor = node->next();
    if (node->kind != kTreeElement) continue;
    const int index = static_cast<int>(elements->size());
    elements->push_back({node, frame.index, frame.last, -1, -1});
    if (frame.last >= 0) {
      (*elements)[static_cast<std::size_t>(frame.last)].next = index;
    } else if (frame.index >= 0) {
      (*elements)[static_cast<std::size_t>(frame.index)].firstChild = index;
    } else {
      documentFirst = index;
    }
    frame.last = index;
    frames.push_back({node->firstChild(), index, -1});
  }
  return documentFirst;
}

class Matcher {
 public:
  Matcher(const SelectParts& parts, const TreeStruct* tree) : parts_(parts) {
    elements_.reserve(static_cast<std::size_t>(tree->nodeCount));  // no element array regrown
    documentFirst_ = collectElements(tree->document, &elements_);
    count_ = elements_.size();
  }

  std::size_t count() const { return count_; }
  const TreeNode* node(std::size_t index) const { return elements_[index].node; }

  // The elements the list matches; for a relative list (:has), the elements it holds for. Each
  // argument list is evaluated once, for every element at once, by the compound that uses it:
  // this recursion goes only as deep as arguments nest (kSelectNestingMaximum).
  Flags list(int index) {
    const SelectList& list = parts_.lists[index];
    Flags result(count_, 0);
    for (int i = 0; i < list.count; ++i) {
      const SelectComplex& complex = parts_.complexes[list.first + i];
      const Flags matched = list.relative ? relativeComplex(complex) : forwardComplex(complex);
      for (std::size_t e = 0; e < count_; ++e) result[e] |= matched[e];
    }
    return result;
  }

 private:
  const Element& at(int index) const { return elements_[static_cast<std::size_t>(index)]; }

  // Left to right: the elements matching each prefix of the compounds in turn.
  Flags forwardComplex(const SelectComplex& complex) {
    Flags matched(count_, 1);
    compound(parts_.compounds[complex.first], &matched);
    for (int i = 1; i < complex.count; ++i) {
      const SelectCompound& next = parts_.compounds[complex.first + i];
      Flags related = forward(next.combinator, matched);
      compound(next, &related);
      matched.swap(related);
    }
    return matched;
  }

  // Right to left: the elements from which a chain to a match of the last compound starts,
  // then the elements (the :has() ones) that relate to such a start.
  Flags relativeComplex(const SelectComplex& complex) {
    Flags matched(count_, 1);
    compound(parts_.compounds[complex.first + complex.count - 1], &matched);
    for (int i = complex.count - 2; i >= 0; --i) {
      Flags related = backward(parts_.compounds[complex.first + i + 1].combinator, matched);
      compound(parts_.compounds[complex.first + i], &related);
      matched.swap(related);
    }
    return backward(parts_.compounds[complex.first].combinator, matched);
  }

  // The elements that stand in `combinator` to some element of `from` as its right side.
  Flags forward(std::uint8_t combinator, const Flags& from) {
    Flags to(count_, 0);
    for (std::size_t e = 0; e < count_; ++e) {
      const Element& element = elements_[e];
      const int p = combinator == kSelectDescendant || combinator == kSelectChild
                        ? element.parent
                        : element.previous;
      if (p < 0) continue;
      const auto q = static_cast<std::size_t>(p);
      const bool carried = combinator == kSelectDescendant || combinator == kSelectLater;
      to[e] = from[q] != 0 || (carried && to[q] != 0);
    }
    return to;
  }

  // The elements that stand in `combinator` to some element of `from` as its left side.
  Flags backward(std::uint8_t combinator, const Flags& from) {
    Flags to(count_, 0);
    for (std::size_t e = count_; e-- > 0;) {
      const Element& element = elements_[e];
      switch (combinator) {
        case kSelectDescendant:  // children come after their parent: e is complete here
          if (element.parent >= 0 && (from[e] != 0 || to[e] != 0)) {
            to[static_cast<std::size_t>(element.parent)] = 1;
          }
          break;
        case kSelectChild:
          if (element.parent >= 0 && from[e] != 0) to[static_cast<std::size_t>(element.parent)] = 1;
          break;
        case kSelectNext:
          to[e] = element.next >= 0 && from[static_cast<std::size_t>(element.next)] != 0;
          break;
        default: {  // kSelectLater
          const auto q = static_cast<std::size_t>(element.next);
          to[e] = element.next >= 0 && (from[q] != 0 || to[q] != 0);
          break;
        }
      }
    }
    return to;
  }

  static bool hasArgument(const SelectSimple& simple) {
    return simple.kind == kSelectNot || simple.kind == kSelectIs || simple.kind == kSelectHas ||
           simple.list >= 0;
  }

  // Narrows `matched` to the elements that pass every simple selector of the compound: first the
  // ones that look at one element, in one pass, then those with a list argument.
  void compound(const SelectCompound& compound, Flags* matched) {
    const SelectSimple* simples = parts_.simples + compound.first;
    bool plain = false;
    for (int s = 0; s < compound.count; ++s) {
      if (hasArgument(simples[s])) continue;
      plain = true;
      prepare(simples[s].kind);
    }
    if (plain) {
      for (std::size_t e = 0; e < count_; ++e) {
        if ((*matched)[e] == 0) continue;
        for (int s = 0; s < compound.count; ++s) {
          if (!hasArgument(simples[s]) && !matchesOne(simples[s], compound.first + s, e)) {
            (*matched)[e] = 0;
            break;
          }
        }
      }
    }
    for (int s = 0; s < compound.count; ++s) {
      const SelectSimple& simple = simples[s];
      if (!hasArgument(simple)) continue;
      if (std::find(matched->begin(), matched->end(), 1) == matched->end()) return;  // none left
      const Flags argument = list(simple.list);
      if (simple.kind == kSelectNot || simple.kind == kSelectIs || simple.kind == kSelectHas) {
        const std::uint8_t wanted = simple.kind == kSelectNot ? 0 : 1;
        for (std::size_t e = 0; e < count_; ++e) {
          if ((argument[e] != 0) != (wanted != 0)) (*matched)[e] = 0;
        }
        continue;
      }
      // :nth-child(An+B of S) and its last twin: the index among the siblings that match S.
      std::vector<int> upTo(count_), all(count_);  // matches of S up to e, and in e's siblings
      for (std::size_t e = 0; e < count_; ++e) {
        const int previous = elements_[e].previous;
        upTo[e] = (previous >= 0 ? upTo[static_cast<std::size_t>(previous)] : 0) + argument[e];
      }
      for (std::size_t e = count_; e-- > 0;) {
        const int next = elements_[e].next;
        all[e] = next >= 0 ? all[static_cast<std::size_t>(next)] : upTo[e];
      }
      for (std::size_t e = 0; e < count_; ++e) {
        if ((*matched)[e] == 0) continue;
        const int index = simple.kind == kSelectNthChild ? upTo[e] : all[e] - upTo[e] + 1;
        if (argument[e] == 0 || !nthMatches(simple.a, simple.b, index)) (*matched)[e] = 0;
      }
    }
  }

  // Counts the sibling indices a simple selector of this kind reads, once per match.
  void prepare(std::uint8_t kind) {
    switch (kind) {
      case kSelectFirstChild:
      case kSelectLastChild:
      case kSelectOnlyChild:
      case kSelectNthChild:
      case kSelectNthLastChild:
        if (position_.empty()) countPositions();
        break;
      case kSelectFirstOfType:
      case kSelectLastOfType:
      case kSelectOnlyOfType:
      case kSelectNthOfType:
      case kSelectNthLastOfType:
        if (typePosition_.empty()) countTypePositions();
        break;
      default:
        break;
    }
  }

  void countPositions() {
    position_.resize(count_);
    siblings_.resize(count_);
    for (std::size_t e = 0; e < count_; ++e) {
      const int previous = elements_[e].previous;
      position_[e] = previous >= 0 ? position_[static_cast<std::size_t>(previous)] + 1 : 1;
    }
    for (std::size_t e = count_; e-- > 0;) {
      const int next = elements_[e].next;
      siblings_[e] = next >= 0 ? siblings_[static_cast<std::size_t>(next)] : position_[e];
    }
  }

  // Per sibling list, a count per type: the types are numbered first (name and namespace), and
  // a type's count is restarted when a new list first meets it.
  void countTypePositions() {
    typePosition_.resize(count_);
    typeSiblings_.resize(count_);
    std::vector<int> type(count_);
    std::unordered_map<std::string_view, int> names;
    for (std::size_t e = 0; e < count_; ++e) {
      const TreeNode* node = elements_[e].node;
      const int name = names.emplace(node->name(), static_cast<int>(names.size())).first->second;
      type[e] = name * 3 + node->space;
    }
    const std::size_t types = names.size() * 3;
    std::vector<int> stamp(types, -1), seen(types, 0);  // the list a count belongs to; the count
    auto countList = [&](int first, int list) {
      for (int c = first; c >= 0; c = at(c).next) {
        const auto t = static_cast<std::size_t>(type[static_cast<std::size_t>(c)]);
        if (stamp[t] != list) {
          stamp[t] = list;
          seen[t] = 0;
        }
        typePosition_[static_cast<std::size_t>(c)] = ++seen[t];
      }
      for (int c = first; c >= 0; c = at(c).next) {
        typeSiblings_[static_cast<std::size_t>(c)] =
            seen[static_cast<std::size_t>(type[static_cast<std::size_t>(c)])];
      }
    };
    countList(documentFirst_, 0);
    for (std::size_t e = 0; e < count_; ++e)
      countList(elements_[e].firstChild, static_cast<int>(e) + 1);
  }

  // The value of the attribute the selector names (no prefixed attribute is ever named), or
  // null. Names of HTML elements compare without case: the tree holds them in lower case.
  static const TreeAttribute* findAttribute(const TreeNode* node, const char* lower,
                                            const char* exact) {
    const char* name = node->space == kTreeHtml ? lower : exact;
    for (int i = 0; i < node->attributeCount(); ++i) {
      const TreeAttribute& attribute = node->attributes()[i];
      if (attribute.prefix() == nullptr && std::strcmp(attribute.name(), name) == 0) {
        return &attribute;
      }
    }
    return nullptr;
  }

  // True when a whitespace-separated word of `text` is `word`.
  static bool hasWord(const char* text, int length, const char* word, int wordLength, bool folded) {
    if (wordLength == 0) return false;
    for (int i = 0; i < length;) {
      while (i < length && isBlank(text[i])) ++i;
      const int start = i;
      while (i < length && !isBlank(text[i])) ++i;
      if (i - start == wordLength && sameText(text + start, word, wordLength, folded)) return true;
    }
    return false;
  }

  // *= in time linear in the attribute's value: a failure table per selector, made once.
  bool contains(const char* text, int length, const char* value, int valueLength, bool folded,
                int simpleIndex) {
    std::vector<int>& table = failure_[simpleIndex];
    auto fold = [folded](char c) { return folded ? Ascii_ToLower(c) : c; };
    if (table.empty()) {
      table.assign(static_cast<std::size_t>(valueLength) + 1, 0);
      table[0] = -1;
      for (int i = 1, k = -1; i <= valueLength; ++i) {
        while (k >= 0 && fold(value[k]) != fold(value[i - 1]))
          k = table[static_cast<std::size_t>(k)];
        table[static_cast<std::size_t>(i)] = ++k;
      }
    }
    for (int i = 0, k = 0; i < length; ++i) {
      while (k >= 0 && fold(value[k]) != fold(text[i])) k = table[static_cast<std::size_t>(k)];
      if (++k == valueLength) return true;
    }
    return false;
  }

  bool matchesAttribute(const SelectSimple& simple, int simpleIndex, const TreeNode* node) {
    const TreeAttribute* attribute =
        findAttribute(node, parts_.texts + simple.text, parts_.texts + simple.exact);
    if (attribute == nullptr) return false;
    const char* text = attribute->value() != nullptr ? attribute->value() : "";
    const int length = attribute->value() != nullptr ? attribute->valueLength : 0;
    const char* value = parts_.texts + simple.value;
    const int valueLength = simple.valueLength;
    const bool folded = simple.folded != 0;
    switch (simple.match) {
      case kSelectExists:
        return true;
      case kSelectEquals:
        return length == valueLength && sameText(text, value, length, folded);
      case kSelectIncludes:
        for (int i = 0; i < valueLength; ++i) {
          if (isBlank(value[i])) return false;
        }
        return hasWord(text, length, value, valueLength, folded);
      case kSelectDash:
        return length >= valueLength && sameText(text, value, valueLength, folded) &&
               (length == valueLength || text[valueLength] == '-');
      case kSelectPrefix:
        return valueLength > 0 && length >= valueLength &&
               sameText(text, value, valueLength, folded);
      case kSelectSuffix:
        return valueLength > 0 && length >= valueLength &&
               sameText(text + length - valueLength, value, valueLength, folded);
      default:  // kSelectContains
        if (failure_.empty()) failure_.resize(static_cast<std::size_t>(parts_.simpleCount));
        return valueLength > 0 && length >= valueLength &&
               contains(text, length, value, valueLength, folded, simpleIndex);
    }
  }

  static bool isEmpty(const TreeNode* node) {
    for (const TreeNode* child = node->firstChild(); child != nullptr; child = child->next()) {
      if (child->kind == kTreeElement || (child->kind == kTreeText && child->dataLength() > 0)) {
        return false;
      }
    }
    return true;
  }

  static bool isLink(const TreeNode* node) {
    if (node->space != kTreeHtml) return false;
    if (std::strcmp(node->name(), "a") != 0 && std::strcmp(node->name(), "area") != 0) return false;
    int length = 0;
    return Tree_FindAttribute(node, "href", &length) != nullptr;
  }

  // One simple selector without an argument list, on element e.
  bool matchesOne(const SelectSimple& simple, int simpleIndex, std::size_t e) {
    const TreeNode* node = elements_[e].node;
    const char* text = simple.text >= 0 ? parts_.texts + simple.text : "";
    switch (simple.kind) {
      case kSelectType:
        return std::strcmp(node->name(),
                           node->space == kTreeHtml ? text : parts_.texts + simple.exact) == 0;
      case kSelectId: {
        int length = 0;
        const char* id = Tree_FindAttribute(node, "id", &length);
        return id != nullptr && length == static_cast<int>(std::strlen(text)) &&
               std::memcmp(id, text, static_cast<std::size_t>(length)) == 0;
      }
      case kSelectClass: {
        int length = 0;
        const char* classes = Tree_FindAttribute(node, "class", &length);
        return classes != nullptr &&
               hasWord(classes, length, text, static_cast<int>(std::strlen(text)), false);
      }
      case kSelectAttribute:
        return matchesAttribute(simple, simpleIndex, node);
      case kSelectFirstChild:
        return position_[e] == 1;
      case kSelectLastChild:
        return position_[e] == siblings_[e];
      case kSelectOnlyChild:
        return siblings_[e] == 1;
      case kSelectFirstOfType:
        return typePosition_[e] == 1;
      case kSelectLastOfType:
        return typePosition_[e] == typeSiblings_[e];
      case kSelectOnlyOfType:
        return typeSiblings_[e] == 1;
      case kSelectEmpty:
        return isEmpty(node);
      case kSelectRoot:
        return elements_[e].parent < 0;
      case kSelectLink:
        return isLink(node);
      case kSelectNthChild:
        return nthMatches(simple.a, simple.b, position_[e]);
      case kSelectNthLastChild:
        return nthMatches(simple.a, simple.b, siblings_[e] - position_[e] + 1);
      case kSelectNthOfType:
        return nthMatches(simple.a, simple.b, typePosition_[e]);
      case kSelectNthLastOfType:
        return nthMatches(simple.a, simple.b, typeSiblings_[e] - typePosition_[e] + 1);
      default:
        return false;
    }
  }

  const SelectParts& parts_;
  std::vector<Element> elements_;
  std::size_t count_ = 0;
  int documentFirst_ = -1;         // the document's first element child
  std::vector<int> position_;      // 1-based index among the element siblings
  std::vector<int> siblings_;      // element siblings, the element included
  std::vector<int> typePosition_;  // the same among the siblings of its type
  std::vector<int> typeSiblings_;
  std::vector<std::vector<int>> failure_;  // per simple selector, its *= failure table
};

}  // namespace

int Select_Match(const SelectStruct* select, const TreeStruct* tree, SelectSink sink,
                 void* context) {
  VEK_CHECK_OBJECT(select, kSelectTag);
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(sink);
  if (tree->document == nullptr) return 1;
  Matcher matcher(*select->parts, tree);
  if (matcher.count() == 0) return 1;
  const Flags matched = matcher.list(select->parts->listCount - 1);
  for (std::size_t e = 0; e < matcher.count(); ++e) {
    if (matched[e] != 0) sink(context, matcher.node(e));
  }
  return 1;
}
