// Selectors compiled and matched over hand-built trees: a table of selectors and the elements
// they match, a table of invalid selectors and their error lines, and trees of hostile shape.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/owned.h"
#include "select/select.h"
#include "tree/tree.h"
#include "vek-core/vek-core.h"

namespace {

// A tree from an indented outline, one node a line, two blanks per level:
//   label: name attr=value attr="value with blanks"   an element ("svg:name" for an svg one)
//   "text"                                            a text node
//   !text                                             a comment
//   content                                           a template's contents (under it)
// The labels name the elements in the results.
class OutlineTree {
 public:
  // Reads the outline line by line and keeps `parents` as a stack indexed by depth. `indent / 2`
  // is the line's depth, so resizing to depth + 1 drops every deeper entry and `back()` is the
  // node to insert under. For "    title: title" the indent is 4, so `parents` shrinks to
  // document, html and head, and title is pushed as the new depth-3 entry.
  explicit OutlineTree(const char* outline) {
    Tree_Create(tree_.out());
    tree_->document = Tree_NewNode(tree_.get(), kTreeDocument, nullptr, nullptr, 0);
    std::vector<TreeNode*> parents{tree_->document};
    std::string text = outline;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      const std::size_t indent = line.find_first_not_of(' ');
      // Blank lines, such as the empty one right after the raw string's opening, add no node and
      // leave the stack as it is.
      if (indent == std::string::npos) continue;
      parents.resize(indent / 2 + 1);
      parents.push_back(addNode(parents.back(), line.substr(indent)));
    }
    // Runs once, after every node is in place and before any selection is made on the tree.
    Tree_Number(tree_.get());
  }

  const TreeStruct* get() const { return tree_.get(); }

  // The labels of the elements `selector` matches, blank-separated; or the error line.
  std::string select(const std::string& selector) const {
    Owned<SelectStruct, Select_Delete> compiled;
    char error[kSelectErrorSize];
    // A compile result other than 1 returns the text written into `error`, which is how the error
    // table's expected lines are produced; the tree is not consulted then.
    if (Select_Compile(selector.data(), static_cast<int>(selector.size()), compiled.out(), error,
                       sizeof error) != 1) {
      return error;
    }
    // The callback is a lambda with no captures, so the output string and the label map reach it
    // only through this context pointer.
    struct Context {
      const OutlineTree* self;
      std::string out;
    } context{this, {}};
    Select_Match(
        compiled.get(), tree_.get(),
        [](void* c, const TreeNode* element) {
          auto* into = static_cast<Context*>(c);
          // Labels are joined with one blank and none leads, so a selector that matches nothing
          // gives the empty string.
          if (!into->out.empty()) into->out += ' ';
          // `at()` throws for an element that `addNode` never labelled; every element built from
          // the outline has a label.
          into->out += into->self->labels_.at(element);
        },
        &context);
    return context.out;
  }

