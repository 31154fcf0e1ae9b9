// tree: tree construction with scripting off: the insertion modes, the stack of open elements,
// the list of active formatting elements with the adoption agency, foster parenting, template
// contents and foreign content, fed by the module's tokenizer.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "html/html.h"
#include "tree/tree.h"
#include "tree/tree_tokenizer.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "tree";

// The tag names the builder treats specially, sorted (lookup by binary search).
#define TREE_TAGS(X)                                                                              \
  X(a, "a") X(address, "address") X(annotation_xml, "annotation-xml") X(applet, "applet")        \
  X(area, "area") X(article, "article") X(aside, "aside") X(b, "b") X(base, "base")               \
  X(basefont, "basefont") X(bgsound, "bgsound") X(big, "big") X(blockquote, "blockquote")         \
  X(body, "body") X(br, "br") X(button, "button") X(caption, "caption") X(center, "center")       \
  X(code, "code") X(col, "col") X(colgroup, "colgroup") X(dd, "dd") X(desc, "desc")               \
  X(details, "details") X(dialog, "dialog") X(dir, "dir") X(div, "div") X(dl, "dl") X(dt, "dt")   \
  X(em, "em") X(embed, "embed") X(fieldset, "fieldset") X(figcaption, "figcaption")              \
  X(figure, "figure") X(font, "font") X(footer, "footer") X(foreignobject, "foreignobject")      \
  X(form, "form") X(frame, "frame") X(frameset, "frameset") X(h1, "h1") X(h2, "h2") X(h3, "h3")   \
  X(h4, "h4") X(h5, "h5") X(h6, "h6") X(head, "head") X(header, "header") X(hgroup, "hgroup")     \
  X(hr, "hr") X(html, "html") X(i, "i") X(iframe, "iframe") X(image, "image") X(img, "img")      \
  X(input, "input") X(keygen, "keygen") X(li, "li") X(link, "link") X(listing, "listing")         \
  X(main, "main") X(malignmark, "malignmark") X(marquee, "marquee") X(math, "math")               \
  X(menu, "menu") X(meta, "meta") X(mglyph, "mglyph") X(mi, "mi") X(mn, "mn") X(mo, "mo")         \
  X(ms, "ms") X(mtext, "mtext") X(nav, "nav") X(nobr, "nobr") X(noembed, "noembed")               \
  X(noframes, "noframes") X(noscript, "noscript") X(object, "object") X(ol, "ol")                 \
  X(optgroup, "optgroup") X(option, "option") X(p, "p") X(param, "param")                         \
  X(plaintext, "plaintext") X(pre, "pre") X(rb, "rb") X(rp, "rp") X(rt, "rt") X(rtc, "rtc")       \
  X(ruby, "ruby") X(s, "s") X(script, "script") X(search, "search") X(section, "section")         \
  X(select, "select") X(small, "small") X(source, "source") X(span, "span") X(strike, "strike")   \
  X(strong, "strong") X(style, "style") X(sub, "sub") X(summary, "summary") X(sup, "sup")         \
  X(svg, "svg") X(table, "table") X(tbody, "tbody") X(td, "td") X(template_, "template")          \
  X(textarea, "textarea") X(tfoot, "tfoot") X(th, "th") X(thead, "thead") X(title, "title")       \
  X(tr, "tr") X(track, "track") X(tt, "tt") X(u, "u") X(ul, "ul") X(var, "var") X(wbr, "wbr")     \
  X(xmp, "xmp")

enum Tag : std::uint16_t {
  T_none = 0,
#define TREE_ENUM(id, text) T_##id,
  TREE_TAGS(TREE_ENUM)
#undef TREE_ENUM
      T_end
};

constexpr std::string_view kTagNames[] = {
    "",
#define TREE_NAME(id, text) text,
    TREE_TAGS(TREE_NAME)
#undef TREE_NAME
};
static_assert(std::size(kTagNames) == T_end);

constexpr bool tagsSorted() {
  for (int i = 2; i < T_end; ++i) {
    if (!(kTagNames[i - 1] < kTagNames[i])) return false;
  }
  return true;
}
static_assert(tagsSorted(), "the tag lookup is a binary search");

int tagOf(std::string_view name) {
  const auto* begin = std::begin(kTagNames) + 1;
  const auto* end = std::end(kTagNames);
  const auto* found = std::lower_bound(begin, end, name);
  return found != end && *found == name ? static_cast<int>(found - std::begin(kTagNames)) : T_none;
}

// SVG names written in mixed case (element names, then attribute names), matched folded.
constexpr std::string_view kSvgElementNames[] = {
    "altGlyph", "altGlyphDef", "altGlyphItem", "animateColor", "animateMotion",
    "animateTransform", "clipPath", "feBlend", "feColorMatrix", "feComponentTransfer",
    "feComposite", "feConvolveMatrix", "feDiffuseLighting", "feDisplacementMap",
    "feDistantLight", "feDropShadow", "feFlood", "feFuncA", "feFuncB", "feFuncG", "feFuncR",
    "feGaussianBlur", "feImage", "feMerge", "feMergeNode", "feMorphology", "feOffset",
    "fePointLight", "feSpecularLighting", "feSpotLight", "feTile", "feTurbulence",
    "foreignObject", "glyphRef", "linearGradient", "radialGradient", "textPath"};
constexpr std::string_view kSvgAttributeNames[] = {
    "attributeName", "attributeType", "baseFrequency", "baseProfile", "calcMode",
    "clipPathUnits", "diffuseConstant", "edgeMode", "filterUnits", "glyphRef",
    "gradientTransform", "gradientUnits", "kernelMatrix", "kernelUnitLength", "keyPoints",
    "keySplines", "keyTimes", "lengthAdjust", "limitingConeAngle", "markerHeight", "markerUnits",
    "markerWidth", "maskContentUnits", "maskUnits", "numOctaves", "pathLength",
    "patternContentUnits", "patternTransform", "patternUnits", "pointsAtX", "pointsAtY",
    "pointsAtZ", "preserveAlpha", "preserveAspectRatio", "primitiveUnits", "refX", "refY",
    "repeatCount", "repeatDur", "requiredExtensions", "requiredFeatures", "specularConstant",
    "specularExponent", "spreadMethod", "startOffset", "stdDeviation", "stitchTiles",
    "surfaceScale", "systemLanguage", "tableValues", "targetX", "targetY", "textLength",
    "viewBox", "viewTarget", "xChannelSelector", "yChannelSelector", "zoomAndPan"};

