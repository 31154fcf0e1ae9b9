// tree: tree construction with scripting off: the insertion modes, the stack of open elements,
// the list of active formatting elements with the adoption agency, foster parenting, template
// contents and foreign content, fed by the module's tokenizer.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "html/html.h"
#include "tree/tree.h"
#include "tree/tree_arena.h"
#include "tree/tree_tokenizer.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "tree";

// The tag names the builder treats specially, sorted (lookup by binary search).
#define VEK_TREE_TAGS(X)                                                                                                      \
  X(A, "a")                                                                                                                   \
  X(Address, "address")                                                                                                       \
  X(AnnotationXml, "annotation-xml") X(Applet, "applet") X(Area, "area") X(Article, "article") X(                             \
      Aside, "aside") X(B, "b") X(Base, "base") X(Basefont, "basefont") X(Bgsound, "bgsound")                                 \
      X(Big, "big") X(Blockquote, "blockquote") X(Body, "body") X(Br, "br") X(Button, "button") X(                            \
          Caption, "caption") X(Center, "center") X(Code, "code") X(Col, "col")                                               \
          X(Colgroup, "colgroup") X(Dd, "dd") X(Desc, "desc") X(Details, "details") X(                                        \
              Dialog, "dialog") X(Dir, "dir") X(Div, "div") X(Dl, "dl") X(Dt, "dt") X(Em, "em")                               \
              X(Embed,                                                                                                        \
                "embed") X(Fieldset,                                                                                          \
                           "fieldset") X(Figcaption,                                                                          \
                                         "figcaption") X(Figure, "figure") X(Font,                                            \
                                                                             "font") X(Footer,                                \
                                                                                       "footer")                              \
                  X(Foreignobject, "foreignobject") X(Form, "form") X(                                                        \
                      Frame,                                                                                                  \
                      "frame") X(Frameset,                                                                                    \
                                 "frameset") X(H1,                                                                            \
                                               "h1") X(H2,                                                                    \
                                                       "h2") X(H3,                                                            \
                                                               "h3") X(H4,                                                    \
                                                                       "h4") X(H5,                                            \
                                                                               "h5") X(H6, "h6")                              \
                      X(Head,                                                                                                 \
                        "h"                                                                                                   \
                        "e"                                                                                                   \
                        "a"                                                                                                   \
                        "d") X(Header,                                                                                        \
                               "header") X(Hgroup,                                                                            \
                                           "hgroup") X(Hr,                                                                    \
                                                       "hr") X(Html, "html")                                                  \
                          X(I, "i") X(Iframe, "iframe") X(Image, "image") X(Img, "img") X(                                    \
                              Input,                                                                                          \
                              "input") X(Keygen,                                                                              \
                                         "keygen") X(Li,                                                                      \
                                                     "li") X(Link, "link")                                                    \
                              X(Listing, "listing") X(Main, "main") X(Malignmark, "malignmark") X(                            \
                                  Marquee,                                                                                    \
                                  "marquee") X(Math,                                                                          \
                                               "math") X(Menu,                                                                \
                                                         "menu") X(Meta,                                                      \
                                                                   "meta") X(Mglyph,                                          \
                                                                             "mglyph") X(Mi,                                  \
                                                                                         "mi") X(Mn,                          \
                                                                                                 "mn") X(Mo,                  \
                                                                                                         "mo")                \
                                  X(Ms,                                                                                       \
                                    "ms") X(Mtext, "mtext")                                                                   \
                                      X(Nav, "nav") X(Nobr, "nobr") X(                                                        \
                                          Noembed,                                                                            \
                                          "noembed") X(Noframes,                                                              \
                                                       "noframes") X(Noscript,                                                \
                                                                     "noscript") X(Object,                                    \
                                                                                   "object") X(Ol,                            \
                                                                                               "o"                            \
                                                                                               "l") X(Optgroup,               \
                                                                                                      "optgroup") X(Option,   \
                                                                                                                    "option") \
                                          X(P, "p") X(                                                                        \
                                              Param, "param") X(Plaintext, "plaintext")                                       \
                                              X(Pre, "pre") X(Rb, "rb") X(Rp, "rp") X(Rt, "rt") X(                            \
                                                  Rtc, "rtc") X(Ruby, "ruby")                                                 \
                                                  X(S, "s") X(Script, "script") X(Search, "searc"                             \
                                                                                          "h") X(                             \
                                                      Section,                                                                \
                                                      "section") X(Select,                                                    \
                                                                   "selec"                                                    \
                                                                   "t")                                                       \
                                                      X(Small, "small") X(Source, "source") X(                                \
                                                          Span,                                                               \
                                                          "span") X(Strike, "strike")                                         \
                                                          X(Strong,                                                           \
                                                            "strong") X(Style, "style") X(Sub, "s"                            \
                                                                                               "u"                            \
                                                                                               "b")                           \
                                                              X(Summary, "summary") X(                                        \
                                                                  Sup, "sup") X(Svg, "svg")                                   \
                                                                  X(Table, "table") X(Tbody, "tbo"                            \
                                                                                             "dy") X(                         \
                                                                      Td,                                                     \
                                                                      "td") X(Template, "templat"                             \
                                                                                        "e")                                  \
                                                                      X(Textarea, "textarea")                                 \
                                                                          X(Tfoot,                                            \
                                                                            "tfoot") X(Th,                                    \
                                                                                       "th") X(Thead,                         \
                                                                                               "t"                            \
                                                                                               "h"                            \
                                                                                               "e"                            \
                                                                                               "a"                            \
                                                                                               "d")                           \
                                                                              X(Title,                                        \
                                                                                "title") X(Tr,                                \
                                                                                           "tr")                              \
                                                                                  X(Track, "trac"                             \
                                                                                           "k") X(                            \
                                                                                      Tt,                                     \
                                                                                      "tt") X(U, "u")                         \
                                                                                      X(Ul,                                   \
                                                                                        "u"                                   \
                                                                                        "l") X(Var,                           \
                                                                                               "v"                            \
                                                                                               "a"                            \
                                                                                               "r")                           \
                                                                                          X(Wbr,                              \
                                                                                            "wbr")                            \
                                                                                              X(Xmp,                          \
                                                                                                "xmp")

// Tag numbers follow the sorted table. kTagNone is 0, each listed name gets its position in the
// list, and kTagEnd counts the slots. Because the list is alphabetical, kTagH1 to kTagH6 are
// consecutive, which isHeading relies on, and every number fits the byte that TreeNode::local
// keeps.
enum Tag : std::uint16_t {
  kTagNone = 0,
#define VEK_TREE_ENUM(id, text) kTag##id,
  VEK_TREE_TAGS(VEK_TREE_ENUM)
#undef VEK_TREE_ENUM
      kTagEnd
};

// Names by tag number. Slot 0 is the empty name of kTagNone, so kTagNames[tag] is the name of tag,
// and the static_assert keeps the enum and the array the same length.
constexpr std::string_view kTagNames[] = {"",
#define VEK_TREE_NAME(id, text) text,
                                          VEK_TREE_TAGS(VEK_TREE_NAME)
#undef VEK_TREE_NAME
};
static_assert(std::size(kTagNames) == kTagEnd);

// Checks at compile time that the names from slot 1 on rise strictly. A name out of order, or
// listed twice, fails the build, since tagOf's lower_bound would miss it. Slot 0 is left out of
// the comparison.
constexpr bool tagsSorted() {
  for (int i = 2; i < kTagEnd; ++i) {
    if (!(kTagNames[i - 1] < kTagNames[i])) return false;
  }
  return true;
}
static_assert(tagsSorted(), "the tag lookup is a binary search");

// Exact, case-sensitive binary search over slots 1 onward, where the index found is the Tag
// number. For "b" it returns kTagB. For "blink", lower_bound stops at "blockquote", which differs,
// so the result is kTagNone and the element gets no rule of its own.
int tagOf(std::string_view name) {
  const auto* begin = std::begin(kTagNames) + 1;
  const auto* end = std::end(kTagNames);
  const auto* found = std::lower_bound(begin, end, name);
  return found != end && *found == name ? static_cast<int>(found - std::begin(kTagNames))
                                        : kTagNone;
}

// SVG names written in mixed case (element names, then attribute names), matched folded.
constexpr std::string_view kSvgElementNames[] = {"altGlyph",
                                                 "altGlyphDef",
                                                 "altGlyphItem",
                                                 "animateColor",
                                                 "animateMotion",
                                                 "animateTransform",
                                                 "clipPath",
                                                 "feBlend",
                                                 "feColorMatrix",
                                                 "feComponentTransfer",
                                                 "feComposite",
                                                 "feConvolveMatrix",
                                                 "feDiffuseLighting",
                                                 "feDisplacementMap",
                                                 "feDistantLight",
                                                 "feDropShadow",
                                                 "feFlood",
                                                 "feFuncA",
                                                 "feFuncB",
                                                 "feFuncG",
                                                 "feFuncR",
                                                 "feGaussianBlur",
                                                 "feImage",
                                                 "feMerge",
                                                 "feMergeNode",
                                                 "feMorphology",
                                                 "feOffset",
                                                 "fePointLight",
                                                 "feSpecularLighting",
                                                 "feSpotLight",
                                                 "feTile",
                                                 "feTurbulence",
                                                 "foreignObject",
                                                 "glyphRef",
                                                 "linearGradient",
                                                 "radialGradient",
                                                 "textPath"};
// Looked up by findFolded, one linear pass per attribute of an SVG element, so that a lower-case
// token name comes back with its mixed-case spelling from this table.
constexpr std::string_view kSvgAttributeNames[] = {"attributeName",
                                                   "attributeType",
                                                   "baseFrequency",
                                                   "baseProfile",
                                                   "calcMode",
                                                   "clipPathUnits",
                                                   "diffuseConstant",
                                                   "edgeMode",
                                                   "filterUnits",
                                                   "glyphRef",
                                                   "gradientTransform",
                                                   "gradientUnits",
                                                   "kernelMatrix",
                                                   "kernelUnitLength",
                                                   "keyPoints",
                                                   "keySplines",
                                                   "keyTimes",
                                                   "lengthAdjust",
                                                   "limitingConeAngle",
                                                   "markerHeight",
                                                   "markerUnits",
                                                   "markerWidth",
                                                   "maskContentUnits",
                                                   "maskUnits",
                                                   "numOctaves",
                                                   "pathLength",
                                                   "patternContentUnits",
                                                   "patternTransform",
                                                   "patternUnits",
                                                   "pointsAtX",
                                                   "pointsAtY",
                                                   "pointsAtZ",
                                                   "preserveAlpha",
                                                   "preserveAspectRatio",
                                                   "primitiveUnits",
                                                   "refX",
                                                   "refY",
                                                   "repeatCount",
                                                   "repeatDur",
                                                   "requiredExtensions",
                                                   "requiredFeatures",
                                                   "specularConstant",
                                                   "specularExponent",
                                                   "spreadMethod",
                                                   "startOffset",
                                                   "stdDeviation",
                                                   "stitchTiles",
                                                   "surfaceScale",
                                                   "systemLanguage",
                                                   "tableValues",
                                                   "targetX",
                                                   "targetY",
                                                   "textLength",
                                                   "viewBox",
                                                   "viewTarget",
                                                   "xChannelSelector",
                                                   "yChannelSelector",
                                                   "zoomAndPan"};

// Only `mixed` is folded, and only its ASCII letters, so `lower` must already be lower case:
// equalFolded("feBlend", "feblend") is true, equalFolded("feblend", "feBlend") is false. Callers
// pass the table entry, node name or attribute value as `mixed` and the lower-case side second.
bool equalFolded(std::string_view mixed, std::string_view lower) {
  if (mixed.size() != lower.size()) return false;
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    char c = mixed[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

// Returns a pointer into the static table rather than a copy, so the adjusted spelling it hands
// back lives as long as the program.
template <std::size_t N>
const std::string_view* findFolded(const std::string_view (&table)[N], std::string_view lower) {
  for (const std::string_view& name : table) {
    if (equalFolded(name, lower)) return &name;
  }
  return nullptr;
}

// Unlike equalFolded, both sides are folded, so the mixed-case prefix tables match a public
// identifier written in any case: "-//w3c//dtd html 4.01 transitional//en" starts with
// "-//W3C//DTD HTML 4.01 Transitional//".
bool startsFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    char p = prefix[i];
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p + 32);
    if (c != p) return false;
  }
  return true;
}

// Public identifiers of the doctypes that put a page in quirks mode (prefixes, matched folded).
constexpr std::string_view kQuirksPrefixes[] = {
    "+//Silmaril//dtd html Pro v0r11 19970101//",
    "-//AS//DTD HTML 3.0 asWedit + extensions//",
    "-//AdvaSoft Ltd//DTD HTML 3.0 asWedit + extensions//",
    "-//IETF//DTD HTML 2.0 Level 1//",
    "-//IETF//DTD HTML 2.0 Level 2//",
    "-//IETF//DTD HTML 2.0 Strict Level 1//",
    "-//IETF//DTD HTML 2.0 Strict Level 2//",
    "-//IETF//DTD HTML 2.0 Strict//",
    "-//IETF//DTD HTML 2.0//",
    "-//IETF//DTD HTML 2.1E//",
    "-//IETF//DTD HTML 3.0//",
    "-//IETF//DTD HTML 3.2 Final//",
    "-//IETF//DTD HTML 3.2//",
    "-//IETF//DTD HTML 3//",
    "-//IETF//DTD HTML Level 0//",
    "-//IETF//DTD HTML Level 1//",
    "-//IETF//DTD HTML Level 2//",
    "-//IETF//DTD HTML Level 3//",
    "-//IETF//DTD HTML Strict Level 0//",
    "-//IETF//DTD HTML Strict Level 1//",
    "-//IETF//DTD HTML Strict Level 2//",
    "-//IETF//DTD HTML Strict Level 3//",
    "-//IETF//DTD HTML Strict//",
    "-//IETF//DTD HTML//",
    "-//Metrius//DTD Metrius Presentational//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 2.0 Tables//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 3.0 Tables//",
    "-//Netscape Comm. Corp.//DTD HTML//",
    "-//Netscape Comm. Corp.//DTD Strict HTML//",
    "-//O'Reilly and Associates//DTD HTML 2.0//",
    "-//O'Reilly and Associates//DTD HTML Extended 1.0//",
    "-//O'Reilly and Associates//DTD HTML Extended Relaxed 1.0//",
    "-//SQ//DTD HTML 2.0 HoTMetaL + extensions//",
    "-//SoftQuad Software//DTD HoTMetaL PRO 6.0::19990601::extensions to HTML 4.0//",
    "-//SoftQuad//DTD HoTMetaL PRO 4.0::19971010::extensions to HTML 4.0//",
    "-//Spyglass//DTD HTML 2.0 Extended//",
    "-//Sun Microsystems Corp.//DTD HotJava HTML//",
    "-//Sun Microsystems Corp.//DTD HotJava Strict HTML//",
    "-//W3C//DTD HTML 3 1995-03-24//",
    "-//W3C//DTD HTML 3.2 Draft//",
    "-//W3C//DTD HTML 3.2 Final//",
    "-//W3C//DTD HTML 3.2//",
    "-//W3C//DTD HTML 3.2S Draft//",
    "-//W3C//DTD HTML 4.0 Frameset//",
    "-//W3C//DTD HTML 4.0 Transitional//",
    "-//W3C//DTD HTML Experimental 19960712//",
    "-//W3C//DTD HTML Experimental 970421//",
    "-//W3C//DTD W3 HTML//",
    "-//W3O//DTD W3 HTML 3.0//",
    "-//WebTechs//DTD Mozilla HTML 2.0//",
    "-//WebTechs//DTD Mozilla HTML//",
};