 private:
  TreeNode* addNode(TreeNode* parent, const std::string& line) {
    TreeStruct* tree = tree_.get();
    // The content node becomes the template's contents and is returned as the parent for deeper
    // lines, so tp sits under it and not among the template's children.
    if (line == "content") {
      Tree_SetContent(parent, Tree_NewNode(tree, kTreeContent, nullptr, nullptr, 0));
      return parent->content();
    }
    if (line[0] == '"' || line[0] == '!') {
      // A text line drops its first and last characters, the quotes, so the quoted T stores T; a
      // comment line drops only the leading `!`.
      const std::string data = line[0] == '"' ? line.substr(1, line.size() - 2) : line.substr(1);
      TreeNode* node = Tree_NewNode(tree, line[0] == '"' ? kTreeText : kTreeComment, nullptr,
                                    data.c_str(), static_cast<int>(data.size()));
      Tree_Insert(parent, node, nullptr);
      return node;
    }
    // Everything before the first ": " is the label, and the words start two bytes after it.
    const std::size_t colon = line.find(": ");
    const std::string label = line.substr(0, colon);
    std::vector<std::string> words;
    // Splits on blanks outside quotes; a quote toggles quoting and is itself dropped, so
    // `title="Hello World"` yields the single word `title=Hello World`.
    for (std::size_t i = colon + 2; i < line.size();) {
      std::string word;
      bool quoted = false;
      for (; i < line.size() && (quoted || line[i] != ' '); ++i) {
        if (line[i] == '"') {
          quoted = !quoted;
        } else {
          word += line[i];
        }
      }
      words.push_back(word);
      // Steps over the blank that ended the word.
      ++i;
    }
    std::string name = words[0];
    int space = kTreeHtml;
    // An `svg:` prefix selects the svg namespace and is stripped, leaving the name in its written
    // case, as with foreignObject.
    if (name.rfind("svg:", 0) == 0) {
      name = name.substr(4);
      space = kTreeSvg;
    }
    TreeNode* element = Tree_NewNode(tree, kTreeElement, name.c_str(), nullptr, 0);
    element->space = static_cast<std::uint8_t>(space);
    std::vector<std::string> names, values;
    for (std::size_t w = 1; w < words.size(); ++w) {
      // A word without `=` becomes an attribute with an empty value.
      const std::size_t equals = words[w].find('=');
      names.push_back(words[w].substr(0, equals));
      values.push_back(equals == std::string::npos ? "" : words[w].substr(equals + 1));
    }
    // The entries point into `names` and `values`, which are not changed from here on, so the
    // pointers stay valid through `Tree_SetAttributes`.
    std::vector<TreeAttributeText> attributes;
    for (std::size_t a = 0; a < names.size(); ++a) {
      attributes.push_back(
          {nullptr, names[a].c_str(), values[a].c_str(), static_cast<int>(values[a].size())});
    }
    Tree_SetAttributes(tree, element, attributes.data(), static_cast<int>(attributes.size()));
    Tree_Insert(parent, element, nullptr);
    labels_[element] = label;
    return element;
  }

  Owned<TreeStruct, Tree_Delete> tree_;
  // Only elements are keyed; text, comment and content nodes have no label.
  std::map<const TreeNode*, std::string> labels_;
};

// The tree behind every table case. The comment `!c` comes before a2, and tp is reachable only
// through the template's contents; several cases below depend on both.
constexpr const char* kPage = R"(
html: html lang=en
  head: head
    title: title
      "T"
  body: body
    d1: div id=main class="a b"
      p1: p class=a
        "one"
      p2: p title="Hello World" data-x=en-US
        a1: a href=/x
          "x"
      p3: p
      s1: span
      p4: p class=B
    d2: div
      !c
      a2: a name=n
      area1: area href=#
      e1: em
      ul1: ul
        li1: li
        li2: li class=c
        li3: li
        li4: li class=c
        li5: li
    svg1: svg:svg viewBox="0 0 1 1"
      fo: svg:foreignObject
    t1: template
      content
        tp: p
)";

// One row: a selector and the labels `select()` must return, empty when nothing matches.
struct MatchCase {
  const char* selector;
  const char* matched;  // labels in document order
};

