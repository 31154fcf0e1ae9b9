// The tree's node operations and its dump, on trees built by hand.
#include <gtest/gtest.h>

#include <string>

#include "tree/tree.h"
#include "vek-core/vek-core.h"

namespace {
// Same sink as in the conformance test: appends length bytes to the std::string given as context.
void append(void* context, const char* bytes, int length) {
  static_cast<std::string*>(context)->append(bytes, static_cast<std::size_t>(length));
}

TEST(TreeNodes, DumpShowsShapeAttributesAndTemplateContents) {
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  // The document node is stored on the tree by hand; Tree_Dump starts from it.
  tree->document = Tree_NewNode(tree, kTreeDocument, nullptr, nullptr, 0);
  TreeNode* doctype = Tree_NewNode(tree, kTreeDoctype, "html", nullptr, 0);
  TreeNode* html = Tree_NewNode(tree, kTreeElement, "html", nullptr, 0);
  TreeNode* svg = Tree_NewNode(tree, kTreeElement, "svg", nullptr, 0);
  // The namespace is set after creation, which the dump shows as "svg svg".
  svg->space = kTreeSvg;
  // Each entry gives a prefix (null for none), a name, a value and the value's length. The dump
  // below lists them sorted as class, xlink href, z, not in the order given, and shows a prefixed
  // name as "prefix name".
  const TreeAttributeText attributes[] = {
      {nullptr, "z", "1", 1}, {"xlink", "href", "#a", 2}, {nullptr, "class", "c", 1}};
  Tree_SetAttributes(tree, svg, attributes, 3);
  // The quote inside the text is not escaped in the dump, which gives "a"b" in quotes.
  TreeNode* text = Tree_NewNode(tree, kTreeText, nullptr, "a\"b", 3);
  TreeNode* templ = Tree_NewNode(tree, kTreeElement, "template", nullptr, 0);
  Tree_SetContent(templ, Tree_NewNode(tree, kTreeContent, nullptr, nullptr, 0));
  TreeNode* comment = Tree_NewNode(tree, kTreeComment, nullptr, "c", 1);
  // The third argument is the node to insert before, and nullptr appends; so the doctype ends up
  // before html and the template before svg.
  Tree_Insert(tree->document, html, nullptr);
  Tree_Insert(tree->document, doctype, html);
  Tree_Insert(html, svg, nullptr);
  Tree_Insert(html, templ, svg);
  // The comment goes into the template's contents, not its children; the dump shows it under
  // "content".
  Tree_Insert(templ->content(), comment, nullptr);
  Tree_Insert(svg, text, nullptr);

  std::string dump;
  Tree_Dump(tree, append, &dump);
  EXPECT_EQ(dump,
            "<!DOCTYPE html>\n"
            "<html>\n"
            "  <template>\n"
            "    content\n"
            "      <!-- c -->\n"
            "  <svg svg>\n"
            "    class=\"c\"\n"
            "    xlink href=\"#a\"\n"
            "    z=\"1\"\n"
            "    \"a\"b\"\n");

  int length = -1;
  // The name is matched without regard to case: "CLASS" finds "class".
  const char* value = Tree_FindAttribute(svg, "CLASS", &length);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value, static_cast<std::size_t>(length)), "c");
  // On a miss the length is set to 0, overwriting the 1 left by the lookup above.
  EXPECT_EQ(Tree_FindAttribute(svg, "href", &length), nullptr);  // a prefixed name is another
  EXPECT_EQ(length, 0);

  // Numbering must come before any order() check; the contents node and its comment count between
  // the template and svg.
  Tree_Number(tree);
  EXPECT_LT(html->order(), templ->order());
  EXPECT_LT(templ->order() + 2, svg->order());  // its contents and their comment between
  EXPECT_EQ(comment->order(), 0u);              // a node with no children keeps no number

  // Removing a node relinks its neighbours and clears its own parent.
  Tree_Remove(templ);
  EXPECT_EQ(html->firstChild(), svg);
  EXPECT_EQ(svg->previous(), nullptr);
  EXPECT_EQ(templ->parent(), nullptr);
  // Tree_Delete takes the address of the pointer and sets it to nullptr.
  Tree_Delete(&tree);
  EXPECT_EQ(tree, nullptr);
}
// Template contents go only where a node has room for them.
TEST(TreeNodesDeath, ContentsNeedAnElementWithRoom) {
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  // A text node cannot hold contents, so Tree_SetContent ends the process with exit code 1 and the
  // message "no room for contents".
  TreeNode* text = Tree_NewNode(tree, kTreeText, nullptr, "t", 1);
  TreeNode* content = Tree_NewNode(tree, kTreeContent, nullptr, nullptr, 0);
  EXPECT_EXIT(Tree_SetContent(text, content), testing::ExitedWithCode(1), "no room for contents");
  Tree_Delete(&tree);
}
}  // namespace