// The insertion modes. mode_ picks the rules for each token; originalMode_ is where kModeText and
// kModeInTableText return; templateModes_ holds the modes of open templates for resetMode.
enum Mode : std::uint8_t {
  kModeInitial,
  kModeBeforeHtml,
  kModeBeforeHead,
  kModeInHead,
  kModeInHeadNoscript,
  kModeAfterHead,
  kModeInBody,
  kModeText,
  kModeInTable,
  kModeInTableText,
  kModeInCaption,
  kModeInColumnGroup,
  kModeInTableBody,
  kModeInRow,
  kModeInCell,
  kModeInTemplate,
  kModeAfterBody,
  kModeInFrameset,
  kModeAfterFrameset,
  kModeAfterAfterBody,
  kModeAfterAfterFrameset
};

// The kinds of element scope: isScopeBoundary says which elements end a search of each kind, and
// inScope walks the stack down to the first such boundary.
enum Scope : std::uint8_t { kScopeDefault, kScopeListItem, kScopeButton, kScopeTable };

// The five ASCII white space bytes: they decide where text tokens are split and what counts as
// white for frameset-ok and for table text.
bool isWhite(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The builder's node flags: the element is on the stack of open elements; the text node's data
// is still a run of the page text (dataAt its offset there).
constexpr std::uint8_t kOnStack = 0x40;
// Both bits lie above kTreeContentSlot. Both are cleared before run() returns: kOnStack by
// closed() and by run's final loop, kInSource by finishTexts. A finished tree therefore carries
// only the public flag.
constexpr std::uint8_t kInSource = 0x80;

// A node keeps its tag number in a byte.
static_assert(kTagEnd <= 256);

// One Builder makes one tree. run() starts the arena and the tokenizer, whose callback receive()
// hands each token to the foreign rules or to the current mode's rules. Those rules keep the stack
// of open elements, the list of active formatting elements and the text pool. When tokenizing
// ends, run() finishes the texts, copies selected options and numbers the nodes.
class Builder {
 public:
  // The clone budget grows with the page: a 1000-byte page may reopen 101000 formatting elements.
  Builder(TreeStruct* tree, int length)
      : tree_(tree), length_(length), cloneBudget_(kTreeCloneMinimum + static_cast<long>(length)) {}

  // Builds from the `length` bytes at `text`; `kept` when they stay as they are while the tree
  // lives (else the tree keeps a copy).
  void run(const char* text, int length, bool kept) {
    // The range is reserved near the text so that verbatim texts and attribute values can be
    // reached by 32-bit offsets from it.
    TreeArena_Start(tree_, text, length);
    document_ = TreeArena_NewNode(tree_, kTreeDocument, nullptr, false);
    tree_->document = document_;
    // The pool starts with no bytes usable; text pieces are appended at poolUsed_.
    pool_ = TreeArena_Pool(tree_, 0);
    poolUsed_ = 0;
    source_ = text;
    // Text that will not outlive the build (decoded text), or that the range cannot reach, is
    // copied to the pool's start. source_ then points at that copy, offsets into the page stay the
    // same, and the pieces made later begin after it.
    if (!kept || !TreeArena_Reaches(tree_, text, length)) {
      reservePool(length);
      if (length > 0) std::memcpy(pool_, text, static_cast<std::size_t>(length));
      poolUsed_ = length;
      source_ = pool_;
    }
    // The tokenizer reads `text`, not source_. Both hold the same bytes, and the verbatim checks
    // compare token data against source_.
    tokenizer_ = Tokenizer_Create(
        text, length, [](void* c, Token& t) { static_cast<Builder*>(c)->receive(t); }, this);
    Tokenizer_Run(tokenizer_);
    Tokenizer_Delete(tokenizer_);
    // Elements still open at the end of the page close at its end. closed() is not used here
    // because no token is current any more.
    for (TreeNode* node : stack_) {
      node->element()->sourceEnd = length_;
      node->flags = static_cast<std::uint8_t>(node->flags & ~kOnStack);
    }
    // The order matters. finishTexts needs pool_, which is dropped right after. The option copies
    // read text through data(), which is right only after finishTexts. Numbering comes last so
    // that the copies get numbers too.
    finishTexts();
    pool_ = nullptr;
    mirrorSelectedOptions();
    Tree_Number(tree_);
  }

 private:
  TreeStruct* tree_;
  int length_;
  // Elements the reconstruction of formatting elements may still clone: many distinct open
  // formatting elements reopened at every paragraph would otherwise grow the tree with the
  // square of the page. Spent, the open formatting elements are no longer reopened.
  long cloneBudget_;
  TreeNode* document_ = nullptr;
  Tokenizer* tokenizer_ = nullptr;
  // The token being handled, valid only during receive(); closed() and the insert helpers read its
  // offsets and attributes.
  Token* token_ = nullptr;
  int tag_ = kTagNone;  // the current token's tag
  Mode mode_ = kModeInitial;
  Mode originalMode_ = kModeInitial;
  std::vector<TreeNode*> stack_;
  std::vector<TreeNode*> formatting_;                   // null: a marker
  std::unordered_map<std::uint64_t, int> entryCounts_;  // see entryKey
  std::vector<Mode> templateModes_;
  TreeNode* head_ = nullptr;
  TreeNode* form_ = nullptr;
  TreeNode* justInserted_ = nullptr;  // the element made for the current start tag
  // Cleared by any content that rules out a frameset; a frameset start tag in body is honoured
  // only while it is set.
  bool framesetOk_ = true;
  // Set only around the body rules run from table modes; insertionPlace then puts content bound
  // for a table element before the table.
  bool fosterParenting_ = false;
  // Set after pre, listing and textarea start tags: a newline at the start of the next token, if
  // that token is text, is dropped.
  bool skipNewline_ = false;
  bool reprocessEnd_ = false;  // the end of the page is to be handled again in the new mode
  std::string tableText_;
  std::vector<int> openCount_ = std::vector<int>(kTagEnd, 0);  // HTML elements on the stack by tag
  // HTML elements on the stack with other names, by a hash of the name: a stray end tag of a
  // name that is not open costs no walk down the stack.
  std::vector<int> openOther_ = std::vector<int>(256, 0);
  std::vector<int> openForeign_ = std::vector<int>(256, 0);  // SVG and MathML, by folded name
  // Text data the page does not write as it is gathers in the tree's pool, each node's in a
  // piece that moves to the pool's end with room to spare when it must grow elsewhere. Until
  // the end a text node holds its data's offset in the pool (or the page text) in dataAt.
  char* pool_ = nullptr;
  // Bytes of the pool in use, the copied page text included; piece offsets count from pool_.
  int poolUsed_ = 0;
  // The page text the tree's texts refer to where the page writes them as they are: the bytes
  // built from, or their copy at the start of the pool. A text node whose data is still such a
  // run holds its offset in the text in dataAt and has kInSource set.
  const char* source_ = nullptr;
  // The current text token where it is the page's text as it is (null otherwise): a piece of
  // it lies at verbatimStart_ plus its offset in the token.
  const char* verbatim_ = nullptr;
  std::size_t verbatimSize_ = 0;
  int verbatimStart_ = 0;
  // Names of elements and attributes, carved once each: known tags by number, others by text.
  std::vector<const char*> tagNames_ = std::vector<const char*>(kTagEnd, nullptr);
  // Keys view the carved copies, not the token's string, so they stay valid after the token is
  // gone.
  std::unordered_map<std::string_view, const char*> names_;
  bool sawSelectedContent_ = false;  // a selectedcontent element was made: its pass is due

  // Compares by name, so it also finds selectedcontent, which has no tag number of its own.
  static bool isNamed(const TreeNode* n, const char* name) {
    return n->kind == kTreeElement && n->space == kTreeHtml && std::strcmp(n->name(), name) == 0;
  }

  // A select's selectedcontent element shows a copy of the contents of its selected option: the
  // last option with a "selected" attribute, else the first option (each element belongs to its
  // nearest select). One walk over the tree; the copies together hold at most as many nodes as
  // the tree had, whatever the nesting.
  void mirrorSelectedOptions() {
    // Without a selectedcontent element the walk is skipped.
    if (!sawSelectedContent_) return;
    struct Select {
      TreeNode* select;
      TreeNode* shown;
      TreeNode* firstOption;
      TreeNode* selected;
    };
    std::vector<Select> selects;
    struct Frame {
      TreeNode* node;
      int owner;  // index in `selects` of the nearest select, or -1
    };
    // Pre-order walk: children are pushed last first, so the first option in document order is
    // seen first and a later selected one overwrites s.selected. Template contents are not
    // entered.
    std::vector<Frame> walk{{document_, -1}};
    while (!walk.empty()) {
      const Frame frame = walk.back();
      walk.pop_back();
      TreeNode* n = frame.node;
      int owner = frame.owner;
      // A node is matched against its enclosing select before it may become a select itself, so a
      // nested select's descendants belong only to the nested select.
      if (owner >= 0) {
        Select& s = selects[static_cast<std::size_t>(owner)];
        if (isNamed(n, "selectedcontent") && s.shown == nullptr) s.shown = n;
        if (isNamed(n, "option")) {
          if (s.firstOption == nullptr) s.firstOption = n;
          int length = 0;
          if (Tree_FindAttribute(n, "selected", &length) != nullptr) s.selected = n;
        }
      }
      if (isNamed(n, "select")) {
        selects.push_back({n, nullptr, nullptr, nullptr});
        owner = static_cast<int>(selects.size()) - 1;
      }
      for (TreeNode* c = n->lastChild(); c != nullptr; c = c->previous()) {
        walk.push_back({c, owner});
      }
    }
    // One budget serves all selects: each copied node spends one, and copying stops where it runs
    // out.
    int budget = tree_->nodeCount;
    for (const Select& s : selects) {
      TreeNode* option = s.selected != nullptr ? s.selected : s.firstOption;
      // A select without a selectedcontent element, or without options, is left alone.
      if (s.shown != nullptr && option != nullptr) copyOption(s.select, s.shown, option, &budget);
    }
  }

  void copyOption(TreeNode* select, TreeNode* shown, TreeNode* option, int* budget) {
    // Inside the option, or around it, a copy would contain itself: left as it is.
    for (const TreeNode* n = shown; n != select; n = n->parent()) {
      if (n == option) return;
    }
    for (const TreeNode* n = option; n != select; n = n->parent()) {
      if (n == shown) return;
    }
    while (shown->firstChild() != nullptr) Tree_Remove(shown->firstChild());
    // Copies the option's children below `shown`, walking with an explicit stack.
    struct Copy {
      const TreeNode* from;
      TreeNode* into;
    };
    // Work items pair a source node with the copy it is appended to. Children are pushed last
    // first, so each parent receives them in order.
    std::vector<Copy> work;
    for (const TreeNode* c = option->lastChild(); c != nullptr; c = c->previous())
      work.push_back({c, shown});
    // A budget that runs out mid-copy leaves the copy partial.
    while (!work.empty() && *budget > 0) {
      --*budget;
      const Copy copy = work.back();
      work.pop_back();
      const TreeNode* from = copy.from;
      TreeNode* node = nullptr;
      if (from->kind == kTreeElement) {
        // Elements share name and attributes with their source, while text and comment nodes get
        // their data copied by Tree_NewNode.
        node = cloneElement(from);
        node->element()->sourceStart = node->element()->sourceEnd = -1;  // no tag in the page
      } else {
        node = Tree_NewNode(tree_, from->kind, nullptr, from->data(), from->dataLength());
      }
      Tree_Insert(copy.into, node, nullptr);
      if (from->kind != kTreeElement) continue;
      for (const TreeNode* c = from->lastChild(); c != nullptr; c = c->previous())
        work.push_back({c, node});
      // A template's contents get a fresh contents node, and its children are copied into it the
      // same way.
      if (from->content() != nullptr) {
        Tree_SetContent(node, TreeArena_NewNode(tree_, kTreeContent, nullptr, false));
        for (const TreeNode* c = from->content()->lastChild(); c != nullptr; c = c->previous()) {
          work.push_back({c, node->content()});
        }
      }
    }
  }

  // ---- nodes ----
  static bool is(const TreeNode* n, int tag) { return n->space == kTreeHtml && n->local == tag; }
  // local holds the tag number in every namespace, so these tests check name and namespace
  // together; elements whose names are outside the table have local 0.
  static bool isSvg(const TreeNode* n, int tag) { return n->space == kTreeSvg && n->local == tag; }
  static bool isMath(const TreeNode* n, int tag) {
    return n->space == kTreeMath && n->local == tag;
  }
  // Null only when the stack is empty.
  TreeNode* current() const { return stack_.empty() ? nullptr : stack_.back(); }
  bool currentIs(int tag) const { return !stack_.empty() && is(stack_.back(), tag); }

  // The special elements. They stop anyOtherEnd's walk and the li/dd/dt search, and they choose
  // the adoption agency's furthest block. MathML and SVG ones are matched by tag number within
  // their own namespace.
  static bool isSpecial(const TreeNode* n) {
    if (n->space == kTreeMath) {
      return n->local == kTagMi || n->local == kTagMo || n->local == kTagMn || n->local == kTagMs ||
             n->local == kTagMtext || n->local == kTagAnnotationXml;
    }
    if (n->space == kTreeSvg) {
      return n->local == kTagForeignobject || n->local == kTagDesc || n->local == kTagTitle;
    }
    switch (n->local) {
      case kTagAddress:
      case kTagApplet:
      case kTagArea:
      case kTagArticle:
      case kTagAside:
      case kTagBase:
      case kTagBasefont:
      case kTagBgsound:
      case kTagBlockquote:
      case kTagBody:
      case kTagBr:
      case kTagButton:
      case kTagCaption:
      case kTagCenter:
      case kTagCol:
      case kTagColgroup:
      case kTagDd:
      case kTagDetails:
      case kTagDialog:
      case kTagDir:
      case kTagDiv:
      case kTagDl:
      case kTagDt:
      case kTagEmbed:
      case kTagFieldset:
      case kTagFigcaption:
      case kTagFigure:
      case kTagFooter:
      case kTagForm:
      case kTagFrame:
      case kTagFrameset:
      case kTagH1:
      case kTagH2:
      case kTagH3:
      case kTagH4:
      case kTagH5:
      case kTagH6:
      case kTagHead:
      case kTagHeader:
      case kTagHgroup:
      case kTagHr:
      case kTagHtml:
      case kTagIframe:
      case kTagImg:
      case kTagInput:
      case kTagKeygen:
      case kTagLi:
      case kTagLink:
      case kTagListing:
      case kTagMain:
      case kTagMarquee:
      case kTagMenu:
      case kTagMeta:
      case kTagNav:
      case kTagNoembed:
      case kTagNoframes:
      case kTagNoscript:
      case kTagObject:
      case kTagOl:
      case kTagP:
      case kTagParam:
      case kTagPlaintext:
      case kTagPre:
      case kTagScript:
      case kTagSearch:
      case kTagSection:
      case kTagSelect:
      case kTagSource:
      case kTagStyle:
      case kTagSummary:
      case kTagTable:
      case kTagTbody:
      case kTagTd:
      case kTagTemplate:
      case kTagTextarea:
      case kTagTfoot:
      case kTagTh:
      case kTagThead:
      case kTagTitle:
      case kTagTr:
      case kTagTrack:
      case kTagUl:
      case kTagWbr:
      case kTagXmp:
        return true;
      default:
        return false;
    }
  }
  // Relies on kTagH1 to kTagH6 being consecutive in the sorted enum.
  static bool isHeading(int tag) { return tag >= kTagH1 && tag <= kTagH6; }
  // MathML text integration points: inside them, text and most start tags follow the HTML modes
  // (see foreignTarget).
  static bool isMathTextPoint(const TreeNode* n) {
    return n->space == kTreeMath &&
           (n->local == kTagMi || n->local == kTagMo || n->local == kTagMn || n->local == kTagMs ||
            n->local == kTagMtext);
  }
  // HTML integration points: SVG foreignObject, desc and title, and MathML annotation-xml whose
  // encoding attribute is text/html or application/xhtml+xml in any case. Inside them, start tags
  // and text follow the HTML modes.
  static bool isHtmlPoint(const TreeNode* n) {
    if (n->space == kTreeSvg) {
      return n->local == kTagForeignobject || n->local == kTagDesc || n->local == kTagTitle;
    }
    if (isMath(n, kTagAnnotationXml)) {
      int length = 0;
      const char* encoding = Tree_FindAttribute(n, "encoding", &length);
      if (encoding == nullptr) return false;
      const std::string_view e(encoding, static_cast<std::size_t>(length));
      return equalFolded(e, "text/html") || equalFolded(e, "application/xhtml+xml");
    }
    return false;
  }

  // Carves the element with its interned name, its tag number and a content slot only for an HTML
  // template. sourceStart comes from the token, and sourceEnd is set when the element is closed.
  // `attributeCount` may be less than the token's: implied elements, and a root made for another
  // token, pass 0.
  TreeNode* newElement(const std::string& name, int tag, int space, const Token& t,
                       int attributeCount) {
    TreeNode* node = TreeArena_NewNode(tree_, kTreeElement, internName(name, tag),
                                       space == kTreeHtml && tag == kTagTemplate);
    node->local = static_cast<std::uint8_t>(tag);
    node->space = static_cast<std::uint8_t>(space);
    node->element()->sourceStart = t.start;
    if (attributeCount > 0) {
      TreeAttribute* attributes = TreeArena_NewAttributes(tree_, attributeCount);
      for (int i = 0; i < attributeCount; ++i) {
        const TokenAttribute& a = t.attributes[static_cast<std::size_t>(i)];
        TreeAttribute& out = attributes[i];
        std::string_view adjusted = a.name;
        std::uint8_t prefix = kTreeNoPrefix;
        // Foreign attributes may change case or split into a prefix and a local name. Prefixed
        // names are copied with the prefix byte before them rather than interned, since interned
        // copies hold no prefix.
        if (space != kTreeHtml) adjustForeignAttribute(space, &adjusted, &prefix);
        out.nameAt = tree_detail::offsetTo(
            &out, prefix == kTreeNoPrefix
                      ? internName(adjusted, kTagNone)
                      : TreeArena_CopyName(tree_, prefix, adjusted.data(),
                                           static_cast<int>(adjusted.size())));
        out.valueLength = static_cast<int>(a.value.size());
        // The page's bytes where it writes the value as it is, else a copy.
        // The page's bytes where it writes the value as it is (an empty one anywhere), else a
        // copy.
        const int start = std::max(a.valueStart, 0);
        // A negative valueStart is clamped only so that source_ + start stays inside the text;
        // such a value is taken from the page only when it is empty. For href=x the page holds x
        // at valueStart, so the attribute points there. For href=&amp; the decoded value & differs
        // from the page bytes and is copied. The length test keeps memcmp within the page.
        const bool verbatim =
            a.value.empty() ||
            (a.valueStart >= 0 && length_ - start >= out.valueLength &&
             std::memcmp(source_ + start, a.value.data(), a.value.size()) == 0);
        out.valueAt = tree_detail::offsetTo(
            &out, verbatim ? source_ + start
                           : Tree_CopyText(tree_, a.value.data(), out.valueLength));
      }
      // The array is not changed after this, so clones may share it.
      TreeArena_ShareAttributes(node, attributes);
    }
    return node;
  }

  // Names that foreign content writes in another case or with a namespace prefix.
  static void adjustForeignAttribute(int space, std::string_view* name, std::uint8_t* prefix) {
    // MathML and SVG names are first given their mixed case. Then, in either namespace, the listed
    // xlink:, xml: and xmlns: names split into a prefix and a local name, so "xlink:href" becomes
    // prefix kTreeXlink and name "href". Other names keep no prefix.
    if (space == kTreeMath && *name == "definitionurl") {
      *name = "definitionURL";
    } else if (space == kTreeSvg) {
      // The adjusted name is a view into the static table, so it outlives the token.
      if (const std::string_view* adjusted = findFolded(kSvgAttributeNames, *name)) {
        *name = *adjusted;
      }
    }
    static constexpr struct {
      std::string_view written;
      TreePrefix prefix;
      std::string_view local;
    } kForeign[] = {{"xlink:actuate", kTreeXlink, "actuate"},
                    {"xlink:arcrole", kTreeXlink, "arcrole"},
                    {"xlink:href", kTreeXlink, "href"},
                    {"xlink:role", kTreeXlink, "role"},
                    {"xlink:show", kTreeXlink, "show"},
                    {"xlink:title", kTreeXlink, "title"},
                    {"xlink:type", kTreeXlink, "type"},
                    {"xml:lang", kTreeXml, "lang"},
                    {"xml:space", kTreeXml, "space"},
                    {"xmlns:xlink", kTreeXmlns, "xlink"}};
    for (const auto& f : kForeign) {
      if (*name == f.written) {
        *prefix = f.prefix;
        *name = f.local;
        return;
      }
    }
  }

  // The appropriate place for inserting a node: parent and the child to insert before.
  void insertionPlace(TreeNode* target, TreeNode** parent, TreeNode** before) {
    *before = nullptr;
    // Foster parenting applies only while the flag is set and the target is a table, tbody, tfoot,
    // thead or tr. A template above the last table takes the node into its contents. With no table
    // open, the node is appended to the root element. A table with a parent gets it just before
    // the table. A table with no parent passes it to the element below the table on the stack.
    // Otherwise the node goes into the target, or into a template's contents.
    if (fosterParenting_ && target->space == kTreeHtml &&
        (target->local == kTagTable || target->local == kTagTbody || target->local == kTagTfoot ||
         target->local == kTagThead || target->local == kTagTr)) {
      // Both are found in one walk from the top; lastTemplate > lastTable means the template was
      // opened more recently.
      int lastTemplate = -1, lastTable = -1;
      for (int i = static_cast<int>(stack_.size()) - 1; i >= 0; --i) {
        if (lastTemplate < 0 && is(stack_[static_cast<std::size_t>(i)], kTagTemplate))
          lastTemplate = i;
        if (lastTable < 0 && is(stack_[static_cast<std::size_t>(i)], kTagTable)) lastTable = i;
        if (lastTemplate >= 0 && lastTable >= 0) break;
      }
      if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable)) {
        *parent = stack_[static_cast<std::size_t>(lastTemplate)]->content();
        return;
      }
      if (lastTable < 0) {
        *parent = stack_[0];
        return;
      }
      TreeNode* table = stack_[static_cast<std::size_t>(lastTable)];
      if (table->parent() != nullptr) {
        *parent = table->parent();
        *before = table;
        return;
      }
      *parent = stack_[static_cast<std::size_t>(lastTable) - 1];
      return;
    }
    *parent = target->content() != nullptr ? target->content() : target;
  }

  // 32-bit FNV-1a over the name, cut to 8 bits to index the 256 counters. Different names may
  // share a bucket: a nonzero counter then costs only the walk it would have cost anyway, while a
  // zero one proves that no element of that name is open.
  static std::size_t nameHash(const char* name) {
    std::uint32_t h = 2166136261u;
    for (; *name != 0; ++name) h = (h ^ static_cast<unsigned char>(*name)) * 16777619u;
    return h & 255;
  }
  // The same hash with ASCII letters folded, so an open "foreignObject" and an end tag
  // "foreignobject" land in one bucket.
  static std::size_t foldedHash(const char* name) {
    std::uint32_t h = 2166136261u;
    for (; *name != 0; ++name) {
      unsigned char c = static_cast<unsigned char>(*name);
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      h = (h ^ c) * 16777619u;
    }
    return h & 255;
  }
  // Kept in step with the stack by push, closed, removeFromStackQuiet and the adoption agency's
  // replacements. HTML elements without a tag number are counted both under tag 0 and by name
  // hash.
  void countOpen(const TreeNode* node, int delta) {
    if (node->space != kTreeHtml) {
      openForeign_[foldedHash(node->name())] += delta;
      return;
    }
    openCount_[node->local] += delta;
    if (node->local == kTagNone) openOther_[nameHash(node->name())] += delta;
  }
  // Pushing sets kOnStack and the counters, and every path that takes an element off the stack
  // undoes both.
  void push(TreeNode* node) {
    stack_.push_back(node);
    node->flags |= kOnStack;
    countOpen(node, 1);
  }
  // Sets sourceEnd by the token that closes the element. Its own end tag (same HTML name), or the
  // start tag that made it, gives the token's end; any other token gives its start. For <p>a<div>
  // the p ends where "<div" begins, while a <br> pushed and popped by its own tag ends after its
  // ">". Needs token_, so it runs only while a token is handled.
  void closed(TreeNode* node) {
    node->flags = static_cast<std::uint8_t>(node->flags & ~kOnStack);
    countOpen(node, -1);
    const Token& t = *token_;
    const bool ownEnd =
        (t.kind == kTokenEnd && node->space == kTreeHtml && t.name == node->name()) ||
        (t.kind == kTokenStart && node == justInserted_);
    node->element()->sourceEnd = ownEnd ? t.end : t.start;
  }
  void pop() {
    TreeNode* node = stack_.back();
    stack_.pop_back();
    closed(node);
  }
  // Removes the element from wherever it lies on the stack, searching from the top. An element not
  // on the stack is left alone.
  void removeFromStack(TreeNode* node) {
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i] == node) {
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
        closed(node);
        return;
      }
    }
  }
  // Pops through the nearest HTML element with `tag`, that element included; with none open, it
  // empties the stack.
  void popUntil(int tag) {
    while (!stack_.empty()) {
      const bool done = is(stack_.back(), tag);
      pop();
      if (done) return;
    }
  }
  void popUntilNode(TreeNode* node) {
    while (!stack_.empty()) {
      const bool done = stack_.back() == node;
      pop();
      if (done) return;
    }
  }
  // Any heading closes any other: "<h1>a</h2>" pops the h1.
  void popUntilHeading() {
    while (!stack_.empty()) {
      const bool done = stack_.back()->space == kTreeHtml && isHeading(stack_.back()->local);
      pop();
      if (done) return;
    }
  }

  // Inserts an element for the token at the appropriate place and pushes it. Past the depth
  // bound the element is inserted but not opened, so what follows lands beside it.
  TreeNode* insertElement(const std::string& name, int tag, int space) {
    // The element goes to the appropriate place for the current node, fostered if needed, before
    // it is pushed. justInserted_ then marks it for closed(), so that a start tag which also
    // closes its element gives it its own end.
    TreeNode* node = newElement(name, tag, space, *token_, token_->attributeCount);
    // selectedcontent has no tag number, so it is found by name; seeing one enables the option
    // pass in run().
    if (tag == kTagNone && space == kTreeHtml && name == "selectedcontent")
      sawSelectedContent_ = true;
    if (space == kTreeHtml && tag == kTagTemplate) {
      Tree_SetContent(node, TreeArena_NewNode(tree_, kTreeContent, nullptr, false));
    }
    TreeNode* parent = nullptr;
    TreeNode* before = nullptr;
    insertionPlace(current(), &parent, &before);
    Tree_Insert(parent, node, before);
    justInserted_ = node;
    // Past the bound the element stays closed and off the stack. It never gets kOnStack, so
    // pushFormatting skips it, and what follows becomes its sibling.
    if (atDepthBound()) {
      node->element()->sourceEnd = token_->end;
      return node;
    }
    push(node);
    return node;
  }
  // The root element is at depth 1 and the stack holds the current node's ancestors and itself:
  // a child of the current node may be opened only while it stays within the bound.
  bool atDepthBound() const { return static_cast<int>(stack_.size()) + 1 >= kTreeDepthMaximum; }
  TreeNode* insertHtml() { return insertElement(token_->name, tag_, kTreeHtml); }
  // Hides the token's attributes while the implied element is made, then restores them for the
  // element the token itself makes. In <table><td class=x>, the implied tbody and tr get no
  // attributes and the td keeps class.
  TreeNode* insertImplied(int tag) {
    const int count = token_->attributeCount;
    token_->attributeCount = 0;
    TreeNode* node = insertElement(std::string(kTagNames[tag]), tag, kTreeHtml);
    token_->attributeCount = count;
    node->element()->sourceStart = -1;
    return node;
  }
  // Pops only what insertHtml pushed: an element past the depth bound was never pushed.
  void insertVoid() {
    insertHtml();
    if (current() == justInserted_) pop();
  }

  // Text is never placed directly in the document. Text that meets a text node just before the
  // insertion point joins it, so adjacent runs form one node, even across tokens or with foster
  // parenting.
  void insertText(const char* text, std::size_t length) {
    if (length == 0) return;
    TreeNode* parent = nullptr;
    TreeNode* before = nullptr;
    insertionPlace(current(), &parent, &before);
    if (parent->kind == kTreeDocument) return;
    TreeNode* previous = before != nullptr ? before->previous() : parent->lastChild();
    if (previous != nullptr && previous->kind == kTreeText) {
      appendText(previous, text, length);
      return;
    }
    TreeNode* node = TreeArena_NewNode(tree_, kTreeText, nullptr, false);
    // A run the page holds as it is keeps only its page offset. Other text starts an empty piece
    // at the pool's end, which appendText then grows.
    const int start = sourceOffset(text, length);
    if (start >= 0) {
      node->flags |= kInSource;
      node->text()->dataAt = start;
      node->text()->dataLength = static_cast<int>(length);
    } else {
      node->text()->dataAt = newPiece(nullptr, 0, 0);
      appendText(node, text, length);
    }
    Tree_Insert(parent, node, before);
  }
  // Where the `length` bytes at `text` lie in the page text when they are part of the current
  // text token and that is written in the page as it is; else -1.
  int sourceOffset(const char* text, std::size_t length) const {
    // Only pointers inside the current verbatim token qualify. Copies made by foreignText or
    // flushTableText lie elsewhere and always give -1.
    if (verbatim_ == nullptr || text < verbatim_ || text + length > verbatim_ + verbatimSize_) {
      return -1;
    }
    return verbatimStart_ + static_cast<int>(text - verbatim_);
  }
  // A text node's data in the pool is a piece: its room (an int: the bytes it may hold), then the
  // data, so that the node holds only where the data begins and its length.
  int roomOf(int offset) const {
    // The room is stored unaligned in the pool, so it is read and written with memcpy.
    int room = 0;
    std::memcpy(&room, pool_ + offset - sizeof room, sizeof room);
    return room;
  }
  void setRoom(int offset, int room) {
    std::memcpy(pool_ + offset - sizeof room, &room, sizeof room);
  }
  // A new piece at the pool's end with `room` bytes of room, holding the `used` bytes at `from`;
  // the offset of its data.
  int newPiece(const char* from, int used, int room) {
    // With poolUsed_ at 100 and room 10, the room field sits at 100..103, the data offset is 104
    // and poolUsed_ becomes 114. A piece of room 0 takes only the room field.
    reservePool(static_cast<int>(sizeof room) + room);
    const int offset = poolUsed_ + static_cast<int>(sizeof room);
    setRoom(offset, room);
    if (used > 0) std::memcpy(pool_ + offset, from, static_cast<std::size_t>(used));
    poolUsed_ = offset + room;
    return offset;
  }
  // A run of the page that follows a text node's data in the page extends it there. Else its
  // piece grows in place when it ends the pool (the usual case: text arrives in order) or has
  // room left, or moves to the end with as much room again, so a piece that keeps growing
  // between others costs copies linear in its length.
  void appendText(TreeNode* node, const char* text, std::size_t length) {
    const auto added = static_cast<int>(length);
    TreeTextPart* part = node->text();
    if ((node->flags & kInSource) != 0) {
      // A run from the page extends the node only if it lies in the current token and starts right
      // where the data ends. For "a\0b" in body, the runs a and b are not adjacent in the page, so
      // the node moves to the pool holding "ab".
      if (sourceOffset(text, length) == part->dataAt + part->dataLength) {
        part->dataLength += added;
        return;
      }
      node->flags = static_cast<std::uint8_t>(node->flags & ~kInSource);
      // The new piece gets room for twice the joined length, so the copy below needs no further
      // growth.
      part->dataAt =
          newPiece(source_ + part->dataAt, part->dataLength, 2 * (part->dataLength + added));
    }
    int offset = part->dataAt;
    const int used = part->dataLength;
    int room = roomOf(offset);
    if (room - used < added) {
      // At the pool's end the piece grows by exactly what is missing: used 5, room 5 and 3 added
      // give room 8. Elsewhere it moves: the same piece, not at the end, becomes a new piece of
      // room 16, and the old bytes are left behind.
      if (offset + room == poolUsed_) {
        const int grow = used + added - room;
        reservePool(grow);
        poolUsed_ += grow;
        setRoom(offset, used + added);
      } else {
        offset = newPiece(pool_ + offset, used, 2 * (used + added));
      }
    }
    std::memcpy(pool_ + offset + used, text, length);
    part->dataAt = offset;
    part->dataLength = used + added;
  }
  // Room for `bytes` more at the pool's end; the pool grows in place.
  void reservePool(int bytes) {
    // Asks for the pool's first poolUsed_ + bytes bytes to be usable. pool_ itself never moves, so
    // offsets taken earlier stay right.
    TreeArena_Pool(tree_, static_cast<std::size_t>(poolUsed_ + bytes));
  }
  // Every text node of the tree gets its data: its run of the page or its piece of the pool.
  void finishTexts() {
    // Turns the build-time offsets, counted from source_ or pool_, into the node-relative offsets
    // that TreeNode::data() reads. Template contents are pushed as further roots, since nextInTree
    // does not enter them.
    std::vector<TreeNode*> roots{document_};
    while (!roots.empty()) {
      TreeNode* node = roots.back();
      roots.pop_back();
      for (; node != nullptr; node = nextInTree(node)) {
        if (node->content() != nullptr) roots.push_back(node->content());
        if (node->kind != kTreeText) continue;
        TreeTextPart* part = node->text();
        if ((node->flags & kInSource) != 0) {
          node->flags = static_cast<std::uint8_t>(node->flags & ~kInSource);
          part->dataAt = tree_detail::offsetTo(node, source_ + part->dataAt);
        } else {
          part->dataAt = tree_detail::offsetTo(node, pool_ + part->dataAt);
        }
      }
    }
  }
  // The node after `node` in a pre-order walk of its root's subtree (template contents aside),
  // or null.
  static TreeNode* nextInTree(TreeNode* node) {
    // Roots (the document and contents nodes) have neither parent nor sibling, so the climb stops
    // at the root and the walk never leaves its subtree.
    if (node->firstChild() != nullptr) return node->firstChild();
    while (node != nullptr && node->next() == nullptr) node = node->parent();
    return node != nullptr ? node->next() : nullptr;
  }

  // The name as the tree keeps it: one carved copy per distinct name.
  const char* internName(std::string_view name, int tag) {
    // A known tag's name is carved once and cached by number, but only if it equals the table's
    // spelling. An SVG foreignObject has tag kTagForeignobject with a mixed-case name, so it goes
    // through names_ instead. Other names are carved once and found again by text.
    const bool known = tag != kTagNone && kTagNames[tag] == name;
    if (known && tagNames_[static_cast<std::size_t>(tag)] != nullptr) {
      return tagNames_[static_cast<std::size_t>(tag)];
    }
    if (known) {
      return tagNames_[static_cast<std::size_t>(tag)] = TreeArena_CopyName(
                 tree_, kTreeNoPrefix, name.data(), static_cast<int>(name.size()));
    }
    const auto found = names_.find(name);
    if (found != names_.end()) return found->second;
    const char* copy =
        TreeArena_CopyName(tree_, kTreeNoPrefix, name.data(), static_cast<int>(name.size()));
    names_.emplace(std::string_view(copy, name.size()), copy);
    return copy;
  }

  // A null parent means the appropriate place for the current node; the document or the root
  // element is passed where a comment belongs outside the body.
  void insertComment(TreeNode* parent) {
    const Token& t = *token_;
    TreeNode* node =
        Tree_NewNode(tree_, kTreeComment, nullptr, t.data.data(), static_cast<int>(t.data.size()));
    TreeNode* before = nullptr;
    if (parent == nullptr) insertionPlace(current(), &parent, &before);
    Tree_Insert(parent, node, before);
  }

  // ---- scopes ----
  bool isScopeBoundary(const TreeNode* n, Scope scope) const {
    // Table scope stops only at html, table and template. List item scope adds ol and ul, and
    // button scope adds button. Every scope but table scope also stops at the MathML and SVG
    // integration points tested below.
    if (n->space == kTreeHtml) {
      switch (n->local) {
        case kTagHtml:
        case kTagTable:
        case kTagTemplate:
          return true;
        case kTagApplet:
        case kTagCaption:
        case kTagTd:
        case kTagTh:
        case kTagMarquee:
        case kTagObject:
          return scope != kScopeTable;
        case kTagOl:
        case kTagUl:
          return scope == kScopeListItem;
        case kTagButton:
          return scope == kScopeButton;
        default:
          return false;
      }
    }
    if (scope == kScopeTable) return false;
    return isMathTextPoint(n) || isMath(n, kTagAnnotationXml) || isSvg(n, kTagForeignobject) ||
           isSvg(n, kTagDesc) || isSvg(n, kTagTitle);
  }
  // The counter answers at once when no HTML element with the tag is open, which keeps repeated
  // stray tags from walking a deep stack.
  bool inScope(int tag, Scope scope = kScopeDefault) const {
    if (openCount_[static_cast<std::size_t>(tag)] == 0) return false;
    for (std::size_t i = stack_.size(); i-- > 0;) {
      const TreeNode* n = stack_[i];
      if (is(n, tag)) return true;
      if (isScopeBoundary(n, scope)) return false;
    }
    return false;
  }
  // Default scope, tested by identity, for form_ and for the adoption agency's formatting element.
  bool nodeInScope(const TreeNode* node) const {
    for (std::size_t i = stack_.size(); i-- > 0;) {
      const TreeNode* n = stack_[i];
      if (n == node) return true;
      if (isScopeBoundary(n, kScopeDefault)) return false;
    }
    return false;
  }
  bool headingInScope() const {
    for (std::size_t i = stack_.size(); i-- > 0;) {
      const TreeNode* n = stack_[i];
      if (n->space == kTreeHtml && isHeading(n->local)) return true;
      if (isScopeBoundary(n, kScopeDefault)) return false;
    }
    return false;
  }
  bool templateOpen() const { return openCount_[kTagTemplate] > 0; }

  // `thorough` adds the table parts, for closing a template.
  static bool impliedEnd(const TreeNode* n, bool thorough) {
    if (n->space != kTreeHtml) return false;
    switch (n->local) {
      case kTagDd:
      case kTagDt:
      case kTagLi:
      case kTagOptgroup:
      case kTagOption:
      case kTagP:
      case kTagRb:
      case kTagRp:
      case kTagRt:
      case kTagRtc:
        return true;
      case kTagCaption:
      case kTagColgroup:
      case kTagTbody:
      case kTagTd:
      case kTagTfoot:
      case kTagTh:
      case kTagThead:
      case kTagTr:
        return thorough;
      default:
        return false;
    }
  }
  // `except` names a tag to stop at. kTagNone or -1 excludes nothing, since no element with either
  // number has an implied end.
  void generateImpliedEnd(int except = kTagNone) {
    while (!stack_.empty() && impliedEnd(stack_.back(), false) && !is(stack_.back(), except)) pop();
  }
  void generateAllImpliedEnd() {
    while (!stack_.empty() && impliedEnd(stack_.back(), true)) pop();
  }
  void closeP() {
    generateImpliedEnd(kTagP);
    popUntil(kTagP);
  }
  void closePInButtonScope() {
    if (inScope(kTagP, kScopeButton)) closeP();
  }

  // ---- active formatting elements ----
  void clearFormattingToMarker() {
    // Drops entries down to and including the last marker, or all of them when there is none,
    // keeping entryCounts_ in step.
    while (!formatting_.empty()) {
      TreeNode* entry = formatting_.back();
      formatting_.pop_back();
      if (entry == nullptr) return;
      countEntry(entry, -1);
    }
  }
  // Entries of the list by a hash of tag and attributes: the Noah's Ark scan runs only where
  // three alike may be in the list, so a long list of different elements costs no scan.
  static std::uint64_t entryKey(const TreeNode* n) {
    // Equal tag, namespace and attributes give equal keys, so the count under a key bounds how
    // many alike entries the list holds. Unlike entries may share a key, which only costs a scan.
    // For <b class=x> the key is b's number and namespace plus the hash of "class=x" times the
    // constant.
    std::uint64_t key = (static_cast<std::uint64_t>(n->local) << 8) | n->space;
    for (int i = 0; i < n->attributeCount(); ++i) {
      const TreeAttribute& a = n->attributes()[i];
      std::uint64_t h = 1469598103934665603ull;
      for (const char* c = a.name(); *c != 0; ++c)
        h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
      h = (h ^ '=') * 1099511628211ull;
      for (int k = 0; k < a.valueLength; ++k) {
        h = (h ^ static_cast<unsigned char>(a.value()[k])) * 1099511628211ull;
      }
      key += h * 0x9E3779B97F4A7C15ull;  // a sum: attribute order does not matter
    }
    return key;
  }
  // Markers (null) are not counted. A key whose count reaches 0 is erased, so the map follows the
  // list.
  void countEntry(const TreeNode* n, int delta) {
    if (n == nullptr) return;
    const auto entry = entryCounts_.find(entryKey(n));
    if (entry == entryCounts_.end()) {
      entryCounts_.emplace(entryKey(n), delta);
    } else if ((entry->second += delta) == 0) {
      entryCounts_.erase(entry);  // the map holds only the entries of the list
    }
  }
  // True when both have the same count and each attribute of `a` is found in `b` with equal
  // prefix, name and value, in any order.
  static bool sameAttributes(const TreeNode* a, const TreeNode* b) {
    if (a->attributeCount() != b->attributeCount()) return false;
    for (int i = 0; i < a->attributeCount(); ++i) {
      const TreeAttribute& x = a->attributes()[i];
      bool found = false;
      for (int j = 0; j < b->attributeCount() && !found; ++j) {
        const TreeAttribute& y = b->attributes()[j];
        found = x.prefix() == y.prefix() && std::strcmp(x.name(), y.name()) == 0 &&
                x.valueLength == y.valueLength &&
                std::memcmp(x.value(), y.value(), static_cast<std::size_t>(x.valueLength)) == 0;
      }
      if (!found) return false;
    }
    return true;
  }
  // At most three alike entries may stand after the last marker. For <b><b><b><b>, the fourth
  // finds its key counted 3, scans back to the marker, finds three b entries and removes the
  // earliest, leaving three.
  void pushFormatting(TreeNode* node) {
    if (!onStack(node)) return;  // inserted past the depth bound: closed at once
    int same = 0;
    std::size_t earliest = 0;
    const std::uint64_t key = entryKey(node);  // hashed once: it reads every attribute
    const auto alike = entryCounts_.find(key);
    // The key counts alike entries across the whole list, so a scan may stop at a marker having
    // found fewer than three and remove nothing.
    const bool scan = alike != entryCounts_.end() && alike->second >= 3;
    for (std::size_t i = scan ? formatting_.size() : 0; i-- > 0;) {
      TreeNode* entry = formatting_[i];
      if (entry == nullptr) break;
      if (entry->local == node->local && entry->space == node->space &&
          sameAttributes(entry, node)) {
        ++same;
        earliest = i;
        if (same == 3) break;
      }
    }
    if (same >= 3) {
      countEntry(formatting_[earliest], -1);
      formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(earliest));
    }
    formatting_.push_back(node);
    ++entryCounts_[key];
  }
  // Searches the whole list, markers included, by identity.
  int formattingIndex(const TreeNode* node) const {
    for (std::size_t i = formatting_.size(); i-- > 0;) {
      if (formatting_[i] == node) return static_cast<int>(i);
    }
    return -1;
  }
  void removeFormatting(const TreeNode* node) {
    const int i = formattingIndex(node);
    if (i >= 0) {
      countEntry(node, -1);
      formatting_.erase(formatting_.begin() + i);
    }
  }
  static bool onStack(const TreeNode* node) { return (node->flags & kOnStack) != 0; }

  // The clone has its original's namespace, tag number and sourceStart, and a content slot if the
  // original had one. It is detached and not on the stack.
  TreeNode* cloneElement(const TreeNode* from) {
    // The clone shares its original's name and attributes: no element's attributes change in
    // place (adding some makes a new array).
    TreeNode* node =
        TreeArena_NewNode(tree_, kTreeElement, from->name(), (from->flags & kTreeContentSlot) != 0);
    node->local = from->local;
    node->space = from->space;
    node->element()->sourceStart = from->sourceStart();
    if (from->attributeCount() > 0) TreeArena_ShareAttributes(node, from->attributes());
    return node;
  }

  // Reopens, in list order, the entries after the last marker or open element. Each is cloned into
  // the place for the current node and pushed, so each clone nests in the one before. With
  // [marker, b, i] and neither open, b is cloned, then i inside it.
  void reconstructFormatting() {
    // With the budget spent, closed formatting elements are no longer reopened.
    if (formatting_.empty() || cloneBudget_ <= 0) return;
    std::size_t i = formatting_.size() - 1;
    if (formatting_[i] == nullptr || onStack(formatting_[i])) return;
    while (i > 0) {
      --i;
      if (formatting_[i] == nullptr || onStack(formatting_[i])) {
        ++i;
        break;
      }
    }
    // One unit of budget per clone; when it runs out, the remaining entries keep their closed
    // originals.
    for (; i < formatting_.size() && cloneBudget_ > 0; ++i, --cloneBudget_) {
      TreeNode* clone = cloneElement(formatting_[i]);
      TreeNode* parent = nullptr;
      TreeNode* before = nullptr;
      insertionPlace(current(), &parent, &before);
      Tree_Insert(parent, clone, before);
      // A clone past the depth bound is inserted but not pushed. Its key equals the original's, so
      // entryCounts_ needs no change when it takes the entry's place.
      if (!atDepthBound()) push(clone);
      formatting_[i] = clone;
    }
  }

  // The adoption agency algorithm; false when the token is to be handled as any other end tag.
  bool adoptionAgency(int tag) {
    // Runs up to eight rounds, each on the last entry with the tag after the last marker. For
    // <b>1<p>2</b>3, round one finds b with furthest block p. p moves out of b into the body, a
    // clone b' takes p's child 2 and goes into p, and b' replaces b on the list and above p on the
    // stack. Round two finds nothing special above b' and pops it, so 3 lands in p.
    TreeNode* node = current();
    // A current node with the tag that is not on the list is simply popped.
    if (node != nullptr && is(node, tag) && formattingIndex(node) < 0) {
      pop();
      return true;
    }
    for (int outer = 0; outer < 8; ++outer) {
      int feIndex = -1;
      for (std::size_t i = formatting_.size(); i-- > 0;) {
        if (formatting_[i] == nullptr) break;
        if (is(formatting_[i], tag)) {
          feIndex = static_cast<int>(i);
          break;
        }
      }
      // No entry: the caller handles the tag as any other end tag.
      if (feIndex < 0) return false;
      TreeNode* fe = formatting_[static_cast<std::size_t>(feIndex)];
      // An entry whose element was already closed is only dropped from the list.
      if (!onStack(fe)) {
        countEntry(fe, -1);
        formatting_.erase(formatting_.begin() + feIndex);
        return true;
      }
      // An entry out of scope leaves the token ignored.
      if (!nodeInScope(fe)) return true;
      std::size_t feStack = stack_.size();
      // The element is known to be on the stack, so this search stops at it.
      while (stack_[--feStack] != fe) {
      }
      // A select opened inside the formatting element keeps it: the end tag is ignored.
      if (openCount_[kTagSelect] > 0) {
        for (std::size_t i = feStack + 1; i < stack_.size(); ++i) {
          if (is(stack_[i], kTagSelect)) return true;
        }
      }
      TreeNode* furthest = nullptr;
      std::size_t furthestIndex = 0;
      for (std::size_t i = feStack + 1; i < stack_.size(); ++i) {
        if (isSpecial(stack_[i])) {
          furthest = stack_[i];
          furthestIndex = i;
          break;
        }
      }
      // With no special element above it, the formatting element and everything above it are
      // popped.
      if (furthest == nullptr) {
        popUntilNode(fe);
        removeFormatting(fe);
        return true;
      }
      // The element below the formatting element on the stack later receives the furthest block.
      TreeNode* commonAncestor = stack_[feStack - 1];
      int bookmark = feIndex;
      TreeNode* lastNode = furthest;
      std::size_t nodeIndex = furthestIndex;
      // Walks down the stack from below the furthest block to the formatting element. Past the
      // third step, entries are dropped from the list. Elements not on the list leave the stack
      // but stay in the tree. Listed ones are replaced on both stack and list by clones that take
      // in lastNode.
      for (int inner = 1;; ++inner) {
        node = stack_[--nodeIndex];
        if (node == fe) break;
        int nodeFormatting = formattingIndex(node);
        if (inner > 3 && nodeFormatting >= 0) {
          countEntry(node, -1);
          formatting_.erase(formatting_.begin() + nodeFormatting);
          // An entry removed before the bookmark shifts the bookmark down by one.
          if (nodeFormatting < bookmark) --bookmark;
          nodeFormatting = -1;
        }
        if (nodeFormatting < 0) {
          // Removed from the stack only; the element stays where it is in the tree.
          stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(nodeIndex));
          closed(node);
          continue;
        }
        TreeNode* clone = cloneElement(node);
        formatting_[static_cast<std::size_t>(nodeFormatting)] = clone;
        closed(node);
        stack_[nodeIndex] = clone;
        clone->flags |= kOnStack;
        countOpen(clone, 1);
        node = clone;
        // The first clone made puts the bookmark just after its entry.
        if (lastNode == furthest) bookmark = nodeFormatting + 1;
        Tree_Remove(lastNode);
        Tree_Insert(node, lastNode, nullptr);
        lastNode = node;
      }
      Tree_Remove(lastNode);
      TreeNode* parent = nullptr;
      TreeNode* before = nullptr;
      // The chain is reinserted at the common ancestor's appropriate place, fostered if needed.
      insertionPlace(commonAncestor, &parent, &before);
      Tree_Insert(parent, lastNode, before);
      TreeNode* clone = cloneElement(fe);
      // The furthest block's children move into the clone of the formatting element, which becomes
      // the furthest block's only child.
      while (furthest->firstChild() != nullptr) {
        TreeNode* child = furthest->firstChild();
        Tree_Remove(child);
        Tree_Insert(clone, child, nullptr);
      }
      Tree_Insert(furthest, clone, nullptr);
      // Inserting the clone at the bookmark moves the formatting element one place on when it lay
      // at or after the bookmark, so the erase index follows.
      const int feNow = formattingIndex(fe);
      formatting_.insert(formatting_.begin() + bookmark, clone);
      formatting_.erase(formatting_.begin() + (feNow < bookmark ? feNow : feNow + 1));
      // The formatting element leaves the stack (closed() sets its sourceEnd), and its clone goes
      // just above the furthest block.
      removeFromStack(fe);
      for (std::size_t i = stack_.size(); i-- > 0;) {
        if (stack_[i] == furthest) {
          stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(i) + 1, clone);
          clone->flags |= kOnStack;
          countOpen(clone, 1);
          break;
        }
      }
    }
    return true;
  }

  // ---- modes ----
  void resetMode() {
    // Walks the stack from the top. The bottom entry is `last`, and td, th and head there do not
    // set their modes. Foreign elements are passed over, and a stack with no deciding element
    // gives in body.
    for (std::size_t i = stack_.size(); i-- > 0;) {
      const TreeNode* n = stack_[i];
      const bool last = i == 0;
      if (n->space != kTreeHtml) {
        if (last) break;
        continue;
      }
      switch (n->local) {
        case kTagTd:
        case kTagTh:
          if (!last) {
            mode_ = kModeInCell;
            return;
          }
          break;
        case kTagTr:
          mode_ = kModeInRow;
          return;
        case kTagTbody:
        case kTagThead:
        case kTagTfoot:
          mode_ = kModeInTableBody;
          return;
        case kTagCaption:
          mode_ = kModeInCaption;
          return;
        case kTagColgroup:
          mode_ = kModeInColumnGroup;
          return;
        case kTagTable:
          mode_ = kModeInTable;
          return;
        case kTagTemplate:
          // A template returns to its own current mode.
          mode_ = templateModes_.empty() ? kModeInBody : templateModes_.back();
          return;
        case kTagHead:
          if (!last) {
            mode_ = kModeInHead;
            return;
          }
          break;
        case kTagBody:
          mode_ = kModeInBody;
          return;
        case kTagFrameset:
          mode_ = kModeInFrameset;
          return;
        case kTagHtml:
          // html gives before head while no head has been made, after head otherwise.
          mode_ = head_ == nullptr ? kModeBeforeHead : kModeAfterHead;
          return;
        default:
          break;
      }
      if (last) break;
    }
    mode_ = kModeInBody;
  }

  // Pops until the current node is html, template or one of the three tags. A caller that needs
  // one tag passes it three times.
  void clearToContext(int a, int b, int c) {
    while (!stack_.empty()) {
      const TreeNode* n = stack_.back();
      if (is(n, kTagHtml) || is(n, kTagTemplate) || is(n, a) || is(n, b) || is(n, c)) return;
      pop();
    }
  }
  void clearToTable() { clearToContext(kTagTable, kTagTable, kTagTable); }
  void clearToTableBody() { clearToContext(kTagTbody, kTagTfoot, kTagThead); }
  void clearToRow() { clearToContext(kTagTr, kTagTr, kTagTr); }

  // The element's name goes to the tokenizer with the state. Text mode pops the element at the
  // next end tag, or at the end of the page, and returns to the saved mode.
  void rawText(int state) {
    insertHtml();
    Tokenizer_SetState(tokenizer_, state, token_->name);
    originalMode_ = mode_;
    mode_ = kModeText;
  }

  bool kind(int k) const { return token_->kind == k; }
  // These compare the token's tag number, so an unknown name (kTagNone) never matches a listed
  // tag.
  bool start(int tag) const { return token_->kind == kTokenStart && tag_ == tag; }
  bool end(int tag) const { return token_->kind == kTokenEnd && tag_ == tag; }
  template <class... Tags>
  bool startOf(Tags... tags) const {
    return token_->kind == kTokenStart && ((tag_ == tags) || ...);
  }
  template <class... Tags>
  bool endOf(Tags... tags) const {
    return token_->kind == kTokenEnd && ((tag_ == tags) || ...);
  }

  // Text tokens are split where white space turns to other text in the modes that care.
  static std::size_t whiteRun(const std::string& s, std::size_t from) {
    // Bytes of white from `from`, or 0 when no white starts there.
    std::size_t i = from;
    while (i < s.size() && isWhite(s[i])) ++i;
    return i - from;
  }

  // Entry point for every token. justInserted_ and tag_ are reset per token, and a pending newline
  // skip applies to the next token only, whatever its kind.
  void receive(Token& t) {
    token_ = &t;
    justInserted_ = nullptr;
    tag_ = t.kind == kTokenStart || t.kind == kTokenEnd ? tagOf(t.name) : kTagNone;
    if (skipNewline_) {
      skipNewline_ = false;
      // Dropping the newline changes the token's data; the verbatim test below compares bytes, so
      // the token is taken from the page only where its bytes still match.
      if (t.kind == kTokenText && !t.data.empty() && t.data[0] == '\n') {
        t.data.erase(0, 1);
        if (t.data.empty()) return;
      }
    }
    verbatim_ = nullptr;
    // A text token is verbatim when its data equals the page bytes at its start: insertText can
    // then refer to the page instead of copying. Decoded references make the bytes differ, and the
    // text is copied.
    if (t.kind == kTokenText) {
      if (t.start >= 0 && static_cast<std::size_t>(length_ - t.start) >= t.data.size() &&
          std::memcmp(source_ + t.start, t.data.data(), t.data.size()) == 0) {
        verbatim_ = t.data.data();
        verbatimSize_ = t.data.size();
        verbatimStart_ = t.start;
      }
      processText(t.data);
    } else if (t.kind == kTokenEof) {
      // The end of the page is handled in a loop rather than by recursion: a rule that closes a
      // template asks for another pass by setting reprocessEnd_.
      do {
        reprocessEnd_ = false;
        dispatch();
      } while (reprocessEnd_);
    } else {
      dispatch();
    }
    const TreeNode* n = current();
    // CDATA sections are tokenized only while the current node is foreign.
    Tokenizer_AllowCdata(tokenizer_, n != nullptr && n->space != kTreeHtml);
  }

  // Decides whether the token follows the foreign rules: only with a foreign current node, and
  // never for the end of the page. A MathML text point hands text, and start tags other than
  // mglyph and malignmark, to the modes. An svg start in annotation-xml, and start tags and text
  // at HTML integration points, go there too.
  bool foreignTarget() const {
    if (stack_.empty()) return false;
    const TreeNode* n = stack_.back();
    if (n->space == kTreeHtml) return false;
    const Token& t = *token_;
    if (t.kind == kTokenEof) return false;
    if (isMathTextPoint(n)) {
      if (t.kind == kTokenText) return false;
      if (t.kind == kTokenStart && tag_ != kTagMglyph && tag_ != kTagMalignmark) return false;
    }
    if (isMath(n, kTagAnnotationXml) && t.kind == kTokenStart && tag_ == kTagSvg) return false;
    if (isHtmlPoint(n) && (t.kind == kTokenStart || t.kind == kTokenText)) return false;
    return true;
  }

  void dispatch() {
    if (foreignTarget()) {
      foreign();
    } else {
      inMode(mode_);
    }
  }

  // Characters, in pieces the current mode handles as one.
  void processText(std::string& text) {
    // Body-like modes take the rest of the token at once, and table text collects it. In other
    // modes the text is cut into white runs and runs without white, each sent through textInMode.
    // foreignTarget is asked again before each piece, since a piece may open or close elements. In
    // before head, "  hi" drops the two blanks, then "hi" implies head and body and goes to
    // bodyText.
    std::size_t at = 0;
    while (at < text.size()) {
      if (foreignTarget()) {
        foreignText(text.data() + at, text.size() - at);
        return;
      }
      const std::size_t white = whiteRun(text, at);
      switch (mode_) {
        case kModeInBody:
        case kModeInCaption:
        case kModeInCell:
        case kModeInTemplate:
        case kModeText:
          bodyText(text.data() + at, text.size() - at);
          return;
        case kModeInTableText:
          tableText(text.data() + at, text.size() - at);
          return;
        default:
          break;
      }
      // One white run, or the text up to the next white character, through the mode.
      std::size_t n = white;
      // A run without white ends at the next white byte or at the token's end.
      if (n == 0) {
        while (at + n < text.size() && !isWhite(text[at + n])) ++n;
      }
      textInMode(text.data() + at, n, white > 0);
      at += n;
    }
  }

  // In text mode the text goes in as it is, NUL included. Elsewhere NUL bytes are dropped: the
  // runs between them are inserted one by one, each after reconstructing formatting, and any
  // non-white byte clears framesetOk_. For "a\0b" the runs are a and b; a NUL at the end leaves a
  // final empty run, which inserts nothing.
  void bodyText(const char* text, std::size_t length) {
    if (mode_ == kModeText) {
      insertText(text, length);
      return;
    }
    // NUL is dropped in body text.
    for (std::size_t from = 0; from <= length;) {
      const auto* nul = static_cast<const char*>(std::memchr(text + from, '\0', length - from));
      const std::size_t i = nul != nullptr ? static_cast<std::size_t>(nul - text) : length;
      if (i > from) {
        reconstructFormatting();
        insertText(text + from, i - from);
        for (std::size_t k = from; k < i && framesetOk_; ++k) {
          if (!isWhite(text[k])) framesetOk_ = false;
        }
      }
      from = i + 1;
    }
  }

  // Pending table text, NUL dropped; it is flushed when a token that is not text arrives.
  void tableText(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      if (text[i] != '\0') tableText_.push_back(text[i]);
    }
  }

  // NUL becomes the three bytes of U+FFFD. The text is always rebuilt here, so foreign text never
  // refers to the page and lives in the pool.
  void foreignText(const char* text, std::size_t length) {
    std::string fixed;
    for (std::size_t i = 0; i < length; ++i) {
      if (text[i] == '\0') {
        fixed.append("\xEF\xBF\xBD");
      } else {
        fixed.push_back(text[i]);
        if (!isWhite(text[i])) framesetOk_ = false;
      }
    }
    insertText(fixed.data(), fixed.size());
  }

  // Text that is all white (`white`) or has no white character, in a mode that tells them apart.
  void textInMode(const char* text, std::size_t length, bool white) {
    // Handles one piece that is all white or has no white. White before the root is dropped, while
    // white in head modes, column groups and framesets is inserted. Other text implies the missing
    // html, head and body in turn, through the fall-through, and ends in bodyText.
    switch (mode_) {
      case kModeInitial:
        // Text before any doctype puts the page in quirks mode.
        if (white) return;
        tree_->quirks = 2;
        mode_ = kModeBeforeHtml;
        break;
      default:
        break;
    }
    switch (mode_) {
      case kModeBeforeHtml:
        if (white) return;
        insertHtmlRoot();
        mode_ = kModeBeforeHead;
        [[fallthrough]];
      case kModeBeforeHead:
        if (white) return;
        head_ = insertImplied(kTagHead);
        mode_ = kModeInHead;
        [[fallthrough]];
      case kModeInHead:
        if (white) {
          insertText(text, length);
          return;
        }
        pop();
        mode_ = kModeAfterHead;
        [[fallthrough]];
      case kModeAfterHead:
        if (white) {
          insertText(text, length);
          return;
        }
        insertImplied(kTagBody);
        mode_ = kModeInBody;
        bodyText(text, length);
        return;
      case kModeInHeadNoscript:
        if (white) {
          insertText(text, length);
          return;
        }
        pop();
        mode_ = kModeInHead;
        textInMode(text, length, white);
        return;
      case kModeInTable:
      case kModeInTableBody:
      case kModeInRow:
        // With a table part as current node, text starts table text and is collected whole;
        // otherwise it is foster-parented through the body rules.
        if (current()->space == kTreeHtml &&
            (currentIs(kTagTable) || currentIs(kTagTbody) || currentIs(kTagTemplate) ||
             currentIs(kTagTfoot) || currentIs(kTagThead) || currentIs(kTagTr))) {
          tableText_.clear();
          originalMode_ = mode_;
          mode_ = kModeInTableText;
          tableText(text, length);
          return;
        }
        fosterParenting_ = true;
        bodyText(text, length);
        fosterParenting_ = false;
        return;
      case kModeInColumnGroup:
        if (white) {
          insertText(text, length);
          return;
        }
        // Non-white text with a current node other than colgroup (a template) is dropped.
        if (!currentIs(kTagColgroup)) return;
        pop();
        mode_ = kModeInTable;
        textInMode(text, length, white);
        return;
      case kModeAfterBody:
      case kModeAfterAfterBody:
        if (white) {
          // White after the body goes through the body rules but keeps the after-body mode; other
          // text returns to in body.
          const Mode saved = mode_;
          mode_ = kModeInBody;
          bodyText(text, length);
          if (mode_ == kModeInBody) mode_ = saved;
          return;
        }
        mode_ = kModeInBody;
        bodyText(text, length);
        return;
      case kModeInFrameset:
      case kModeAfterFrameset:
        if (white) insertText(text, length);
        return;
      case kModeAfterAfterFrameset:
        if (white) {
          bodyText(text, length);
        }
        return;
      default:
        bodyText(text, length);
        return;
    }
  }

  // Any non-white byte foster-parents the whole pending text through the body rules, so the "x"
  // collected in <table>x ends up before the table; all-white text goes into the table. The buffer
  // is swapped out first, so nothing the flush triggers can append to the text being flushed.
  void flushTableText() {
    bool nonWhite = false;
    for (char c : tableText_) {
      if (!isWhite(c)) {
        nonWhite = true;
        break;
      }
    }
    std::string text;
    text.swap(tableText_);
    mode_ = originalMode_;
    if (nonWhite) {
      fosterParenting_ = true;
      bodyText(text.data(), text.size());
      fosterParenting_ = false;
    } else {
      insertText(text.data(), text.size());
    }
  }

  // The root takes the token's attributes only when the token is an html start tag. Otherwise the
  // root is implied, with no attributes and sourceStart -1.
  void insertHtmlRoot() {
    TreeNode* html =
        newElement("html", kTagHtml, kTreeHtml, *token_,
                   token_->kind == kTokenStart && tag_ == kTagHtml ? token_->attributeCount : 0);
    if (!(token_->kind == kTokenStart && tag_ == kTagHtml)) html->element()->sourceStart = -1;
    Tree_Insert(document_, html, nullptr);
    push(html);
  }

  // Adds the doctype to the document and may set tree_->quirks. It becomes 2 for the forced-quirks
  // flag, a name other than html, the listed identifiers or prefixes, or a 4.01 frameset or
  // transitional identifier without a system identifier. It becomes 1 for XHTML 1.0 frameset or
  // transitional, or for those 4.01 ones with a system identifier. Missing identifiers compare as
  // empty.
  void doctype() {
    const Token& t = *token_;
    TreeNode* node =
        Tree_NewNode(tree_, kTreeDoctype, t.name.c_str(), t.hasPublic ? t.data.c_str() : nullptr,
                     t.hasPublic ? static_cast<int>(t.data.size()) : 0);
    if (t.hasSystem) {
      Tree_SetSystemId(tree_, node, t.systemId.data(), static_cast<int>(t.systemId.size()));
    }
    Tree_Insert(document_, node, nullptr);
    const std::string_view pub = t.hasPublic ? std::string_view(t.data) : std::string_view();
    const std::string_view sys = t.hasSystem ? std::string_view(t.systemId) : std::string_view();
    bool quirks = t.forceQuirks || t.name != "html" ||
                  equalFolded(pub, "-//w3o//dtd w3 html strict 3.0//en//") ||
                  equalFolded(pub, "-/w3c/dtd html 4.0 transitional/en") ||
                  equalFolded(pub, "html") ||
                  equalFolded(sys, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd");
    for (std::string_view prefix : kQuirksPrefixes) {
      if (startsFolded(pub, prefix)) quirks = true;
    }
    const bool html401 = startsFolded(pub, "-//W3C//DTD HTML 4.01 Frameset//") ||
                         startsFolded(pub, "-//W3C//DTD HTML 4.01 Transitional//");
    // A 4.01 frameset or transitional identifier means quirks without a system identifier and
    // limited quirks with one.
    if (!t.hasSystem && html401) quirks = true;
    if (quirks) {
      tree_->quirks = 2;
    } else if (startsFolded(pub, "-//W3C//DTD XHTML 1.0 Frameset//") ||
               startsFolded(pub, "-//W3C//DTD XHTML 1.0 Transitional//") ||
               (t.hasSystem && html401)) {
      tree_->quirks = 1;
    }
  }

  // Applies the rules of `mode` to the token. A rule that hands the token on either sets mode_ and
  // calls itself again, or calls another mode's rules without changing mode_.
  void inMode(Mode mode) {
    switch (mode) {
      case kModeInitial:
        if (kind(kTokenComment)) return insertComment(document_);
        if (kind(kTokenDoctype)) {
          doctype();
          mode_ = kModeBeforeHtml;
          return;
        }
        tree_->quirks = 2;
        mode_ = kModeBeforeHtml;
        return inMode(mode_);
      case kModeBeforeHtml:
        if (kind(kTokenDoctype)) return;
        if (kind(kTokenComment)) return insertComment(document_);
        if (start(kTagHtml)) {
          insertHtmlRoot();
          justInserted_ = stack_.back();
          mode_ = kModeBeforeHead;
          return;
        }
        // End tags other than head, body, html and br are ignored before the root exists.
        if (kind(kTokenEnd) && !endOf(kTagHead, kTagBody, kTagHtml, kTagBr)) return;
        insertHtmlRoot();
        mode_ = kModeBeforeHead;
        return inMode(mode_);
      case kModeBeforeHead:
        if (kind(kTokenComment)) return insertComment(nullptr);
        if (kind(kTokenDoctype)) return;
        // An html start tag here only adds missing attributes to the root, through the body rules.
        if (start(kTagHtml)) return inMode(kModeInBody);
        if (start(kTagHead)) {
          head_ = insertHtml();
          mode_ = kModeInHead;
          return;
        }
        if (kind(kTokenEnd) && !endOf(kTagHead, kTagBody, kTagHtml, kTagBr)) return;
        // Anything else implies a head with no attributes and is reprocessed in it.
        head_ = insertImplied(kTagHead);
        mode_ = kModeInHead;
        return inMode(mode_);
      case kModeInHead:
        return inHead();
      case kModeInHeadNoscript:
        if (kind(kTokenDoctype)) return;
        if (start(kTagHtml)) return inMode(kModeInBody);
        if (end(kTagNoscript)) {
          pop();
          mode_ = kModeInHead;
          return;
        }
        if (kind(kTokenComment) ||
            startOf(kTagBasefont, kTagBgsound, kTagLink, kTagMeta, kTagNoframes, kTagStyle)) {
          return inHead();
        }
        // head and noscript start tags, and end tags other than br, are ignored; anything else
        // closes the noscript and is reprocessed in head.
        if (startOf(kTagHead, kTagNoscript) || (kind(kTokenEnd) && !end(kTagBr))) return;
        pop();
        mode_ = kModeInHead;
        return inMode(mode_);
      case kModeAfterHead:
        if (kind(kTokenComment)) return insertComment(nullptr);
        if (kind(kTokenDoctype)) return;
        if (start(kTagHtml)) return inMode(kModeInBody);
        if (start(kTagBody)) {
          insertHtml();
          framesetOk_ = false;
          mode_ = kModeInBody;
          return;
        }
        if (start(kTagFrameset)) {
          insertHtml();
          mode_ = kModeInFrameset;
          return;
        }
        if (startOf(kTagBase, kTagBasefont, kTagBgsound, kTagLink, kTagMeta, kTagNoframes,
                    kTagScript, kTagStyle, kTagTemplate, kTagTitle)) {
          // The head is pushed back so that what the head rules insert goes into it. It is then
          // removed quietly, since closed() would overwrite the head's sourceEnd with this token's
          // offset.
          push(head_);
          inHead();
          removeFromStackQuiet(head_);
          return;
        }
        if (end(kTagTemplate)) return inHead();
        if (start(kTagHead) || (kind(kTokenEnd) && !endOf(kTagBody, kTagHtml, kTagBr))) return;
        // Other tokens imply a body and are reprocessed in it.
        insertImplied(kTagBody);
        mode_ = kModeInBody;
        return inMode(mode_);
      case kModeInBody:
        return inBody();
      case kModeText:
        // At the end of the page the raw text element is closed, and the end is handled again in
        // the saved mode.
        if (kind(kTokenEof)) {
          pop();
          mode_ = originalMode_;
          return inMode(mode_);
        }
        // Any end tag in text mode closes the raw text element.
        if (kind(kTokenEnd)) {
          pop();
          mode_ = originalMode_;
        }
        return;
      case kModeInTable:
        return inTable();
      case kModeInTableText:
        // Any token other than text ends table text: the collected text is flushed and the token
        // reprocessed in the restored mode.
        flushTableText();
        return inMode(mode_);
      case kModeInCaption:
        if (end(kTagCaption) ||
            startOf(kTagCaption, kTagCol, kTagColgroup, kTagTbody, kTagTd, kTagTfoot, kTagTh,
                    kTagThead, kTagTr) ||
            end(kTagTable)) {
          // Without a caption in table scope the token is ignored.
          if (!inScope(kTagCaption, kScopeTable)) return;
          generateImpliedEnd();
          popUntil(kTagCaption);
          clearFormattingToMarker();
          mode_ = kModeInTable;
          // Only the caption's own end tag stops here; the other tokens are reprocessed in the
          // table.
          if (!end(kTagCaption)) inMode(mode_);
          return;
        }
        if (endOf(kTagBody, kTagCol, kTagColgroup, kTagHtml, kTagTbody, kTagTd, kTagTfoot, kTagTh,
                  kTagThead, kTagTr)) {
          return;
        }
        return inBody();
      case kModeInColumnGroup:
        if (kind(kTokenComment)) return insertComment(nullptr);
        if (kind(kTokenDoctype)) return;
        if (start(kTagHtml)) return inBody();
        if (start(kTagCol)) return insertVoid();
        if (end(kTagColgroup)) {
          if (currentIs(kTagColgroup)) {
            pop();
            mode_ = kModeInTable;
          }
          return;
        }
        if (end(kTagCol)) return;
        if (start(kTagTemplate) || end(kTagTemplate)) return inHead();
        if (kind(kTokenEof)) return inBody();
        // Other tokens close the colgroup and are reprocessed in the table; with a template
        // current, they are dropped.
        if (!currentIs(kTagColgroup)) return;
        pop();
        mode_ = kModeInTable;
        return inMode(mode_);
      case kModeInTableBody:
        if (start(kTagTr)) {
          clearToTableBody();
          insertHtml();
          mode_ = kModeInRow;
          return;
        }
        // A cell with no row implies a tr and is reprocessed in the row mode.
        if (startOf(kTagTh, kTagTd)) {
          clearToTableBody();
          insertImplied(kTagTr);
          mode_ = kModeInRow;
          return inMode(mode_);
        }
        if (endOf(kTagTbody, kTagTfoot, kTagThead)) {
          // A section end tag with no such section in table scope is ignored.
          if (!inScope(tag_, kScopeTable)) return;
          clearToTableBody();
          pop();
          mode_ = kModeInTable;
          return;
        }
        if (startOf(kTagCaption, kTagCol, kTagColgroup, kTagTbody, kTagTfoot, kTagThead) ||
            end(kTagTable)) {
          // A new section, caption or column, or the table's end, first closes the open section;
          // with none in scope the token is ignored.
          if (!inScope(kTagTbody, kScopeTable) && !inScope(kTagThead, kScopeTable) &&
              !inScope(kTagTfoot, kScopeTable)) {
            return;
          }
          clearToTableBody();
          pop();
          mode_ = kModeInTable;
          return inMode(mode_);
        }
        if (endOf(kTagBody, kTagCaption, kTagCol, kTagColgroup, kTagHtml, kTagTd, kTagTh, kTagTr))
          return;
        return inTable();
      case kModeInRow:
        if (startOf(kTagTh, kTagTd)) {
          clearToRow();
          insertHtml();
          mode_ = kModeInCell;
          // The cell's marker keeps formatting elements opened outside the table from being
          // reopened inside it.
          formatting_.push_back(nullptr);
          return;
        }
        if (end(kTagTr)) {
          if (!inScope(kTagTr, kScopeTable)) return;
          clearToRow();
          pop();
          mode_ = kModeInTableBody;
          return;
        }
        if (startOf(kTagCaption, kTagCol, kTagColgroup, kTagTbody, kTagTfoot, kTagThead, kTagTr) ||
            end(kTagTable)) {
          if (!inScope(kTagTr, kScopeTable)) return;
          clearToRow();
          pop();
          mode_ = kModeInTableBody;
          return inMode(mode_);
        }
        if (endOf(kTagTbody, kTagTfoot, kTagThead)) {
          // A section end tag closes the row only when both the section and a row are in table
          // scope.
          if (!inScope(tag_, kScopeTable) || !inScope(kTagTr, kScopeTable)) return;
          clearToRow();
          pop();
          mode_ = kModeInTableBody;
          return inMode(mode_);
        }
        if (endOf(kTagBody, kTagCaption, kTagCol, kTagColgroup, kTagHtml, kTagTd, kTagTh)) return;
        return inTable();
      case kModeInCell:
        if (endOf(kTagTd, kTagTh)) {
          if (!inScope(tag_, kScopeTable)) return;
          generateImpliedEnd();
          popUntil(tag_);
          clearFormattingToMarker();
          mode_ = kModeInRow;
          return;
        }
        if (startOf(kTagCaption, kTagCol, kTagColgroup, kTagTbody, kTagTd, kTagTfoot, kTagTh,
                    kTagThead, kTagTr)) {
          // A new table part closes the open cell, then is reprocessed in the row.
          if (!inScope(kTagTd, kScopeTable) && !inScope(kTagTh, kScopeTable)) return;
          closeCell();
          return inMode(mode_);
        }
        if (endOf(kTagBody, kTagCaption, kTagCol, kTagColgroup, kTagHtml)) return;
        if (endOf(kTagTable, kTagTbody, kTagTfoot, kTagThead, kTagTr)) {
          if (!inScope(tag_, kScopeTable)) return;
          closeCell();
          return inMode(mode_);
        }
        return inBody();
      case kModeInTemplate:
        if (kind(kTokenComment) || kind(kTokenDoctype)) return inBody();
        if (startOf(kTagBase, kTagBasefont, kTagBgsound, kTagLink, kTagMeta, kTagNoframes,
                    kTagScript, kTagStyle, kTagTemplate, kTagTitle) ||
            end(kTagTemplate)) {
          return inHead();
        }
        // A start tag in a template picks the mode its kind of content needs, replaces the
        // template's mode with it and is reprocessed there.
        if (startOf(kTagCaption, kTagColgroup, kTagTbody, kTagTfoot, kTagThead))
          return switchTemplate(kModeInTable);
        if (start(kTagCol)) return switchTemplate(kModeInColumnGroup);
        if (start(kTagTr)) return switchTemplate(kModeInTableBody);
        if (startOf(kTagTd, kTagTh)) return switchTemplate(kModeInRow);
        // Any other start tag makes the template hold flow content.
        if (kind(kTokenStart)) return switchTemplate(kModeInBody);
        if (kind(kTokenEnd)) return;
        // At the end of the page with a template open, everything through it is closed and the end
        // handled again by receive()'s loop, once per open template.
        if (!templateOpen()) return;
        popUntil(kTagTemplate);
        clearFormattingToMarker();
        templateModes_.pop_back();
        resetMode();
        reprocessEnd_ = true;  // by receive()'s loop: nested templates cost no stack
        return;
      case kModeAfterBody:
        // Comments after the body go into the root element.
        if (kind(kTokenComment)) return insertComment(stack_[0]);
        if (kind(kTokenDoctype)) return;
        if (start(kTagHtml)) return inBody();
        // </html> after the body moves to after after body; other tokens return to the body rules.
        if (end(kTagHtml)) {
          mode_ = kModeAfterAfterBody;
          return;
        }
        if (kind(kTokenEof)) return;
        mode_ = kModeInBody;
        return inMode(mode_);
      case kModeInFrameset:
        if (kind(kTokenComment)) return insertComment(nullptr);
        if (kind(kTokenDoctype)) return;
        if (start(kTagHtml)) return inBody();
        if (start(kTagFrameset)) {
          insertHtml();
          return;
        }
        if (end(kTagFrameset)) {
          // The root is never popped, and once the outermost frameset closes, the mode moves on.
          if (currentIs(kTagHtml)) return;
          pop();
          if (!currentIs(kTagFrameset)) mode_ = kModeAfterFrameset;
          return;
        }
        if (start(kTagFrame)) return insertVoid();
        if (start(kTagNoframes)) return inHead();
        return;
      case kModeAfterFrameset:
        if (kind(kTokenComment)) return insertComment(nullptr);
        if (kind(kTokenDoctype)) return;
        if (start(kTagHtml)) return inBody();
        if (end(kTagHtml)) {
          mode_ = kModeAfterAfterFrameset;
          return;
        }
        if (start(kTagNoframes)) return inHead();
        return;
      case kModeAfterAfterBody:
        if (kind(kTokenComment)) return insertComment(document_);
        if (kind(kTokenDoctype) || start(kTagHtml)) return inBody();
        if (kind(kTokenEof)) return;
        mode_ = kModeInBody;
        return inMode(mode_);
      case kModeAfterAfterFrameset:
        if (kind(kTokenComment)) return insertComment(document_);
        if (kind(kTokenDoctype) || start(kTagHtml)) return inBody();
        if (start(kTagNoframes)) return inHead();
        return;
    }
  }

  // Like removeFromStack, but without closed(): sourceEnd and the token are not touched.
  void removeFromStackQuiet(TreeNode* node) {
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i] == node) {
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
        node->flags = static_cast<std::uint8_t>(node->flags & ~kOnStack);
        countOpen(node, -1);
        return;
      }
    }
  }

  // The template's entry in templateModes_ is replaced, so a later resetMode at this template
  // returns to the new mode.
  void switchTemplate(Mode mode) {
    templateModes_.pop_back();
    templateModes_.push_back(mode);
    mode_ = mode;
    inMode(mode_);
  }

  // Pops through the nearest td or th and returns to the row; callers then reprocess the token.
  void closeCell() {
    generateImpliedEnd();
    while (!stack_.empty()) {
      const bool done = is(stack_.back(), kTagTd) || is(stack_.back(), kTagTh);
      pop();
      if (done) break;
    }
    clearFormattingToMarker();
    mode_ = kModeInRow;
  }

  void inHead() {
    if (kind(kTokenComment)) return insertComment(nullptr);
    if (kind(kTokenDoctype)) return;
    // An html start tag in head adds attributes to the root, as in body.
    if (start(kTagHtml)) return inBody();
    if (startOf(kTagBase, kTagBasefont, kTagBgsound, kTagLink, kTagMeta)) return insertVoid();
    if (start(kTagTitle)) return rawText(kStateRcdata);
    if (startOf(kTagNoframes, kTagStyle)) return rawText(kStateRawtext);
    if (start(kTagNoscript)) {
      insertHtml();
      mode_ = kModeInHeadNoscript;
      return;
    }
    if (start(kTagScript)) return rawText(kStateScriptData);
    if (end(kTagHead)) {
      pop();
      mode_ = kModeAfterHead;
      return;
    }
    // A template opens with a marker on the formatting list and its own entry in templateModes_,
    // both removed at its end tag.
    if (start(kTagTemplate)) {
      insertHtml();
      formatting_.push_back(nullptr);
      framesetOk_ = false;
      mode_ = kModeInTemplate;
      templateModes_.push_back(kModeInTemplate);
      return;
    }
    if (end(kTagTemplate)) {
      // A template end tag with none open is ignored; otherwise everything through the template
      // closes, table parts included.
      if (!templateOpen()) return;
      generateAllImpliedEnd();
      popUntil(kTagTemplate);
      clearFormattingToMarker();
      templateModes_.pop_back();
      resetMode();
      return;
    }
    // Other tokens close the head and are reprocessed after it.
    if (start(kTagHead) || (kind(kTokenEnd) && !endOf(kTagBody, kTagHtml, kTagBr))) return;
    pop();
    mode_ = kModeAfterHead;
    inMode(mode_);
  }

  void inTable() {
    if (kind(kTokenComment)) return insertComment(nullptr);
    if (kind(kTokenDoctype)) return;
    if (start(kTagCaption)) {
      clearToTable();
      formatting_.push_back(nullptr);
      insertHtml();
      mode_ = kModeInCaption;
      return;
    }
    if (start(kTagColgroup)) {
      clearToTable();
      insertHtml();
      mode_ = kModeInColumnGroup;
      return;
    }
    if (start(kTagCol)) {
      clearToTable();
      insertImplied(kTagColgroup);
      mode_ = kModeInColumnGroup;
      return inMode(mode_);
    }
    if (startOf(kTagTbody, kTagTfoot, kTagThead)) {
      clearToTable();
      insertHtml();
      mode_ = kModeInTableBody;
      return;
    }
    if (startOf(kTagTd, kTagTh, kTagTr)) {
      clearToTable();
      insertImplied(kTagTbody);
      mode_ = kModeInTableBody;
      return inMode(mode_);
    }
    // A table start tag inside a table closes the open one and is reprocessed, so it opens a
    // sibling table.
    if (start(kTagTable)) {
      if (!inScope(kTagTable, kScopeTable)) return;
      popUntil(kTagTable);
      resetMode();
      return inMode(mode_);
    }
    if (end(kTagTable)) {
      // A table end tag pops through the table and picks the mode from what is left open.
      if (!inScope(kTagTable, kScopeTable)) return;
      popUntil(kTagTable);
      resetMode();
      return;
    }
    if (endOf(kTagBody, kTagCaption, kTagCol, kTagColgroup, kTagHtml, kTagTbody, kTagTd, kTagTfoot,
              kTagTh, kTagThead, kTagTr)) {
      return;
    }
    // style, script and template follow the head rules even inside a table.
    if (startOf(kTagStyle, kTagScript, kTagTemplate) || end(kTagTemplate)) return inHead();
    // A hidden input goes into the table itself instead of being fostered.
    if (start(kTagInput)) {
      int length = 0;
      const char* type = findTokenAttribute("type", &length);
      if (type != nullptr &&
          equalFolded(std::string_view(type, static_cast<std::size_t>(length)), "hidden")) {
        insertVoid();
        return;
      }
    }
    // A form in a table is made only with no template and no other form open, and is closed at
    // once; form_ stays set.
    if (start(kTagForm)) {
      if (templateOpen() || form_ != nullptr) return;
      form_ = insertHtml();
      if (current() == form_) pop();
      return;
    }
    if (kind(kTokenEof)) return inBody();
    // Everything else goes through the body rules with foster parenting on.
    fosterParenting_ = true;
    inBody();
    fosterParenting_ = false;
  }

  // Exact name match against the token's attributes; the returned pointer lives as long as the
  // token.
  const char* findTokenAttribute(const char* name, int* length) const {
    for (int i = 0; i < token_->attributeCount; ++i) {
      const TokenAttribute& a = token_->attributes[static_cast<std::size_t>(i)];
      if (a.name == name) {
        *length = static_cast<int>(a.value.size());
        return a.value.c_str();
      }
    }
    *length = 0;
    return nullptr;
  }

  // Builds a new array: the element's attributes, then the token's attributes whose names are not
  // yet present. The old array is not changed, since clones may share it.
  void addMissingAttributes(TreeNode* element) {
    std::vector<TreeAttributeText> merged;
    for (int i = 0; i < element->attributeCount(); ++i) {
      const TreeAttribute& a = element->attributes()[i];
      merged.push_back({a.prefix(), a.name(), a.value(), a.valueLength});
    }
    for (int i = 0; i < token_->attributeCount; ++i) {
      const TokenAttribute& a = token_->attributes[static_cast<std::size_t>(i)];
      bool present = false;
      for (const TreeAttributeText& m : merged) {
        // Only existing unprefixed names count as present.
        if (m.prefix == nullptr && a.name == m.name) present = true;
      }
      if (!present) {
        merged.push_back(
            {nullptr, a.name.c_str(), a.value.c_str(), static_cast<int>(a.value.size())});
      }
    }
    // Nothing is made when the token adds nothing.
    if (static_cast<int>(merged.size()) != element->attributeCount()) {
      Tree_SetAttributes(tree_, element, merged.data(), static_cast<int>(merged.size()));
    }
  }

  // Walks down the stack to the nearest HTML element with the token's name, closes implied ends
  // other than that tag and pops through it. A special element met first leaves the token ignored.
  // The counters skip the walk when no element of that name can be open, as for a stray </foo>.
  void anyOtherEnd() {
    const std::string& name = token_->name;
    if (tag_ != kTagNone ? openCount_[tag_] == 0 : openOther_[nameHash(name.c_str())] == 0) return;
    for (std::size_t i = stack_.size(); i-- > 0;) {
      TreeNode* node = stack_[i];
      if (node->space == kTreeHtml && name == node->name()) {
        // For a name without a tag number the exception is -1, which matches no element.
        generateImpliedEnd(tag_ == kTagNone ? -1 : tag_);
        while (!stack_.empty()) {
          TreeNode* top = stack_.back();
          pop();
          if (top == node) break;
        }
        return;
      }
      if (isSpecial(node)) return;
    }
  }

  // SVG names take their mixed-case spelling, while the tag number stays the token's. A
  // self-closing foreign tag pops its element at once, unless the element was inserted past the
  // depth bound.
  void insertForeign(int space) {
    const std::string* name = &token_->name;
    std::string adjusted;
    if (space == kTreeSvg) {
      if (const std::string_view* mixed = findFolded(kSvgElementNames, *name)) {
        adjusted.assign(*mixed);
        name = &adjusted;
      }
    }
    insertElement(*name, tag_, space);
    if (token_->selfClosing && current() == justInserted_) pop();
  }

  void inBody() {
    Token& t = *token_;
    switch (t.kind) {
      case kTokenComment:
        return insertComment(nullptr);
      case kTokenDoctype:
        return;
      case kTokenEof:
        // With template modes still open, the template rules handle the end; otherwise run()
        // closes the open elements.
        if (!templateModes_.empty()) return inMode(kModeInTemplate);
        return;
      case kTokenStart:
        return bodyStart();
      case kTokenEnd:
        return bodyEnd();
      default:
        return;
    }
  }

  void bodyStart() {
    Token& t = *token_;
    switch (tag_) {
      case kTagHtml:
        if (templateOpen()) return;
        // A second html start tag adds its new attributes to the root.
        return addMissingAttributes(stack_[0]);
      case kTagBase:
      case kTagBasefont:
      case kTagBgsound:
      case kTagLink:
      case kTagMeta:
      case kTagNoframes:
      case kTagScript:
      case kTagStyle:
      case kTagTemplate:
      case kTagTitle:
        return inHead();
      case kTagBody:
        // A body start tag only adds attributes, and only where the second stack entry is the
        // body.
        if (stack_.size() < 2 || !is(stack_[1], kTagBody) || templateOpen()) return;
        framesetOk_ = false;
        return addMissingAttributes(stack_[1]);
      case kTagFrameset:
        // A frameset replaces the body only while framesetOk_ holds.
        if (stack_.size() < 2 || !is(stack_[1], kTagBody) || !framesetOk_) return;
        // The body leaves the tree with its content, and the stack is popped back to the root.
        Tree_Remove(stack_[1]);
        while (stack_.size() > 1) pop();
        insertHtml();
        mode_ = kModeInFrameset;
        return;
      case kTagAddress:
      case kTagArticle:
      case kTagAside:
      case kTagBlockquote:
      case kTagCenter:
      case kTagDetails:
      case kTagDialog:
      case kTagDir:
      case kTagDiv:
      case kTagDl:
      case kTagFieldset:
      case kTagFigcaption:
      case kTagFigure:
      case kTagFooter:
      case kTagHeader:
      case kTagHgroup:
      case kTagMain:
      case kTagMenu:
      case kTagNav:
      case kTagOl:
      case kTagP:
      case kTagSearch:
      case kTagSection:
      case kTagSummary:
      case kTagUl:
        closePInButtonScope();
        insertHtml();
        return;
      case kTagH1:
      case kTagH2:
      case kTagH3:
      case kTagH4:
      case kTagH5:
      case kTagH6:
        closePInButtonScope();
        // A heading directly inside a heading closes it.
        if (current()->space == kTreeHtml && isHeading(current()->local)) pop();
        insertHtml();
        return;
      case kTagPre:
      case kTagListing:
        closePInButtonScope();
        insertHtml();
        skipNewline_ = true;
        framesetOk_ = false;
        return;
      case kTagForm:
        // Outside templates a second form is ignored while form_ is set; inside a template forms
        // may nest and form_ is left as it is.
        if (form_ != nullptr && !templateOpen()) return;
        closePInButtonScope();
        {
          TreeNode* form = insertHtml();
          if (!templateOpen()) form_ = form;
        }
        return;
      case kTagLi:
      case kTagDd:
      case kTagDt: {
        framesetOk_ = false;
        // Searches down for an open li (or dd or dt) and closes it; a special element other than
        // address, div and p stops the search.
        for (std::size_t i = stack_.size(); i-- > 0;) {
          TreeNode* node = stack_[i];
          const bool match =
              tag_ == kTagLi ? is(node, kTagLi) : (is(node, kTagDd) || is(node, kTagDt));
          if (match) {
            const int closing = node->local;
            generateImpliedEnd(closing);
            popUntil(closing);
            break;
          }
          if (isSpecial(node) && !is(node, kTagAddress) && !is(node, kTagDiv) && !is(node, kTagP))
            break;
        }
        closePInButtonScope();
        insertHtml();
        return;
      }
      case kTagPlaintext:
        closePInButtonScope();
        insertHtml();
        Tokenizer_SetState(tokenizer_, kStatePlaintext, t.name);
        return;
      case kTagButton:
        // A button inside a button closes the open one first.
        if (inScope(kTagButton)) {
          generateImpliedEnd();
          popUntil(kTagButton);
        }
        reconstructFormatting();
        insertHtml();
        framesetOk_ = false;
        return;
      case kTagA:
        // An a still on the list after the last marker is closed through the adoption agency, then
        // removed from the list and from the stack if it is still there.
        for (std::size_t i = formatting_.size(); i-- > 0;) {
          TreeNode* entry = formatting_[i];
          if (entry == nullptr) break;
          if (is(entry, kTagA)) {
            if (!adoptionAgency(kTagA)) anyOtherEnd();
            removeFormatting(entry);
            if (onStack(entry)) removeFromStack(entry);
            break;
          }
        }
        reconstructFormatting();
        pushFormatting(insertHtml());
        return;
      case kTagB:
      case kTagBig:
      case kTagCode:
      case kTagEm:
      case kTagFont:
      case kTagI:
      case kTagS:
      case kTagSmall:
      case kTagStrike:
      case kTagStrong:
      case kTagTt:
      case kTagU:
        reconstructFormatting();
        pushFormatting(insertHtml());
        return;
      case kTagNobr:
        reconstructFormatting();
        // An open nobr in scope is closed first, then formatting is reconstructed again.
        if (inScope(kTagNobr)) {
          if (!adoptionAgency(kTagNobr)) anyOtherEnd();
          reconstructFormatting();
        }
        pushFormatting(insertHtml());
        return;
      case kTagApplet:
      case kTagMarquee:
      case kTagObject:
        reconstructFormatting();
        insertHtml();
        formatting_.push_back(nullptr);
        framesetOk_ = false;
        return;
      case kTagTable:
        // In quirks mode a table does not close an open p.
        if (tree_->quirks != 2) closePInButtonScope();
        insertHtml();
        framesetOk_ = false;
        mode_ = kModeInTable;
        return;
      case kTagArea:
      case kTagBr:
      case kTagEmbed:
      case kTagImg:
      case kTagKeygen:
      case kTagWbr:
        reconstructFormatting();
        insertVoid();
        framesetOk_ = false;
        return;
      case kTagInput: {
        // An input inside an open select closes the select first.
        if (inScope(kTagSelect)) popUntil(kTagSelect);
        reconstructFormatting();
        insertVoid();
        int length = 0;
        const char* type = findTokenAttribute("type", &length);
        if (type == nullptr ||
            !equalFolded(std::string_view(type, static_cast<std::size_t>(length)), "hidden")) {
          framesetOk_ = false;
        }
        return;
      }
      case kTagParam:
      case kTagSource:
      case kTagTrack:
        insertVoid();
        return;
      case kTagHr:
        closePInButtonScope();
        // An hr with a select in scope closes implied ends.
        if (inScope(kTagSelect)) generateImpliedEnd();
        insertVoid();
        framesetOk_ = false;
        return;
      case kTagImage:
        // An image start tag is handled as img, name included.
        t.name = "img";
        tag_ = kTagImg;
        return bodyStart();
      case kTagTextarea:
        if (inScope(kTagSelect)) popUntil(kTagSelect);
        insertHtml();
        // A newline right after textarea's start tag is dropped, and its content is tokenized in
        // the RCDATA state.
        skipNewline_ = true;
        Tokenizer_SetState(tokenizer_, kStateRcdata, t.name);
        originalMode_ = mode_;
        framesetOk_ = false;
        mode_ = kModeText;
        return;
      case kTagXmp:
        closePInButtonScope();
        reconstructFormatting();
        framesetOk_ = false;
        return rawText(kStateRawtext);
      case kTagIframe:
        framesetOk_ = false;
        return rawText(kStateRawtext);
      case kTagNoembed:
        return rawText(kStateRawtext);
      case kTagSelect:
        // A select inside a select closes the open one, and the new one is dropped.
        if (inScope(kTagSelect)) {
          popUntil(kTagSelect);
          return;
        }
        reconstructFormatting();
        insertHtml();
        framesetOk_ = false;
        return;
      case kTagOption:
        // With a select in scope, option closes implied ends other than optgroup; otherwise it
        // only closes a current option.
        if (inScope(kTagSelect)) {
          generateImpliedEnd(kTagOptgroup);
        } else if (currentIs(kTagOption)) {
          pop();
        }
        reconstructFormatting();
        insertHtml();
        return;
      case kTagOptgroup:
        if (inScope(kTagSelect)) {
          generateImpliedEnd();
        } else if (currentIs(kTagOption)) {
          pop();
        }
        reconstructFormatting();
        insertHtml();
        return;
      case kTagRb:
      case kTagRtc:
        // Ruby parts close implied ends when a ruby is in scope; rp and rt keep an open rtc.
        if (inScope(kTagRuby)) generateImpliedEnd();
        insertHtml();
        return;
      case kTagRp:
      case kTagRt:
        if (inScope(kTagRuby)) generateImpliedEnd(kTagRtc);
        insertHtml();
        return;
      case kTagMath:
        reconstructFormatting();
        return insertForeign(kTreeMath);
      case kTagSvg:
        reconstructFormatting();
        return insertForeign(kTreeSvg);
      case kTagCaption:
      case kTagCol:
      case kTagColgroup:
      case kTagFrame:
      case kTagHead:
      case kTagTbody:
      case kTagTd:
      case kTagTfoot:
      case kTagTh:
      case kTagThead:
      case kTagTr:
        // Table parts, head and frame start tags are ignored in body.
        return;
      default:
        reconstructFormatting();
        insertHtml();
        return;
    }
  }

  void bodyEnd() {
    switch (tag_) {
      case kTagTemplate:
        return inHead();
      case kTagBody:
      case kTagHtml:
        // Without a body in scope the end tag is ignored; </html> is also reprocessed after the
        // body.
        if (!inScope(kTagBody)) return;
        mode_ = kModeAfterBody;
        if (tag_ == kTagHtml) inMode(mode_);
        return;
      case kTagAddress:
      case kTagArticle:
      case kTagAside:
      case kTagBlockquote:
      case kTagButton:
      case kTagCenter:
      case kTagDetails:
      case kTagDialog:
      case kTagDir:
      case kTagDiv:
      case kTagDl:
      case kTagFieldset:
      case kTagFigcaption:
      case kTagFigure:
      case kTagFooter:
      case kTagHeader:
      case kTagHgroup:
      case kTagListing:
      case kTagMain:
      case kTagMenu:
      case kTagNav:
      case kTagOl:
      case kTagPre:
      case kTagSearch:
      case kTagSection:
      case kTagSelect:
      case kTagSummary:
      case kTagUl:
        if (!inScope(tag_)) return;
        generateImpliedEnd();
        popUntil(tag_);
        return;
      case kTagForm:
        // Outside templates the end tag uses form_, clearing it first whatever follows, and
        // removes the form from wherever it stands on the stack; inside a template it closes the
        // nearest form in scope.
        if (!templateOpen()) {
          TreeNode* node = form_;
          form_ = nullptr;
          if (node == nullptr || !nodeInScope(node)) return;
          generateImpliedEnd();
          removeFromStack(node);
          return;
        }
        if (!inScope(kTagForm)) return;
        generateImpliedEnd();
        popUntil(kTagForm);
        return;
      case kTagP:
        // A stray </p> makes an empty p and closes it.
        if (!inScope(kTagP, kScopeButton)) insertImplied(kTagP);
        closeP();
        return;
      case kTagLi:
        if (!inScope(kTagLi, kScopeListItem)) return;
        generateImpliedEnd(kTagLi);
        popUntil(kTagLi);
        return;
      case kTagDd:
      case kTagDt:
        if (!inScope(tag_)) return;
        generateImpliedEnd(tag_);
        popUntil(tag_);
        return;
      case kTagH1:
      case kTagH2:
      case kTagH3:
      case kTagH4:
      case kTagH5:
      case kTagH6:
        if (!headingInScope()) return;
        generateImpliedEnd();
        popUntilHeading();
        return;
      case kTagA:
      case kTagB:
      case kTagBig:
      case kTagCode:
      case kTagEm:
      case kTagFont:
      case kTagI:
      case kTagNobr:
      case kTagS:
      case kTagSmall:
      case kTagStrike:
      case kTagStrong:
      case kTagTt:
      case kTagU:
        if (!adoptionAgency(tag_)) anyOtherEnd();
        return;
      case kTagApplet:
      case kTagMarquee:
      case kTagObject:
        // applet, marquee and object close with their marker, dropping the formatting entries
        // opened inside them.
        if (!inScope(tag_)) return;
        generateImpliedEnd();
        popUntil(tag_);
        clearFormattingToMarker();
        return;
      case kTagBr: {
        // An end tag br acts as a br start tag without attributes. The kind is switched so that
        // closed() sees the start tag that made the element, then restored.
        token_->kind = kTokenStart;
        token_->attributeCount = 0;
        reconstructFormatting();
        insertVoid();
        framesetOk_ = false;
        token_->kind = kTokenEnd;
        return;
      }
      default:
        return anyOtherEnd();
    }
  }

  // Tokens in foreign content.
  void foreign() {
    // Listed HTML start tags, and font with color, face or size, break out of foreign content: the
    // stack is popped back to HTML content and the token reprocessed in the current mode. Other
    // start tags make elements in the current node's namespace.
    Token& t = *token_;
    switch (t.kind) {
      case kTokenComment:
        return insertComment(nullptr);
      case kTokenDoctype:
        return;
      case kTokenStart: {
        bool breakout = false;
        switch (tag_) {
          case kTagB:
          case kTagBig:
          case kTagBlockquote:
          case kTagBody:
          case kTagBr:
          case kTagCenter:
          case kTagCode:
          case kTagDd:
          case kTagDiv:
          case kTagDl:
          case kTagDt:
          case kTagEm:
          case kTagEmbed:
          case kTagH1:
          case kTagH2:
          case kTagH3:
          case kTagH4:
          case kTagH5:
          case kTagH6:
          case kTagHead:
          case kTagHr:
          case kTagI:
          case kTagImg:
          case kTagLi:
          case kTagListing:
          case kTagMenu:
          case kTagMeta:
          case kTagNobr:
          case kTagOl:
          case kTagP:
          case kTagPre:
          case kTagRuby:
          case kTagS:
          case kTagSmall:
          case kTagSpan:
          case kTagStrong:
          case kTagStrike:
          case kTagSub:
          case kTagSup:
          case kTagTable:
          case kTagTt:
          case kTagU:
          case kTagUl:
          case kTagVar:
            breakout = true;
            break;
          case kTagFont: {
            int length = 0;
            // A font start tag breaks out only with one of these attributes.
            breakout = findTokenAttribute("color", &length) != nullptr ||
                       findTokenAttribute("face", &length) != nullptr ||
                       findTokenAttribute("size", &length) != nullptr;
            break;
          }
          default:
            break;
        }
        if (breakout) {
          popToHtmlContent();
          return inMode(mode_);
        }
        // An unknown tag inside SVG, for instance, becomes an SVG element.
        insertForeign(current()->space);
        return;
      }
      case kTokenEnd: {
        // </br> and </p> leave foreign content and are handled by the modes.
        if (tag_ == kTagBr || tag_ == kTagP) {
          popToHtmlContent();
          return inMode(mode_);
        }
        // No open foreign element has the name: the walk would end at the first HTML element.
        if (openForeign_[foldedHash(t.name.c_str())] == 0) return inMode(mode_);
        // Walks down while the entries are foreign. A match by folded name pops through it. An
        // HTML entry below hands the token to the current mode. Reaching the root drops it.
        for (std::size_t i = stack_.size(); i-- > 0;) {
          TreeNode* node = stack_[i];
          if (i == 0) return;
          if (node->space != kTreeHtml && equalFolded(node->name(), t.name)) {
            popUntilNode(node);
            return;
          }
          // The entry below is HTML: the token goes to the current mode's rules instead.
          if (stack_[i - 1]->space == kTreeHtml) return inMode(mode_);
        }
        return;
      }
      default:
        return;
    }
  }
  // Pops until the current node is an HTML element, a MathML text point or an HTML integration
  // point.
  void popToHtmlContent() {
    while (!stack_.empty()) {
      const TreeNode* n = stack_.back();
      if (n->space == kTreeHtml || isMathTextPoint(n) || isHtmlPoint(n)) return;
      pop();
    }
  }
};

}  // namespace

// Clears the tree, decodes pages in other encodings to UTF-8 and builds from the resulting text; a
// negative length reads as empty.
int Tree_Build(TreeStruct* tree, const char* bytes, int length, int encoding) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(bytes);
  Tree_Clear(tree);
  if (length < 0) length = 0;
  // Pages in other encodings become UTF-8 first; their offsets then count bytes of that text.
  HtmlDecoderStruct* decoder = nullptr;
  const char* text = bytes;
  int textLength = length;
  // When no decoder can be made, the bytes are read as they are.
  if (encoding != kHtmlEncodingUtf8 && encoding != kHtmlEncodingNone &&
      Html_CreateDecoder(encoding, &decoder) == 1) {
    char* out = nullptr;
    Html_DecodeValue(decoder, bytes, length, kHtmlValueRaw, &out, &textLength);
    text = out;
  }
  // Decoded text is passed as not kept, so the builder copies it to the pool before the decoder is
  // deleted; source offsets then count the decoded bytes.
  Builder builder(tree, textLength);
  builder.run(text, textLength, decoder == nullptr);
  if (decoder != nullptr) Html_DeleteDecoder(&decoder);
  return 1;
}