// Each row is checked against kPage. For `li:nth-child(-2n+5)` the positions are 5, 3 and 1 for n
// = 0, 1 and 2, and none for larger n, giving li1 li3 li5. `:first-child` lists a2 because the
// comment before it is not an element. Under d1, `p:nth-child(2)` is p2.
constexpr MatchCase kMatchCases[] = {
    // Type, universal, id, class.
    {"p", "p1 p2 p3 p4"},  // not the template's contents
    {"P", "p1 p2 p3 p4"},
    {"*",
     "html head title body d1 p1 p2 a1 p3 s1 p4 d2 a2 area1 e1 ul1 li1 li2 li3 li4 li5 "
     "svg1 fo t1"},
    {"#main", "d1"},
    {"#MAIN", ""},
    {".a", "d1 p1"},
    {".B", "p4"},
    {".b", "d1"},
    {"div.a.b#main", "d1"},
    {"*.a", "d1 p1"},
    // Attributes: names without case, values with it unless i.
    {"[title]", "p2"},
    {"[TITLE]", "p2"},
    {"[title='Hello World']", "p2"},
    {"[title=\"hello world\"]", ""},
    {"[title='hello world' i]", "p2"},
    {"[title='Hello World' S]", "p2"},
    {"[ title = 'Hello World' ]", "p2"},
    {"[title~=World]", "p2"},
    {"[title~='lo W']", ""},
    {"[class~=b i]", "d1 p4"},
    {"[data-x|=en]", "p2"},
    {"[data-x|=en-US]", "p2"},
    {"[data-x|=e]", ""},
    {"[href^='/']", "a1"},
    {"[href$=x]", "a1"},
    {"[title*='lo Wo']", "p2"},
    {"[title*='LO WO' i]", "p2"},
    {"[title*='']", ""},
    {"[title^='']", ""},
    {"[title$=\"\"]", ""},
    // Combinators.
    {"div p", "p1 p2 p3 p4"},
    {"body > p", ""},
    {"div a", "a1 a2"},
    {"div > a", "a2"},
    {"p + p", "p2 p3"},
    {"p ~ p", "p2 p3 p4"},
    {"p ~ span + p", "p4"},
    {"a ~ *", "area1 e1 ul1"},
    {"html > body > div:first-of-type > p:nth-child(2) > a", "a1"},
    {"body div li", "li1 li2 li3 li4 li5"},
    {"html   p\t>\na", "a1"},
    // Structural pseudo-classes; the root element is the document's child.
    {":first-child", "html head title d1 p1 a1 a2 li1 fo"},
    {":last-child", "html title body a1 p4 ul1 li5 fo t1"},
    {":only-child", "html title a1 fo"},
    {"li:nth-child(2n+1)", "li1 li3 li5"},
    {"li:nth-child(odd)", "li1 li3 li5"},
    {"li:nth-child( EVEN )", "li2 li4"},
    {"li:nth-child(-n+2)", "li1 li2"},
    {"li:nth-child(n+4)", "li4 li5"},
    {"li:nth-child(-2n+5)", "li1 li3 li5"},
    {"li:nth-child( 2n - 1 )", "li1 li3 li5"},
    {"li:nth-child(+3)", "li3"},
    {"li:nth-child(0n+0)", ""},
    {"li:NTH-LAST-CHILD(2)", "li4"},
    {"li:nth-child(2 of .c)", "li4"},
    {"li:nth-last-child(1 of .c)", "li4"},
    {":nth-child(1 of p)", "p1"},
    {":nth-child(odd of li.c)", "li2"},
    {"p:nth-of-type(2)", "p2"},
    {"p:nth-last-of-type(1)", "p4"},
    {"p:first-of-type", "p1"},
    {"p:last-of-type", "p4"},
    {"div > :only-of-type", "s1 a2 area1 e1 ul1"},
    {":empty", "p3 s1 p4 a2 area1 e1 li1 li2 li3 li4 li5 fo t1"},
    {":root", "html"},
    {"head:root", ""},
    {":link", "a1 area1"},
    // Logical pseudo-classes.
    {"div > :not(p)", "s1 a2 area1 e1 ul1"},
    {"p:not(.a):not([title])", "p3 p4"},
    {":not(div, p, li, body, html, head, title)", "a1 s1 a2 area1 e1 ul1 svg1 fo t1"},
    {"p:not(div > p)", ""},
    {":is(p, li).c", "li2 li4"},
    {"p:is(.a, [title])", "p1 p2"},
    {":where(#main) > p", "p1 p2 p3 p4"},
    {":is(div p) a", "a1"},
    {":has(> a)", "p2 d2"},
    {"div:has(a)", "d1 d2"},
    {"div:has(+ div)", "d1"},
    {"p:has(~ span)", "p1 p2 p3"},
    {":has(> li.c + li)", "ul1"},
    {"li:has(+ li.c)", "li1 li3"},
    {":has(li ~ li.c)", "html body d2 ul1"},
    {"body:has(> div ul li:last-child)", "body"},
    {"div:not(:has(p))", "d2"},
    {"p:has(a[href], em)", "p2"},
    {":is(:has(> title), :has(> area))", "head d2"},
    // Lists: each element once, in document order.
    {"li.c, #main, p:first-child", "d1 p1 li2 li4"},
    {"p, p, :is(p)", "p1 p2 p3 p4"},
    // Foreign elements keep the case of their names.
    {"svg", "svg1"},
    {"foreignObject", "fo"},
    {"foreignobject", ""},
    {"[viewBox]", "svg1"},
    {"[viewbox]", ""},
    {"template", "t1"},
    {"template p", ""},
    // Escapes.
    {"#\\6d ain", "d1"},
    {"#\\6D\\61 in", "d1"},
    {".\\42", "p4"},
    {"[data-x='en\\2d US']", "p2"},
    {"[title=\"Hello\\\nWorld\"]", ""},
    {"[title=\"Hello\\20World\"]", "p2"},
};