bool equalFolded(std::string_view mixed, std::string_view lower) {
  if (mixed.size() != lower.size()) return false;
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    char c = mixed[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

template <std::size_t N>
const std::string_view* findFolded(const std::string_view (&table)[N], std::string_view lower) {
  for (const std::string_view& name : table) {
    if (equalFolded(name, lower)) return &name;
  }
  return nullptr;
}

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

enum Mode : std::uint8_t {
  mInitial, mBeforeHtml, mBeforeHead, mInHead, mInHeadNoscript, mAfterHead, mInBody, mText,
  mInTable, mInTableText, mInCaption, mInColumnGroup, mInTableBody, mInRow, mInCell, mInTemplate,
  mAfterBody, mInFrameset, mAfterFrameset, mAfterAfterBody, mAfterAfterFrameset
};

enum Scope : std::uint8_t { kScopeDefault, kScopeListItem, kScopeButton, kScopeTable };

bool isWhite(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Scratch flag in TreeNode::order while the tree is built: the element is on the stack of open
// elements. Tree_Number overwrites it at the end.
constexpr std::uint32_t kOnStack = 1;

class Builder {
 public:
  Builder(TreeStruct* tree, int length) : tree_(tree), length_(length) {}

  void run(const char* text, int length) {
    document_ = Tree_NewNode(tree_, kTreeDocument, nullptr, nullptr, 0);
    tree_->document = document_;
    tokenizer_ = Tokenizer_Create(text, length, [](void* c, Token& t) {
      static_cast<Builder*>(c)->receive(t);
    }, this);
    Tokenizer_Run(tokenizer_);
    Tokenizer_Delete(tokenizer_);
    for (TreeNode* node : stack_) node->sourceEnd = length_;
    for (std::size_t i = 0; i < textNodes_.size(); ++i) {
      const std::string& s = texts_[i];
      textNodes_[i]->data = Tree_CopyText(tree_, s.data(), static_cast<int>(s.size()));
      textNodes_[i]->dataLength = static_cast<int>(s.size());
    }
    Tree_Number(tree_);
  }

 private:
  TreeStruct* tree_;
  int length_;
  TreeNode* document_ = nullptr;
  Tokenizer* tokenizer_ = nullptr;
  Token* token_ = nullptr;
  int tag_ = T_none;  // the current token's tag
  Mode mode_ = mInitial;
  Mode originalMode_ = mInitial;
  std::vector<TreeNode*> stack_;
  std::vector<TreeNode*> formatting_;  // null: a marker
  std::vector<Mode> templateModes_;
  TreeNode* head_ = nullptr;
  TreeNode* form_ = nullptr;
  TreeNode* justInserted_ = nullptr;  // the element made for the current start tag
  bool framesetOk_ = true;
  bool fosterParenting_ = false;
  bool skipNewline_ = false;
  bool reprocessEnd_ = false;  // the end of the page is to be handled again in the new mode
  std::string tableText_;
  std::vector<int> openCount_ = std::vector<int>(T_end, 0);  // HTML elements on the stack by tag
  // HTML elements on the stack with other names, by a hash of the name: a stray end tag of a
  // name that is not open costs no walk down the stack.
  std::vector<int> openOther_ = std::vector<int>(256, 0);
  std::vector<TreeNode*> textNodes_;
  std::vector<std::string> texts_;
  std::vector<TreeAttribute> attributeScratch_;

  // ---- nodes ----
  static bool is(const TreeNode* n, int tag) { return n->space == kTreeHtml && n->local == tag; }
  static bool isSvg(const TreeNode* n, int tag) { return n->space == kTreeSvg && n->local == tag; }
  static bool isMath(const TreeNode* n, int tag) { return n->space == kTreeMath && n->local == tag; }
  TreeNode* current() const { return stack_.empty() ? nullptr : stack_.back(); }
  bool currentIs(int tag) const { return !stack_.empty() && is(stack_.back(), tag); }

  static bool isSpecial(const TreeNode* n) {
    if (n->space == kTreeMath) {
      return n->local == T_mi || n->local == T_mo || n->local == T_mn || n->local == T_ms ||
             n->local == T_mtext || n->local == T_annotation_xml;
    }
    if (n->space == kTreeSvg) {
      return n->local == T_foreignobject || n->local == T_desc || n->local == T_title;
    }
    switch (n->local) {
      case T_address: case T_applet: case T_area: case T_article: case T_aside: case T_base:
      case T_basefont: case T_bgsound: case T_blockquote: case T_body: case T_br: case T_button:
      case T_caption: case T_center: case T_col: case T_colgroup: case T_dd: case T_details:
      case T_dialog: case T_dir: case T_div: case T_dl: case T_dt: case T_embed: case T_fieldset:
      case T_figcaption: case T_figure: case T_footer: case T_form: case T_frame: case T_frameset:
      case T_h1: case T_h2: case T_h3: case T_h4: case T_h5: case T_h6: case T_head:
      case T_header: case T_hgroup: case T_hr: case T_html: case T_iframe: case T_img:
      case T_input: case T_keygen: case T_li: case T_link: case T_listing: case T_main:
      case T_marquee: case T_menu: case T_meta: case T_nav: case T_noembed: case T_noframes:
      case T_noscript: case T_object: case T_ol: case T_p: case T_param: case T_plaintext:
      case T_pre: case T_script: case T_search: case T_section: case T_select: case T_source:
      case T_style: case T_summary: case T_table: case T_tbody: case T_td: case T_template_:
      case T_textarea: case T_tfoot: case T_th: case T_thead: case T_title: case T_tr:
      case T_track: case T_ul: case T_wbr: case T_xmp:
        return true;
      default:
        return false;
    }
  }
  static bool isHeading(int tag) { return tag >= T_h1 && tag <= T_h6; }
  static bool isMathTextPoint(const TreeNode* n) {
    return n->space == kTreeMath && (n->local == T_mi || n->local == T_mo || n->local == T_mn ||
                                     n->local == T_ms || n->local == T_mtext);
  }
  static bool isHtmlPoint(const TreeNode* n) {
    if (n->space == kTreeSvg) {
      return n->local == T_foreignobject || n->local == T_desc || n->local == T_title;
    }
    if (isMath(n, T_annotation_xml)) {
      int length = 0;
      const char* encoding = Tree_FindAttribute(n, "encoding", &length);
      if (encoding == nullptr) return false;
      const std::string_view e(encoding, static_cast<std::size_t>(length));
      return equalFolded(e, "text/html") || equalFolded(e, "application/xhtml+xml");
    }
    return false;
  }

  TreeNode* newElement(const std::string& name, int tag, int space, const Token& t,
                       int attributeCount) {
    TreeNode* node = Tree_NewNode(tree_, kTreeElement, name.c_str(), nullptr, 0);
    node->local = static_cast<std::uint16_t>(tag);
    node->space = static_cast<std::uint8_t>(space);
    node->sourceStart = t.start;
    if (attributeCount > 0) {
      attributeScratch_.resize(static_cast<std::size_t>(attributeCount));
      for (int i = 0; i < attributeCount; ++i) {
        const TokenAttribute& a = t.attributes[static_cast<std::size_t>(i)];
        TreeAttribute& out = attributeScratch_[static_cast<std::size_t>(i)];
        out.prefix = nullptr;
        out.name = a.name.c_str();
        out.value = a.value.c_str();
        out.valueLength = static_cast<int>(a.value.size());
        if (space != kTreeHtml) adjustForeignAttribute(out, space);
      }
      Tree_SetAttributes(tree_, node, attributeScratch_.data(), attributeCount);
    }
    return node;
  }

  // Names that foreign content writes in another case or with a namespace prefix.
  static void adjustForeignAttribute(TreeAttribute& a, int space) {
    const std::string_view name(a.name);
    if (space == kTreeMath && name == "definitionurl") {
      a.name = "definitionURL";
    } else if (space == kTreeSvg) {
      if (const std::string_view* adjusted = findFolded(kSvgAttributeNames, name)) {
        a.name = adjusted->data();
      }
    }
    static constexpr struct {
      std::string_view written;
      const char* prefix;
      const char* local;
    } kForeign[] = {{"xlink:actuate", "xlink", "actuate"}, {"xlink:arcrole", "xlink", "arcrole"},
                    {"xlink:href", "xlink", "href"},       {"xlink:role", "xlink", "role"},
                    {"xlink:show", "xlink", "show"},       {"xlink:title", "xlink", "title"},
                    {"xlink:type", "xlink", "type"},       {"xml:lang", "xml", "lang"},
                    {"xml:space", "xml", "space"},         {"xmlns:xlink", "xmlns", "xlink"}};
    for (const auto& f : kForeign) {
      if (name == f.written) {
        a.prefix = f.prefix;
        a.name = f.local;
        return;
      }
    }
  }

  // The appropriate place for inserting a node: parent and the child to insert before.
  void insertionPlace(TreeNode* target, TreeNode** parent, TreeNode** before) {
    *before = nullptr;
    if (fosterParenting_ && target->space == kTreeHtml &&
        (target->local == T_table || target->local == T_tbody || target->local == T_tfoot ||
         target->local == T_thead || target->local == T_tr)) {
      int lastTemplate = -1, lastTable = -1;
      for (int i = static_cast<int>(stack_.size()) - 1; i >= 0; --i) {
        if (lastTemplate < 0 && is(stack_[static_cast<std::size_t>(i)], T_template_)) lastTemplate = i;
        if (lastTable < 0 && is(stack_[static_cast<std::size_t>(i)], T_table)) lastTable = i;
        if (lastTemplate >= 0 && lastTable >= 0) break;
      }
      if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable)) {
        *parent = stack_[static_cast<std::size_t>(lastTemplate)]->content;
        return;
      }
      if (lastTable < 0) {
        *parent = stack_[0];
        return;
      }
      TreeNode* table = stack_[static_cast<std::size_t>(lastTable)];
      if (table->parent != nullptr) {
        *parent = table->parent;
        *before = table;
        return;
      }
      *parent = stack_[static_cast<std::size_t>(lastTable) - 1];
      return;
    }
    *parent = target->content != nullptr ? target->content : target;
  }

  static std::size_t nameHash(const char* name) {
    std::uint32_t h = 2166136261u;
    for (; *name != 0; ++name) h = (h ^ static_cast<unsigned char>(*name)) * 16777619u;
    return h & 255;
  }
  void countOpen(const TreeNode* node, int delta) {
    if (node->space != kTreeHtml) return;
    openCount_[node->local] += delta;
    if (node->local == T_none) openOther_[nameHash(node->name)] += delta;
  }
  void push(TreeNode* node) {
    stack_.push_back(node);
    node->order |= kOnStack;
    countOpen(node, 1);
  }
  void closed(TreeNode* node) {
    node->order &= ~kOnStack;
    countOpen(node, -1);
    const Token& t = *token_;
    const bool ownEnd = (t.kind == kTokenEnd && node->space == kTreeHtml && t.name == node->name) ||
                        (t.kind == kTokenStart && node == justInserted_);
    node->sourceEnd = ownEnd ? t.end : t.start;
  }
  void pop() {
    TreeNode* node = stack_.back();
    stack_.pop_back();
    closed(node);
  }
  void removeFromStack(TreeNode* node) {
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i] == node) {
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
        closed(node);
        return;
      }
    }
  }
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
    TreeNode* node = newElement(name, tag, space, *token_, token_->attributeCount);
    if (space == kTreeHtml && tag == T_template_) {
      node->content = Tree_NewNode(tree_, kTreeContent, nullptr, nullptr, 0);
    }
    TreeNode* parent = nullptr;
    TreeNode* before = nullptr;
    insertionPlace(current(), &parent, &before);
    Tree_Insert(parent, node, before);
    justInserted_ = node;
    if (atDepthBound()) {
      node->sourceEnd = token_->end;
      return node;
    }
    push(node);
    return node;
  }
  // The root element is at depth 1 and the stack holds the current node's ancestors and itself:
  // a child of the current node may be opened only while it stays within the bound.
  bool atDepthBound() const { return static_cast<int>(stack_.size()) + 1 >= kTreeDepthMaximum; }
  TreeNode* insertHtml() { return insertElement(token_->name, tag_, kTreeHtml); }
  TreeNode* insertImplied(int tag) {
    const int count = token_->attributeCount;
    token_->attributeCount = 0;
    TreeNode* node = insertElement(std::string(kTagNames[tag]), tag, kTreeHtml);
    token_->attributeCount = count;
    node->sourceStart = -1;
    return node;
  }
  void insertVoid() {
    insertHtml();
    if (current() == justInserted_) pop();
  }

  void insertText(const char* text, std::size_t length) {
    if (length == 0) return;
    TreeNode* parent = nullptr;
    TreeNode* before = nullptr;
    insertionPlace(current(), &parent, &before);
    if (parent->kind == kTreeDocument) return;
    TreeNode* previous = before != nullptr ? before->previous : parent->lastChild;
    if (previous != nullptr && previous->kind == kTreeText) {
      texts_[static_cast<std::size_t>(previous->dataLength)].append(text, length);
      return;
    }
    TreeNode* node = Tree_NewNode(tree_, kTreeText, nullptr, nullptr, 0);
    node->dataLength = static_cast<int>(texts_.size());  // the index of its text until the end
    texts_.emplace_back(text, length);
    textNodes_.push_back(node);
    Tree_Insert(parent, node, before);
  }
  void insertComment(TreeNode* parent) {
    const Token& t = *token_;
    TreeNode* node = Tree_NewNode(tree_, kTreeComment, nullptr, t.data.data(),
                                  static_cast<int>(t.data.size()));
    TreeNode* before = nullptr;
    if (parent == nullptr) insertionPlace(current(), &parent, &before);
    Tree_Insert(parent, node, before);
  }

  // ---- scopes ----
  bool isScopeBoundary(const TreeNode* n, Scope scope) const {
    if (n->space == kTreeHtml) {
      switch (n->local) {
        case T_html: case T_table: case T_template_:
          return true;
        case T_applet: case T_caption: case T_td: case T_th: case T_marquee: case T_object:
          return scope != kScopeTable;
        case T_ol: case T_ul:
          return scope == kScopeListItem;
        case T_button:
          return scope == kScopeButton;
        default:
          return false;
      }
    }
    if (scope == kScopeTable) return false;
    return isMathTextPoint(n) || isMath(n, T_annotation_xml) || isSvg(n, T_foreignobject) ||
           isSvg(n, T_desc) || isSvg(n, T_title);
  }
  bool inScope(int tag, Scope scope = kScopeDefault) const {
    if (openCount_[static_cast<std::size_t>(tag)] == 0) return false;
    for (std::size_t i = stack_.size(); i-- > 0;) {
      const TreeNode* n = stack_[i];
      if (is(n, tag)) return true;
      if (isScopeBoundary(n, scope)) return false;
    }
    return false;
  }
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
  bool templateOpen() const { return openCount_[T_template_] > 0; }

  static bool impliedEnd(const TreeNode* n, bool thorough) {
    if (n->space != kTreeHtml) return false;
    switch (n->local) {
      case T_dd: case T_dt: case T_li: case T_optgroup: case T_option: case T_p: case T_rb:
      case T_rp: case T_rt: case T_rtc:
        return true;
      case T_caption: case T_colgroup: case T_tbody: case T_td: case T_tfoot: case T_th:
      case T_thead: case T_tr:
        return thorough;
      default:
        return false;
    }
  }
  void generateImpliedEnd(int except = T_none) {
    while (!stack_.empty() && impliedEnd(stack_.back(), false) && !is(stack_.back(), except)) pop();
  }
  void generateAllImpliedEnd() {
    while (!stack_.empty() && impliedEnd(stack_.back(), true)) pop();
  }
  void closeP() {
    generateImpliedEnd(T_p);
    popUntil(T_p);
  }
  void closePInButtonScope() {
    if (inScope(T_p, kScopeButton)) closeP();
  }

  // ---- active formatting elements ----
  void clearFormattingToMarker() {
    while (!formatting_.empty()) {
      TreeNode* entry = formatting_.back();
      formatting_.pop_back();
      if (entry == nullptr) return;
    }
  }
  static bool sameAttributes(const TreeNode* a, const TreeNode* b) {
    if (a->attributeCount != b->attributeCount) return false;
    for (int i = 0; i < a->attributeCount; ++i) {
      const TreeAttribute& x = a->attributes[i];
      bool found = false;
      for (int j = 0; j < b->attributeCount && !found; ++j) {
        const TreeAttribute& y = b->attributes[j];
        found = x.prefix == y.prefix && std::strcmp(x.name, y.name) == 0 &&
                x.valueLength == y.valueLength && std::memcmp(x.value, y.value, x.valueLength) == 0;
      }
      if (!found) return false;
    }
    return true;
  }
  void pushFormatting(TreeNode* node) {
    if (!onStack(node)) return;  // inserted past the depth bound: closed at once
    int same = 0;
    std::size_t earliest = 0;
    for (std::size_t i = formatting_.size(); i-- > 0;) {
      TreeNode* entry = formatting_[i];
      if (entry == nullptr) break;
      if (entry->local == node->local && entry->space == node->space &&
          sameAttributes(entry, node)) {
        ++same;
        earliest = i;
        if (same == 3) break;
      }
    }
    if (same >= 3) formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(earliest));
    formatting_.push_back(node);
  }
  int formattingIndex(const TreeNode* node) const {
    for (std::size_t i = formatting_.size(); i-- > 0;) {
      if (formatting_[i] == node) return static_cast<int>(i);
    }
    return -1;
  }
  void removeFormatting(const TreeNode* node) {
    const int i = formattingIndex(node);
    if (i >= 0) formatting_.erase(formatting_.begin() + i);
  }
  static bool onStack(const TreeNode* node) { return (node->order & kOnStack) != 0; }

  TreeNode* cloneElement(const TreeNode* from) {
    TreeNode* node = Tree_NewNode(tree_, kTreeElement, from->name, nullptr, 0);
    node->local = from->local;
    node->space = from->space;
    node->sourceStart = from->sourceStart;
    if (from->attributeCount > 0) {
      Tree_SetAttributes(tree_, node, from->attributes, from->attributeCount);
    }
    return node;
  }

  void reconstructFormatting() {
    if (formatting_.empty()) return;
    std::size_t i = formatting_.size() - 1;
    if (formatting_[i] == nullptr || onStack(formatting_[i])) return;
    while (i > 0) {
      --i;
      if (formatting_[i] == nullptr || onStack(formatting_[i])) {
        ++i;
        break;
      }
    }
    for (; i < formatting_.size(); ++i) {
      TreeNode* clone = cloneElement(formatting_[i]);
      TreeNode* parent = nullptr;
      TreeNode* before = nullptr;
      insertionPlace(current(), &parent, &before);
      Tree_Insert(parent, clone, before);
      if (!atDepthBound()) push(clone);
      formatting_[i] = clone;
    }
  }

  // The adoption agency algorithm; false when the token is to be handled as any other end tag.
  bool adoptionAgency(int tag) {
    TreeNode* node = current();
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
      if (feIndex < 0) return false;
      TreeNode* fe = formatting_[static_cast<std::size_t>(feIndex)];
      if (!onStack(fe)) {
        formatting_.erase(formatting_.begin() + feIndex);
        return true;
      }
      if (!nodeInScope(fe)) return true;
      std::size_t feStack = stack_.size();
      while (stack_[--feStack] != fe) {}
      // A select opened inside the formatting element keeps it: the end tag is ignored.
      if (openCount_[T_select] > 0) {
        for (std::size_t i = feStack + 1; i < stack_.size(); ++i) {
          if (is(stack_[i], T_select)) return true;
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
      if (furthest == nullptr) {
        popUntilNode(fe);
        removeFormatting(fe);
        return true;
      }
      TreeNode* commonAncestor = stack_[feStack - 1];
      int bookmark = feIndex;
      TreeNode* lastNode = furthest;
      std::size_t nodeIndex = furthestIndex;
      for (int inner = 1;; ++inner) {
        node = stack_[--nodeIndex];
        if (node == fe) break;
        int nodeFormatting = formattingIndex(node);
        if (inner > 3 && nodeFormatting >= 0) {
          formatting_.erase(formatting_.begin() + nodeFormatting);
          if (nodeFormatting < bookmark) --bookmark;
          nodeFormatting = -1;
        }
        if (nodeFormatting < 0) {
          stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(nodeIndex));
          closed(node);
          continue;
        }
        TreeNode* clone = cloneElement(node);
        formatting_[static_cast<std::size_t>(nodeFormatting)] = clone;
        closed(node);
        stack_[nodeIndex] = clone;
        clone->order |= kOnStack;
        countOpen(clone, 1);
        node = clone;
        if (lastNode == furthest) bookmark = nodeFormatting + 1;
        Tree_Remove(lastNode);
        Tree_Insert(node, lastNode, nullptr);
        lastNode = node;
      }
      Tree_Remove(lastNode);
      TreeNode* parent = nullptr;
      TreeNode* before = nullptr;
      insertionPlace(commonAncestor, &parent, &before);
      Tree_Insert(parent, lastNode, before);
      TreeNode* clone = cloneElement(fe);
      while (furthest->firstChild != nullptr) {
        TreeNode* child = furthest->firstChild;
        Tree_Remove(child);
        Tree_Insert(clone, child, nullptr);
      }
      Tree_Insert(furthest, clone, nullptr);
      const int feNow = formattingIndex(fe);
      formatting_.insert(formatting_.begin() + bookmark, clone);
      formatting_.erase(formatting_.begin() + (feNow < bookmark ? feNow : feNow + 1));
      removeFromStack(fe);
      for (std::size_t i = stack_.size(); i-- > 0;) {
        if (stack_[i] == furthest) {
          stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(i) + 1, clone);
          clone->order |= kOnStack;
          countOpen(clone, 1);
          break;
        }
      }
    }
    return true;
  }

  // ---- modes ----
  void resetMode() {
    for (std::size_t i = stack_.size(); i-- > 0;) {
      const TreeNode* n = stack_[i];
      const bool last = i == 0;
      if (n->space != kTreeHtml) {
        if (last) break;
        continue;
      }
      switch (n->local) {
        case T_td: case T_th:
          if (!last) { mode_ = mInCell; return; }
          break;
        case T_tr: mode_ = mInRow; return;
        case T_tbody: case T_thead: case T_tfoot: mode_ = mInTableBody; return;
        case T_caption: mode_ = mInCaption; return;
        case T_colgroup: mode_ = mInColumnGroup; return;
        case T_table: mode_ = mInTable; return;
        case T_template_: mode_ = templateModes_.empty() ? mInBody : templateModes_.back(); return;
        case T_head:
          if (!last) { mode_ = mInHead; return; }
          break;
        case T_body: mode_ = mInBody; return;
        case T_frameset: mode_ = mInFrameset; return;
        case T_html: mode_ = head_ == nullptr ? mBeforeHead : mAfterHead; return;
        default: break;
      }
      if (last) break;
    }
    mode_ = mInBody;
  }

  void clearToContext(int a, int b, int c) {
    while (!stack_.empty()) {
      const TreeNode* n = stack_.back();
      if (is(n, T_html) || is(n, T_template_) || is(n, a) || is(n, b) || is(n, c)) return;
      pop();
    }
  }
  void clearToTable() { clearToContext(T_table, T_table, T_table); }
  void clearToTableBody() { clearToContext(T_tbody, T_tfoot, T_thead); }
  void clearToRow() { clearToContext(T_tr, T_tr, T_tr); }

  void rawText(int state) {
    insertHtml();
    Tokenizer_SetState(tokenizer_, state, token_->name);
    originalMode_ = mode_;
    mode_ = mText;
  }

  bool kind(int k) const { return token_->kind == k; }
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
    std::size_t i = from;
    while (i < s.size() && isWhite(s[i])) ++i;
    return i - from;
  }

  void receive(Token& t) {
    token_ = &t;
    justInserted_ = nullptr;
    tag_ = t.kind == kTokenStart || t.kind == kTokenEnd ? tagOf(t.name) : T_none;
    if (skipNewline_) {
      skipNewline_ = false;
      if (t.kind == kTokenText && !t.data.empty() && t.data[0] == '\n') {
        t.data.erase(0, 1);
        if (t.data.empty()) return;
      }
    }
    if (t.kind == kTokenText) {
      processText(t.data);
    } else if (t.kind == kTokenEof) {
      do {
        reprocessEnd_ = false;
        dispatch();
      } while (reprocessEnd_);
    } else {
      dispatch();
    }
    const TreeNode* n = current();
    Tokenizer_AllowCdata(tokenizer_, n != nullptr && n->space != kTreeHtml);
  }

  bool foreignTarget() const {
    if (stack_.empty()) return false;
    const TreeNode* n = stack_.back();
    if (n->space == kTreeHtml) return false;
    const Token& t = *token_;
    if (t.kind == kTokenEof) return false;
    if (isMathTextPoint(n)) {
      if (t.kind == kTokenText) return false;
      if (t.kind == kTokenStart && tag_ != T_mglyph && tag_ != T_malignmark) return false;
    }
    if (isMath(n, T_annotation_xml) && t.kind == kTokenStart && tag_ == T_svg) return false;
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
    std::size_t at = 0;
    while (at < text.size()) {
      if (foreignTarget()) {
        foreignText(text.data() + at, text.size() - at);
        return;
      }
      const std::size_t white = whiteRun(text, at);
      switch (mode_) {
        case mInBody: case mInCaption: case mInCell: case mInTemplate: case mText:
          bodyText(text.data() + at, text.size() - at);
          return;
        case mInTableText:
          tableText(text.data() + at, text.size() - at);
          return;
        default:
          break;
      }
      // One white run, or the text up to the next white character, through the mode.
      std::size_t n = white;
      if (n == 0) {
        while (at + n < text.size() && !isWhite(text[at + n])) ++n;
      }
      textInMode(text.data() + at, n, white > 0);
      at += n;
    }
  }

  void bodyText(const char* text, std::size_t length) {
    if (mode_ == mText) {
      insertText(text, length);
      return;
    }
    // NUL is dropped in body text.
    std::size_t from = 0;
    for (std::size_t i = 0; i <= length; ++i) {
      if (i == length || text[i] == '\0') {
        if (i > from) {
          reconstructFormatting();
          insertText(text + from, i - from);
          for (std::size_t k = from; k < i; ++k) {
            if (!isWhite(text[k])) {
              framesetOk_ = false;
              break;
            }
          }
        }
        from = i + 1;
      }
    }
  }

  void tableText(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      if (text[i] != '\0') tableText_.push_back(text[i]);
    }
  }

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
    switch (mode_) {
      case mInitial:
        if (white) return;
        tree_->quirks = 2;
        mode_ = mBeforeHtml;
        break;
      default:
        break;
    }
    switch (mode_) {
      case mBeforeHtml:
        if (white) return;
        insertHtmlRoot();
        mode_ = mBeforeHead;
        [[fallthrough]];
      case mBeforeHead:
        if (white) return;
        head_ = insertImplied(T_head);
        mode_ = mInHead;
        [[fallthrough]];
      case mInHead:
        if (white) {
          insertText(text, length);
          return;
        }
        pop();
        mode_ = mAfterHead;
        [[fallthrough]];
      case mAfterHead:
        if (white) {
          insertText(text, length);
          return;
        }
        insertImplied(T_body);
        mode_ = mInBody;
        bodyText(text, length);
        return;
      case mInHeadNoscript:
        if (white) {
          insertText(text, length);
          return;
        }
        pop();
        mode_ = mInHead;
        textInMode(text, length, white);
        return;
      case mInTable:
      case mInTableBody:
      case mInRow:
        if (current()->space == kTreeHtml &&
            (currentIs(T_table) || currentIs(T_tbody) || currentIs(T_template_) ||
             currentIs(T_tfoot) || currentIs(T_thead) || currentIs(T_tr))) {
          tableText_.clear();
          originalMode_ = mode_;
          mode_ = mInTableText;
          tableText(text, length);
          return;
        }
        fosterParenting_ = true;
        bodyText(text, length);
        fosterParenting_ = false;
        return;
      case mInColumnGroup:
        if (white) {
          insertText(text, length);
          return;
        }
        if (!currentIs(T_colgroup)) return;
        pop();
        mode_ = mInTable;
        textInMode(text, length, white);
        return;
      case mAfterBody:
      case mAfterAfterBody:
        if (white) {
          const Mode saved = mode_;
          mode_ = mInBody;
          bodyText(text, length);
          if (mode_ == mInBody) mode_ = saved;
          return;
        }
        mode_ = mInBody;
        bodyText(text, length);
        return;
      case mInFrameset:
      case mAfterFrameset:
        if (white) insertText(text, length);
        return;
      case mAfterAfterFrameset:
        if (white) {
          bodyText(text, length);
        }
        return;
      default:
        bodyText(text, length);
        return;
    }
  }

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

  void insertHtmlRoot() {
    TreeNode* html = newElement("html", T_html, kTreeHtml, *token_,
                                token_->kind == kTokenStart && tag_ == T_html ? token_->attributeCount : 0);
    if (!(token_->kind == kTokenStart && tag_ == T_html)) html->sourceStart = -1;
    Tree_Insert(document_, html, nullptr);
    push(html);
  }

  void doctype() {
    const Token& t = *token_;
    TreeNode* node = Tree_NewNode(tree_, kTreeDoctype, t.name.c_str(),
                                  t.hasPublic ? t.data.c_str() : nullptr,
                                  t.hasPublic ? static_cast<int>(t.data.size()) : 0);
    if (t.hasSystem) {
      node->systemId = Tree_CopyText(tree_, t.systemId.data(), static_cast<int>(t.systemId.size()));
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
    if (!t.hasSystem && html401) quirks = true;
    if (quirks) {
      tree_->quirks = 2;
    } else if (startsFolded(pub, "-//W3C//DTD XHTML 1.0 Frameset//") ||
               startsFolded(pub, "-//W3C//DTD XHTML 1.0 Transitional//") ||
               (t.hasSystem && html401)) {
      tree_->quirks = 1;
    }
  }

  void inMode(Mode mode) {
    switch (mode) {
      case mInitial:
        if (kind(kTokenComment)) return insertComment(document_);
        if (kind(kTokenDoctype)) {
          doctype();
          mode_ = mBeforeHtml;
          return;
        }
        tree_->quirks = 2;
        mode_ = mBeforeHtml;
        return inMode(mode_);
      case mBeforeHtml:
        if (kind(kTokenDoctype)) return;
        if (kind(kTokenComment)) return insertComment(document_);
        if (start(T_html)) {
          insertHtmlRoot();
          justInserted_ = stack_.back();
          mode_ = mBeforeHead;
          return;
        }
        if (kind(kTokenEnd) && !endOf(T_head, T_body, T_html, T_br)) return;
        insertHtmlRoot();
        mode_ = mBeforeHead;
        return inMode(mode_);
      case mBeforeHead:
        if (kind(kTokenComment)) return insertComment(nullptr);
        if (kind(kTokenDoctype)) return;
        if (start(T_html)) return inMode(mInBody);
        if (start(T_head)) {
          head_ = insertHtml();
          mode_ = mInHead;
          return;
        }
        if (kind(kTokenEnd) && !endOf(T_head, T_body, T_html, T_br)) return;
        head_ = insertImplied(T_head);
        mode_ = mInHead;
        return inMode(mode_);
      case mInHead:
        return inHead();
      case mInHeadNoscript:
        if (kind(kTokenDoctype)) return;
        if (start(T_html)) return inMode(mInBody);
        if (end(T_noscript)) {
          pop();
          mode_ = mInHead;
          return;
        }
        if (kind(kTokenComment) || startOf(T_basefont, T_bgsound, T_link, T_meta, T_noframes, T_style)) {
          return inHead();
        }
        if (startOf(T_head, T_noscript) || (kind(kTokenEnd) && !end(T_br))) return;
        pop();
        mode_ = mInHead;
        return inMode(mode_);
      case mAfterHead:
        if (kind(kTokenComment)) return insertComment(nullptr);
        if (kind(kTokenDoctype)) return;
        if (start(T_html)) return inMode(mInBody);
        if (start(T_body)) {
          insertHtml();
          framesetOk_ = false;
          mode_ = mInBody;
          return;
        }
        if (start(T_frameset)) {
          insertHtml();
          mode_ = mInFrameset;
          return;
        }
        if (startOf(T_base, T_basefont, T_bgsound, T_link, T_meta, T_noframes, T_script, T_style,
                    T_template_, T_title)) {
          push(head_);
          inHead();
          removeFromStackQuiet(head_);
          return;
        }
        if (end(T_template_)) return inHead();
        if (start(T_head) || (kind(kTokenEnd) && !endOf(T_body, T_html, T_br))) return;
        insertImplied(T_body);
        mode_ = mInBody;
        return inMode(mode_);
      case mInBody:
        return inBody();
      case mText:
        if (kind(kTokenEof)) {
          pop();
          mode_ = originalMode_;
          return inMode(mode_);
        }
        if (kind(kTokenEnd)) {
          pop();
          mode_ = originalMode_;
        }
        return;
      case mInTable:
        return inTable();
      case mInTableText:
        flushTableText();
        return inMode(mode_);
      case mInCaption:
        if (end(T_caption) || startOf(T_caption, T_col, T_colgroup, T_tbody, T_td, T_tfoot, T_th,
                                      T_thead, T_tr) || end(T_table)) {
          if (!inScope(T_caption, kScopeTable)) return;
          generateImpliedEnd();
          popUntil(T_caption);
          clearFormattingToMarker();
          mode_ = mInTable;
          if (!end(T_caption)) inMode(mode_);
          return;
        }
        if (endOf(T_body, T_col, T_colgroup, T_html, T_tbody, T_td, T_tfoot, T_th, T_thead, T_tr)) {
          return;
        }
        return inBody();
      case mInColumnGroup:
        if (kind(kTokenComment)) return insertComment(nullptr);
        if (kind(kTokenDoctype)) return;
        if (start(T_html)) return inBody();
        if (start(T_col)) return insertVoid();
        if (end(T_colgroup)) {
          if (currentIs(T_colgroup)) {
            pop();
            mode_ = mInTable;
          }
          return;
        }
        if (end(T_col)) return;
        if (start(T_template_) || end(T_template_)) return inHead();
        if (kind(kTokenEof)) return inBody();
        if (!currentIs(T_colgroup)) return;
        pop();
        mode_ = mInTable;
        return inMode(mode_);
      case mInTableBody:
        if (start(T_tr)) {
          clearToTableBody();
          insertHtml();
          mode_ = mInRow;
          return;
        }
        if (startOf(T_th, T_td)) {
          clearToTableBody();
          insertImplied(T_tr);
          mode_ = mInRow;
          return inMode(mode_);
        }
        if (endOf(T_tbody, T_tfoot, T_thead)) {
          if (!inScope(tag_, kScopeTable)) return;
          clearToTableBody();
          pop();
          mode_ = mInTable;
          return;
        }
        if (startOf(T_caption, T_col, T_colgroup, T_tbody, T_tfoot, T_thead) || end(T_table)) {
          if (!inScope(T_tbody, kScopeTable) && !inScope(T_thead, kScopeTable) &&
              !inScope(T_tfoot, kScopeTable)) {
            return;
          }
          clearToTableBody();
          pop();
          mode_ = mInTable;
          return inMode(mode_);
        }
        if (endOf(T_body, T_caption, T_col, T_colgroup, T_html, T_td, T_th, T_tr)) return;
        return inTable();
      case mInRow:
        if (startOf(T_th, T_td)) {
          clearToRow();
          insertHtml();
          mode_ = mInCell;
          formatting_.push_back(nullptr);
          return;
        }
        if (end(T_tr)) {
          if (!inScope(T_tr, kScopeTable)) return;
          clearToRow();
          pop();
          mode_ = mInTableBody;
          return;
        }
        if (startOf(T_caption, T_col, T_colgroup, T_tbody, T_tfoot, T_thead, T_tr) || end(T_table)) {
          if (!inScope(T_tr, kScopeTable)) return;
          clearToRow();
          pop();
          mode_ = mInTableBody;
          return inMode(mode_);
        }
        if (endOf(T_tbody, T_tfoot, T_thead)) {
          if (!inScope(tag_, kScopeTable) || !inScope(T_tr, kScopeTable)) return;
          clearToRow();
          pop();
          mode_ = mInTableBody;
          return inMode(mode_);
        }
        if (endOf(T_body, T_caption, T_col, T_colgroup, T_html, T_td, T_th)) return;
        return inTable();
      case mInCell:
        if (endOf(T_td, T_th)) {
          if (!inScope(tag_, kScopeTable)) return;
          generateImpliedEnd();
          popUntil(tag_);
          clearFormattingToMarker();
          mode_ = mInRow;
          return;
        }
        if (startOf(T_caption, T_col, T_colgroup, T_tbody, T_td, T_tfoot, T_th, T_thead, T_tr)) {
          if (!inScope(T_td, kScopeTable) && !inScope(T_th, kScopeTable)) return;
          closeCell();
          return inMode(mode_);
        }
        if (endOf(T_body, T_caption, T_col, T_colgroup, T_html)) return;
        if (endOf(T_table, T_tbody, T_tfoot, T_thead, T_tr)) {
          if (!inScope(tag_, kScopeTable)) return;
          closeCell();
          return inMode(mode_);
        }
        return inBody();
      case mInTemplate:
        if (kind(kTokenComment) || kind(kTokenDoctype)) return inBody();
        if (startOf(T_base, T_basefont, T_bgsound, T_link, T_meta, T_noframes, T_script, T_style,
                    T_template_, T_title) || end(T_template_)) {
          return inHead();
        }
        if (startOf(T_caption, T_colgroup, T_tbody, T_tfoot, T_thead)) return switchTemplate(mInTable);
        if (start(T_col)) return switchTemplate(mInColumnGroup);
        if (start(T_tr)) return switchTemplate(mInTableBody);
        if (startOf(T_td, T_th)) return switchTemplate(mInRow);
        if (kind(kTokenStart)) return switchTemplate(mInBody);
        if (kind(kTokenEnd)) return;
        if (!templateOpen()) return;
        popUntil(T_template_);
        clearFormattingToMarker();
        templateModes_.pop_back();
        resetMode();
        reprocessEnd_ = true;  // by receive()'s loop: nested templates cost no stack
        return;
      case mAfterBody:
        if (kind(kTokenComment)) return insertComment(stack_[0]);
        if (kind(kTokenDoctype)) return;
        if (start(T_html)) return inBody();
        if (end(T_html)) {
          mode_ = mAfterAfterBody;
          return;
        }
        if (kind(kTokenEof)) return;
        mode_ = mInBody;
        return inMode(mode_);
      case mInFrameset:
        if (kind(kTokenComment)) return insertComment(nullptr);
        if (kind(kTokenDoctype)) return;
        if (start(T_html)) return inBody();
        if (start(T_frameset)) {
          insertHtml();
          return;
        }
        if (end(T_frameset)) {
          if (currentIs(T_html)) return;
          pop();
          if (!currentIs(T_frameset)) mode_ = mAfterFrameset;
          return;
        }
        if (start(T_frame)) return insertVoid();
        if (start(T_noframes)) return inHead();
        return;
      case mAfterFrameset:
        if (kind(kTokenComment)) return insertComment(nullptr);
        if (kind(kTokenDoctype)) return;
        if (start(T_html)) return inBody();
        if (end(T_html)) {
          mode_ = mAfterAfterFrameset;
          return;
        }
        if (start(T_noframes)) return inHead();
        return;
      case mAfterAfterBody:
        if (kind(kTokenComment)) return insertComment(document_);
        if (kind(kTokenDoctype) || start(T_html)) return inBody();
        if (kind(kTokenEof)) return;
        mode_ = mInBody;
        return inMode(mode_);
      case mAfterAfterFrameset:
        if (kind(kTokenComment)) return insertComment(document_);
        if (kind(kTokenDoctype) || start(T_html)) return inBody();
        if (start(T_noframes)) return inHead();
        return;
    }
  }

  void removeFromStackQuiet(TreeNode* node) {
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i] == node) {
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
        node->order &= ~kOnStack;
        countOpen(node, -1);
        return;
      }
    }
  }

  void switchTemplate(Mode mode) {
    templateModes_.pop_back();
    templateModes_.push_back(mode);
    mode_ = mode;
    inMode(mode_);
  }

  void closeCell() {
    generateImpliedEnd();
    while (!stack_.empty()) {
      const bool done = is(stack_.back(), T_td) || is(stack_.back(), T_th);
      pop();
      if (done) break;
    }
    clearFormattingToMarker();
    mode_ = mInRow;
  }

  void inHead() {
    if (kind(kTokenComment)) return insertComment(nullptr);
    if (kind(kTokenDoctype)) return;
    if (start(T_html)) return inBody();
    if (startOf(T_base, T_basefont, T_bgsound, T_link, T_meta)) return insertVoid();
    if (start(T_title)) return rawText(kStateRcdata);
    if (startOf(T_noframes, T_style)) return rawText(kStateRawtext);
    if (start(T_noscript)) {
      insertHtml();
      mode_ = mInHeadNoscript;
      return;
    }
    if (start(T_script)) return rawText(kStateScriptData);
    if (end(T_head)) {
      pop();
      mode_ = mAfterHead;
      return;
    }
    if (start(T_template_)) {
      insertHtml();
      formatting_.push_back(nullptr);
      framesetOk_ = false;
      mode_ = mInTemplate;
      templateModes_.push_back(mInTemplate);
      return;
    }
    if (end(T_template_)) {
      if (!templateOpen()) return;
      generateAllImpliedEnd();
      popUntil(T_template_);
      clearFormattingToMarker();
      templateModes_.pop_back();
      resetMode();
      return;
    }
    if (start(T_head) || (kind(kTokenEnd) && !endOf(T_body, T_html, T_br))) return;
    pop();
    mode_ = mAfterHead;
    inMode(mode_);
  }

  void inTable() {
    if (kind(kTokenComment)) return insertComment(nullptr);
    if (kind(kTokenDoctype)) return;
    if (start(T_caption)) {
      clearToTable();
      formatting_.push_back(nullptr);
      insertHtml();
      mode_ = mInCaption;
      return;
    }
    if (start(T_colgroup)) {
      clearToTable();
      insertHtml();
      mode_ = mInColumnGroup;
      return;
    }
    if (start(T_col)) {
      clearToTable();
      insertImplied(T_colgroup);
      mode_ = mInColumnGroup;
      return inMode(mode_);
    }
    if (startOf(T_tbody, T_tfoot, T_thead)) {
      clearToTable();
      insertHtml();
      mode_ = mInTableBody;
      return;
    }
    if (startOf(T_td, T_th, T_tr)) {
      clearToTable();
      insertImplied(T_tbody);
      mode_ = mInTableBody;
      return inMode(mode_);
    }
    if (start(T_table)) {
      if (!inScope(T_table, kScopeTable)) return;
      popUntil(T_table);
      resetMode();
      return inMode(mode_);
    }
    if (end(T_table)) {
      if (!inScope(T_table, kScopeTable)) return;
      popUntil(T_table);
      resetMode();
      return;
    }
    if (endOf(T_body, T_caption, T_col, T_colgroup, T_html, T_tbody, T_td, T_tfoot, T_th, T_thead,
              T_tr)) {
      return;
    }
    if (startOf(T_style, T_script, T_template_) || end(T_template_)) return inHead();
    if (start(T_input)) {
      int length = 0;
      const char* type = findTokenAttribute("type", &length);
      if (type != nullptr && equalFolded(std::string_view(type, static_cast<std::size_t>(length)), "hidden")) {
        insertVoid();
        return;
      }
    }
    if (start(T_form)) {
      if (templateOpen() || form_ != nullptr) return;
      form_ = insertHtml();
      if (current() == form_) pop();
      return;
    }
    if (kind(kTokenEof)) return inBody();
    fosterParenting_ = true;
    inBody();
    fosterParenting_ = false;
  }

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

  void addMissingAttributes(TreeNode* element) {
    std::vector<TreeAttribute> merged(element->attributes, element->attributes + element->attributeCount);
    for (int i = 0; i < token_->attributeCount; ++i) {
      const TokenAttribute& a = token_->attributes[static_cast<std::size_t>(i)];
      bool present = false;
      for (const TreeAttribute& m : merged) {
        if (m.prefix == nullptr && a.name == m.name) present = true;
      }
      if (!present) {
        merged.push_back({nullptr, a.name.c_str(), a.value.c_str(), static_cast<int>(a.value.size())});
      }
    }
    if (static_cast<int>(merged.size()) != element->attributeCount) {
      Tree_SetAttributes(tree_, element, merged.data(), static_cast<int>(merged.size()));
    }
  }

  void anyOtherEnd() {
    const std::string& name = token_->name;
    if (tag_ != T_none ? openCount_[tag_] == 0 : openOther_[nameHash(name.c_str())] == 0) return;
    for (std::size_t i = stack_.size(); i-- > 0;) {
      TreeNode* node = stack_[i];
      if (node->space == kTreeHtml && name == node->name) {
        generateImpliedEnd(tag_ == T_none ? -1 : tag_);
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
        if (!templateModes_.empty()) return inMode(mInTemplate);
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
      case T_html:
        if (templateOpen()) return;
        return addMissingAttributes(stack_[0]);
      case T_base: case T_basefont: case T_bgsound: case T_link: case T_meta: case T_noframes:
      case T_script: case T_style: case T_template_: case T_title:
        return inHead();
      case T_body:
        if (stack_.size() < 2 || !is(stack_[1], T_body) || templateOpen()) return;
        framesetOk_ = false;
        return addMissingAttributes(stack_[1]);
      case T_frameset:
        if (stack_.size() < 2 || !is(stack_[1], T_body) || !framesetOk_) return;
        Tree_Remove(stack_[1]);
        while (stack_.size() > 1) pop();
        insertHtml();
        mode_ = mInFrameset;
        return;
      case T_address: case T_article: case T_aside: case T_blockquote: case T_center:
      case T_details: case T_dialog: case T_dir: case T_div: case T_dl: case T_fieldset:
      case T_figcaption: case T_figure: case T_footer: case T_header: case T_hgroup: case T_main:
      case T_menu: case T_nav: case T_ol: case T_p: case T_search: case T_section: case T_summary:
      case T_ul:
        closePInButtonScope();
        insertHtml();
        return;
      case T_h1: case T_h2: case T_h3: case T_h4: case T_h5: case T_h6:
        closePInButtonScope();
        if (current()->space == kTreeHtml && isHeading(current()->local)) pop();
        insertHtml();
        return;
      case T_pre: case T_listing:
        closePInButtonScope();
        insertHtml();
        skipNewline_ = true;
        framesetOk_ = false;
        return;
      case T_form:
        if (form_ != nullptr && !templateOpen()) return;
        closePInButtonScope();
        {
          TreeNode* form = insertHtml();
          if (!templateOpen()) form_ = form;
        }
        return;
      case T_li: case T_dd: case T_dt: {
        framesetOk_ = false;
        for (std::size_t i = stack_.size(); i-- > 0;) {
          TreeNode* node = stack_[i];
          const bool match = tag_ == T_li ? is(node, T_li) : (is(node, T_dd) || is(node, T_dt));
          if (match) {
            const int closing = node->local;
            generateImpliedEnd(closing);
            popUntil(closing);
            break;
          }
          if (isSpecial(node) && !is(node, T_address) && !is(node, T_div) && !is(node, T_p)) break;
        }
        closePInButtonScope();
        insertHtml();
        return;
      }
      case T_plaintext:
        closePInButtonScope();
        insertHtml();
        Tokenizer_SetState(tokenizer_, kStatePlaintext, t.name);
        return;
      case T_button:
        if (inScope(T_button)) {
          generateImpliedEnd();
          popUntil(T_button);
        }
        reconstructFormatting();
        insertHtml();
        framesetOk_ = false;
        return;
      case T_a:
        for (std::size_t i = formatting_.size(); i-- > 0;) {
          TreeNode* entry = formatting_[i];
          if (entry == nullptr) break;
          if (is(entry, T_a)) {
            if (!adoptionAgency(T_a)) anyOtherEnd();
            removeFormatting(entry);
            if (onStack(entry)) removeFromStack(entry);
            break;
          }
        }
        reconstructFormatting();
        pushFormatting(insertHtml());
        return;
      case T_b: case T_big: case T_code: case T_em: case T_font: case T_i: case T_s: case T_small:
      case T_strike: case T_strong: case T_tt: case T_u:
        reconstructFormatting();
        pushFormatting(insertHtml());
        return;
      case T_nobr:
        reconstructFormatting();
        if (inScope(T_nobr)) {
          if (!adoptionAgency(T_nobr)) anyOtherEnd();
          reconstructFormatting();
        }
        pushFormatting(insertHtml());
        return;
      case T_applet: case T_marquee: case T_object:
        reconstructFormatting();
        insertHtml();
        formatting_.push_back(nullptr);
        framesetOk_ = false;
        return;
      case T_table:
        if (tree_->quirks != 2) closePInButtonScope();
        insertHtml();
        framesetOk_ = false;
        mode_ = mInTable;
        return;
      case T_area: case T_br: case T_embed: case T_img: case T_keygen: case T_wbr:
        reconstructFormatting();
        insertVoid();
        framesetOk_ = false;
        return;
      case T_input: {
        if (inScope(T_select)) popUntil(T_select);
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
      case T_param: case T_source: case T_track:
        insertVoid();
        return;
      case T_hr:
        closePInButtonScope();
        if (inScope(T_select)) generateImpliedEnd();
        insertVoid();
        framesetOk_ = false;
        return;
      case T_image:
        t.name = "img";
        tag_ = T_img;
        return bodyStart();
      case T_textarea:
        if (inScope(T_select)) popUntil(T_select);
        insertHtml();
        skipNewline_ = true;
        Tokenizer_SetState(tokenizer_, kStateRcdata, t.name);
        originalMode_ = mode_;
        framesetOk_ = false;
        mode_ = mText;
        return;
      case T_xmp:
        closePInButtonScope();
        reconstructFormatting();
        framesetOk_ = false;
        return rawText(kStateRawtext);
      case T_iframe:
        framesetOk_ = false;
        return rawText(kStateRawtext);
      case T_noembed:
        return rawText(kStateRawtext);
      case T_select:
        if (inScope(T_select)) {
          popUntil(T_select);
          return;
        }
        reconstructFormatting();
        insertHtml();
        framesetOk_ = false;
        return;
      case T_option:
        if (inScope(T_select)) {
          generateImpliedEnd(T_optgroup);
        } else if (currentIs(T_option)) {
          pop();
        }
        reconstructFormatting();
        insertHtml();
        return;
      case T_optgroup:
        if (inScope(T_select)) {
          generateImpliedEnd();
        } else if (currentIs(T_option)) {
          pop();
        }
        reconstructFormatting();
        insertHtml();
        return;
      case T_rb: case T_rtc:
        if (inScope(T_ruby)) generateImpliedEnd();
        insertHtml();
        return;
      case T_rp: case T_rt:
        if (inScope(T_ruby)) generateImpliedEnd(T_rtc);
        insertHtml();
        return;
      case T_math:
        reconstructFormatting();
        return insertForeign(kTreeMath);
      case T_svg:
        reconstructFormatting();
        return insertForeign(kTreeSvg);
      case T_caption: case T_col: case T_colgroup: case T_frame: case T_head: case T_tbody:
      case T_td: case T_tfoot: case T_th: case T_thead: case T_tr:
        return;
      default:
        reconstructFormatting();
        insertHtml();
        return;
    }
  }

  void bodyEnd() {
    switch (tag_) {
      case T_template_:
        return inHead();
      case T_body:
      case T_html:
        if (!inScope(T_body)) return;
        mode_ = mAfterBody;
        if (tag_ == T_html) inMode(mode_);
        return;
      case T_address: case T_article: case T_aside: case T_blockquote: case T_button:
      case T_center: case T_details: case T_dialog: case T_dir: case T_div: case T_dl:
      case T_fieldset: case T_figcaption: case T_figure: case T_footer: case T_header:
      case T_hgroup: case T_listing: case T_main: case T_menu: case T_nav: case T_ol: case T_pre:
      case T_search: case T_section: case T_select: case T_summary: case T_ul:
        if (!inScope(tag_)) return;
        generateImpliedEnd();
        popUntil(tag_);
        return;
      case T_form:
        if (!templateOpen()) {
          TreeNode* node = form_;
          form_ = nullptr;
          if (node == nullptr || !nodeInScope(node)) return;
          generateImpliedEnd();
          removeFromStack(node);
          return;
        }
        if (!inScope(T_form)) return;
        generateImpliedEnd();
        popUntil(T_form);
        return;
      case T_p:
        if (!inScope(T_p, kScopeButton)) insertImplied(T_p);
        closeP();
        return;
      case T_li:
        if (!inScope(T_li, kScopeListItem)) return;
        generateImpliedEnd(T_li);
        popUntil(T_li);
        return;
      case T_dd: case T_dt:
        if (!inScope(tag_)) return;
        generateImpliedEnd(tag_);
        popUntil(tag_);
        return;
      case T_h1: case T_h2: case T_h3: case T_h4: case T_h5: case T_h6:
        if (!headingInScope()) return;
        generateImpliedEnd();
        popUntilHeading();
        return;
      case T_a: case T_b: case T_big: case T_code: case T_em: case T_font: case T_i: case T_nobr:
      case T_s: case T_small: case T_strike: case T_strong: case T_tt: case T_u:
        if (!adoptionAgency(tag_)) anyOtherEnd();
        return;
      case T_applet: case T_marquee: case T_object:
        if (!inScope(tag_)) return;
        generateImpliedEnd();
        popUntil(tag_);
        clearFormattingToMarker();
        return;
      case T_br: {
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
    Token& t = *token_;
    switch (t.kind) {
      case kTokenComment:
        return insertComment(nullptr);
      case kTokenDoctype:
        return;
      case kTokenStart: {
        bool breakout = false;
        switch (tag_) {
          case T_b: case T_big: case T_blockquote: case T_body: case T_br: case T_center:
          case T_code: case T_dd: case T_div: case T_dl: case T_dt: case T_em: case T_embed:
          case T_h1: case T_h2: case T_h3: case T_h4: case T_h5: case T_h6: case T_head: case T_hr:
          case T_i: case T_img: case T_li: case T_listing: case T_menu: case T_meta: case T_nobr:
          case T_ol: case T_p: case T_pre: case T_ruby: case T_s: case T_small: case T_span:
          case T_strong: case T_strike: case T_sub: case T_sup: case T_table: case T_tt: case T_u:
          case T_ul: case T_var:
            breakout = true;
            break;
          case T_font: {
            int length = 0;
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
        insertForeign(current()->space);
        return;
      }
      case kTokenEnd: {
        if (tag_ == T_br || tag_ == T_p) {
          popToHtmlContent();
          return inMode(mode_);
        }
        for (std::size_t i = stack_.size(); i-- > 0;) {
          TreeNode* node = stack_[i];
          if (i == 0) return;
          if (node->space != kTreeHtml && equalFolded(node->name, t.name)) {
            popUntilNode(node);
            return;
          }
          if (stack_[i - 1]->space == kTreeHtml) return inMode(mode_);
        }
        return;
      }
      default:
        return;
    }
  }
  void popToHtmlContent() {
    while (!stack_.empty()) {
      const TreeNode* n = stack_.back();
      if (n->space == kTreeHtml || isMathTextPoint(n) || isHtmlPoint(n)) return;
      pop();
    }
  }
};

}  // namespace

int Tree_Build(TreeStruct* tree, const char* bytes, int length, int encoding) {
  VEK_CHECK_OBJECT(tree, kTreeTag);
  VEK_CHECK_POINTER(bytes);
  Tree_Clear(tree);
  if (length < 0) length = 0;
  // Pages in other encodings become UTF-8 first; their offsets then count bytes of that text.
  HtmlDecoderStruct* decoder = nullptr;
  const char* text = bytes;
  int textLength = length;
  if (encoding != kHtmlEncodingUtf8 && encoding != kHtmlEncodingNone &&
      Html_CreateDecoder(encoding, &decoder) == 1) {
    char* out = nullptr;
    Html_DecodeValue(decoder, bytes, length, kHtmlValueRaw, &out, &textLength);
    text = out;
  }
  Builder builder(tree, textLength);
  builder.run(text, textLength);
  if (decoder != nullptr) Html_DeleteDecoder(&decoder);
  return 1;
}