TEST(Select, TableOfSelectorsMatchesTheirElementsInDocumentOrder) {
  const OutlineTree tree(kPage);
  // The selector is streamed into each failure, so a broken row names itself while the loop goes
  // on with the rest.
  for (const MatchCase& c : kMatchCases) {
    EXPECT_EQ(tree.select(c.selector), c.matched) << "case: " << c.selector;
  }
}

struct ErrorCase {
  const char* selector;
  const char* error;
};

// Positions count bytes from 1, and a position one past the end, as 4 for "a >", means the input
// ran out. Control bytes, the newline included, are echoed as a blank, as the `\x01` and
// quoted-newline rows show.
constexpr ErrorCase kErrorCases[] = {
    {"", "Error: Invalid selector [] (at 1: expected a selector)"},
    {"a >", "Error: Invalid selector [a >] (at 4: expected a selector after \">\")"},
    {"a ~ , b", "Error: Invalid selector [a ~ , b] (at 5: expected a selector after \"~\")"},
    {"a,", "Error: Invalid selector [a,] (at 3: expected a selector)"},
    {",a", "Error: Invalid selector [,a] (at 1: expected a selector)"},
    {"> a", "Error: Invalid selector [> a] (at 1: expected a selector)"},
    {"a b)", "Error: Invalid selector [a b)] (at 4: unexpected \")\")"},
    {"a*", "Error: Invalid selector [a*] (at 2: unexpected \"*\")"},
    {"a!", "Error: Invalid selector [a!] (at 2: unexpected \"!\")"},
    {"a\x01", "Error: Invalid selector [a ] (at 2: unexpected \" \")"},
    {"p ;", "Error: Invalid selector [p ;] (at 3: expected a selector)"},
    {".", "Error: Invalid selector [.] (at 2: expected a name after \".\")"},
    {"#1", "Error: Invalid selector [#1] (at 2: expected a name after \"#\")"},
    {"[", "Error: Invalid selector [[] (at 2: expected an attribute name)"},
    {"[a", "Error: Invalid selector [[a] (at 3: expected \"]\" or an attribute operator)"},
    {"[ns|a]", "Error: Invalid selector [[ns|a]] (at 4: expected \"]\" or an attribute operator)"},
    {"[a=]", "Error: Invalid selector [[a=]] (at 4: expected an attribute value)"},
    {"[a=1]", "Error: Invalid selector [[a=1]] (at 4: expected an attribute value)"},
    {"[a='x]", "Error: Invalid selector [[a='x]] (at 4: expected a closing quote)"},
    {"[a='x\n']", "Error: Invalid selector [[a='x ']] (at 4: expected a closing quote)"},
    {"[a=x y]",
     "Error: Invalid selector [[a=x y]] (at 6: expected \"]\" or the flag i or s, not \"y\")"},
    {"[a=x i", "Error: Invalid selector [[a=x i] (at 7: expected \"]\")"},
    {":", "Error: Invalid selector [:] (at 2: expected a pseudo-class name)"},
    {":hover", "Error: Invalid selector [:hover] (at 1: unknown pseudo-class \":hover\")"},
    {"a:Foo(b)", "Error: Invalid selector [a:Foo(b)] (at 2: unknown pseudo-class \":foo()\")"},
    {":not", "Error: Invalid selector [:not] (at 1: unknown pseudo-class \":not\")"},
    {"p::before", "Error: Invalid selector [p::before] (at 2: pseudo-elements are not supported)"},
    {":not(", "Error: Invalid selector [:not(] (at 6: expected a selector)"},
    {":not(a", "Error: Invalid selector [:not(a] (at 7: expected \")\")"},
    {":is()", "Error: Invalid selector [:is()] (at 5: expected a selector)"},
    {":has()", "Error: Invalid selector [:has()] (at 6: expected a selector)"},
    {":has(>)", "Error: Invalid selector [:has(>)] (at 7: expected a selector after \">\")"},
    {":has(:not(:has(a)))",
     "Error: Invalid selector [:has(:not(:has(a)))] (at 11: :has() inside :has())"},
    {":nth-child()", "Error: Invalid selector [:nth-child()] (at 12: expected An+B)"},
    {":nth-child(2n+)", "Error: Invalid selector [:nth-child(2n+)] (at 12: expected An+B)"},
    {":nth-child(+ 2)", "Error: Invalid selector [:nth-child(+ 2)] (at 12: expected An+B)"},
    {":nth-child(- n)", "Error: Invalid selector [:nth-child(- n)] (at 12: expected An+B)"},
    {":nth-child(2nd)", "Error: Invalid selector [:nth-child(2nd)] (at 12: expected An+B)"},
    {":nth-child(3n+-1)", "Error: Invalid selector [:nth-child(3n+-1)] (at 12: expected An+B)"},
    {":nth-child(2 n)", "Error: Invalid selector [:nth-child(2 n)] (at 14: expected \")\")"},
    {":nth-of-type(1 of p)",
     "Error: Invalid selector [:nth-of-type(1 of p)] (at 16: expected \")\")"},
    {":nth-child(odd of)",
     "Error: Invalid selector [:nth-child(odd of)] (at 18: expected a selector)"},
};

TEST(Select, InvalidSelectorsGiveOneErrorLineSayingWhere) {
  const OutlineTree tree(kPage);
  for (const ErrorCase& c : kErrorCases) {
    EXPECT_EQ(tree.select(c.selector), c.error) << "case: " << c.selector;
  }
}

// 32 levels of `:is(` compile. One more fails at byte 129, where the 33rd `:is(` begins, since 32
// × 4 + 1 = 129.
TEST(Select, BoundsOnNestingAndLength) {
  const OutlineTree tree(kPage);
  std::string nested;
  for (int i = 0; i < kSelectNestingMaximum; ++i) nested += ":is(";
  nested += "a";
  for (int i = 0; i < kSelectNestingMaximum; ++i) nested += ")";
  EXPECT_EQ(tree.select(nested), "a1 a2");
  const std::string deeper = ":is(" + nested + ")";
  EXPECT_EQ(tree.select(deeper), "Error: Invalid selector [" + deeper +
                                     "] (at 129: pseudo-classes nested deeper than 32)");

  // An unknown name of 70 characters is echoed as its first 64 followed by `...`.
  const std::string unknown = ":" + std::string(70, 'x');
  EXPECT_EQ(tree.select(unknown), "Error: Invalid selector [" + unknown +
                                      "] (at 1: unknown pseudo-class \":" + std::string(64, 'x') +
                                      "...\")");

  // A selector of exactly kSelectLengthMaximum bytes, blanks and then p, still compiles. One byte
  // more fails at byte 8193, and the echoed selector is cut to its first 200 bytes plus `...`.
  std::string longest(kSelectLengthMaximum - 1, ' ');
  longest += 'p';
  EXPECT_EQ(tree.select(longest), "p1 p2 p3 p4");
  const std::string tooLong = longest + " ";
  EXPECT_EQ(tree.select(tooLong), "Error: Invalid selector [" + std::string(200, ' ') +
                                      "...] (at 8193: longer than 8192 bytes)");
}

// Hostile shapes: a chain of 100,000 nested elements and a parent of 100,000 children. Every
// combinator and :has() over them is one pass each; a walk per element would not finish.
constexpr int kHostileSize = 100000;

// The callback's state: matched elements in the order the callback receives them.
struct Collected {
  std::vector<const TreeNode*> nodes;
};

std::vector<const TreeNode*> matchAll(const TreeStruct* tree, const char* selector) {
  Owned<SelectStruct, Select_Delete> compiled;
  char error[kSelectErrorSize];
  // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that returns a
  // value; the compile error text is printed with the failure.
  EXPECT_EQ(Select_Compile(selector, static_cast<int>(std::strlen(selector)), compiled.out(), error,
                           sizeof error),
            1)
      << error;
  Collected collected;
  Select_Match(
      compiled.get(), tree,
      [](void* c, const TreeNode* element) {
        static_cast<Collected*>(c)->nodes.push_back(element);
      },
      &collected);
  return collected.nodes;
}

// Even depths are div and odd depths p, 100,000 deep. `div p div` needs a p between two divs, so
// it matches each div from depth 2 on: the even depths 2 to 99,998, which are 49,999 elements.
TEST(Select, DeepChainIsMatchedWithoutWalkingAncestorsPerElement) {
  Owned<TreeStruct, Tree_Delete> tree;
  Tree_Create(tree.out());
  tree->document = Tree_NewNode(tree.get(), kTreeDocument, nullptr, nullptr, 0);
  std::vector<TreeNode*> chain;
  TreeNode* parent = tree->document;
  for (int i = 0; i < kHostileSize; ++i) {
    TreeNode* div = Tree_NewNode(tree.get(), kTreeElement, i % 2 == 0 ? "div" : "p", nullptr, 0);
    Tree_Insert(parent, div, nullptr);
    chain.push_back(div);
    parent = div;
  }
  const TreeAttributeText mark{nullptr, "class", "m", 1};
  // Only the deepest element, a p at depth 99,999, carries class m, so all 50,000 divs are its
  // ancestors for `div:has(.m)`.
  Tree_SetAttributes(tree.get(), chain.back(), &mark, 1);

  auto all = matchAll(tree.get(), "div p div");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kHostileSize / 2 - 1));
  EXPECT_EQ(all.front(), chain[2]);
  EXPECT_EQ(all.back(), chain[kHostileSize - 2]);

  all = matchAll(tree.get(), "div:has(.m)");
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kHostileSize / 2));
  all = matchAll(tree.get(), ":not(:has(*))");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], chain.back());
  // p.m is at depth 99,999, its div parent at 99,998 and that div's p parent at 99,997, so the
  // element having this chain of children is at 99,996.
  all = matchAll(tree.get(), ":has(> p > div > p.m)");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], chain[kHostileSize - 4]);
  // Depth 0 is the root, so `:root > p` is depth 1. Every div is an only child and each p is the
  // first p among its siblings, so the second list item reaches the marked leaf. Results come in
  // document order.
  all = matchAll(tree.get(), ":root > p, div:only-child:first-of-type > p:nth-child(1 of p) .m");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], chain[1]);
  EXPECT_EQ(all[1], chain.back());
}

// Every child whose index is a multiple of 3 is a p and the rest are i; every tenth child carries
// class c.
TEST(Select, WideParentCountsSiblingIndicesOnce) {
  Owned<TreeStruct, Tree_Delete> tree;
  Tree_Create(tree.out());
  tree->document = Tree_NewNode(tree.get(), kTreeDocument, nullptr, nullptr, 0);
  TreeNode* body = Tree_NewNode(tree.get(), kTreeElement, "body", nullptr, 0);
  Tree_Insert(tree->document, body, nullptr);
  std::vector<TreeNode*> children;
  const TreeAttributeText mark{nullptr, "class", "c", 1};
  for (int i = 0; i < kHostileSize; ++i) {
    TreeNode* child = Tree_NewNode(tree.get(), kTreeElement, i % 3 == 0 ? "p" : "i", nullptr, 0);
    if (i % 10 == 0) Tree_SetAttributes(tree.get(), child, &mark, 1);
    Tree_Insert(body, child, nullptr);
    children.push_back(child);
  }

  // Odd positions are indices 0, 2, 4 and so on, half of the children, so the second match is
  // index 2.
  auto all = matchAll(tree.get(), "body > :nth-child(2n+1)");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kHostileSize / 2));
  EXPECT_EQ(all[1], children[2]);
  // The last p is at 99,999 and the one before it at 99,996.
  all = matchAll(tree.get(), "p:nth-last-of-type(2)");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], children[kHostileSize - 4]);  // the p's stand at multiples of 3
  // Class c sits at indices 0, 10, 20 and so on, so the third one is index 20.
  all = matchAll(tree.get(), ":nth-child(3 of .c)");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], children[20]);
  // The first i is index 1, the first p after it is 3, and an i follows it at 4. Every .c from
  // index 10 on comes after them, 9,999 elements, while the .c at index 0 does not.
  all = matchAll(tree.get(), "i ~ p + i ~ .c");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kHostileSize / 10 - 1));
  // The last child, index 99,999, is a p without class c. With many p and many i siblings no child
  // is the only one of its type, and body has no following sibling.
  all = matchAll(tree.get(), "body:has(> p ~ i.c:last-child), :has(~ :only-of-type)");
  EXPECT_TRUE(all.empty());
  // That last child lacks class c, so body matches.
  all = matchAll(tree.get(), "body:has(> :nth-last-child(1):not(.c))");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], body);
}

}  // namespace
