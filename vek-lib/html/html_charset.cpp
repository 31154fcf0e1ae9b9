// html: the page's character encoding (byte-order mark, transport, <meta>, a UTF-8 check) and
// the decoder that turns one page value into UTF-8 with its character references decoded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "html/html.h"
#include "platform/platform_text.h"
#include "vek-core/vek-core.h"
#include "vek-str/vek-str.h"

// Per-encoding decoder state that Html_CreateDecoder builds and Html_DecodeValue reuses on every
// call: the encoding and its platform converter, plus one scratch buffer that each call fills
// anew. The text a call hands back points into that scratch, so it stays valid only until the next
// Html_DecodeValue or Html_DeleteDecoder on the same decoder.
struct HtmlDecoderStruct {
  // Set to kHtmlDecoderTag at creation; VEK_CHECK_OBJECT compares it on every public call that
  // takes a decoder.
  const char* tag;
  // An HtmlEncoding value, used as the row index into kEncodingNames and to pick the conversion
  // branch in Html_DecodeValue.
  std::int32_t encoding;
  PlatformConverterStruct converter;  // open for the encodings the C library converts
  // Split by Html_DecodeValue into a converted-text area followed by a decoded-text area;
  // reserveScratch frees it without copying when it must grow.
  char* scratch;                      // conversion, then reference decoding
  // Kept beside the pointer because VEK_FREE is given the allocated size.
  int scratchSize;                    // bytes allocated
};
// A constructor, virtual function or non-trivial member added to the struct fails this
// compile-time check.
static_assert(std::is_standard_layout_v<HtmlDecoderStruct> && std::is_trivial_v<HtmlDecoderStruct>);

namespace {

constexpr const char* kModule = "html";

// One row per HtmlEncoding value, found by indexing with the encoding number, so the rows must
// stay in enum order.
struct EncodingNames {
  const char* name;       // the standard's name
  // Html_CreateDecoder opens no converter for an empty name, and Html_DecodeValue then handles the
  // encoding itself (UTF-8, replacement, x-user-defined).
  const char* converter;  // the C library's name; empty where the module decodes itself
};

// The converters the C library offers closest to the standard's decoders: GBK decodes as
// gb18030, Big5 with the HKSCS additions, Shift_JIS and EUC-KR as the Windows code pages. UTF-8
// is checked here: the C library's reader takes the old five- and six-byte forms.
constexpr EncodingNames kEncodingNames[kHtmlEncodingEnd] = {
    {"", ""},
    {"UTF-8", ""},
    {"IBM866", "IBM866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", "ISO-8859-16"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "MACINTOSH"},
    {"windows-874", "CP874"},
    {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"},
    {"windows-1252", "CP1252"},
    {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"},
    {"windows-1255", "CP1255"},
    {"windows-1256", "CP1256"},
    {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"GBK", "GB18030"},
    {"gb18030", "GB18030"},
    {"Big5", "BIG5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "CP932"},
    {"EUC-KR", "CP949"},
    {"replacement", ""},
    {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},
    {"x-user-defined", ""},
};
// These two checks pin the row order to the enum at two points; a row added or dropped before
// either one shifts its name and breaks the build.
static_assert(std::string_view(kEncodingNames[kHtmlEncodingWindows1256].name) == "windows-1256");
static_assert(std::string_view(kEncodingNames[kHtmlEncodingUserDefined].name) == "x-user-defined");

// One entry of the label table: a name a page or header may use, and the encoding it selects; many
// labels share one encoding.
struct Label {
  const char* label;  // lower case as the standard writes it
  HtmlEncoding encoding;
};

// Every label of the standard's table, in the order String_CompareNoCaseOrder gives (ASCII
// letters folded to upper case), for a binary search.
constexpr Label kLabels[] = {
    {"866", kHtmlEncodingIbm866},
    {"ansi_x3.4-1968", kHtmlEncodingWindows1252},
    {"arabic", kHtmlEncodingIso8859_6},
    {"ascii", kHtmlEncodingWindows1252},
    {"asmo-708", kHtmlEncodingIso8859_6},
    {"big5", kHtmlEncodingBig5},
    {"big5-hkscs", kHtmlEncodingBig5},
    {"chinese", kHtmlEncodingGbk},
    {"cn-big5", kHtmlEncodingBig5},
    {"cp1250", kHtmlEncodingWindows1250},
    {"cp1251", kHtmlEncodingWindows1251},
    {"cp1252", kHtmlEncodingWindows1252},
    {"cp1253", kHtmlEncodingWindows1253},
    {"cp1254", kHtmlEncodingWindows1254},
    {"cp1255", kHtmlEncodingWindows1255},
    {"cp1256", kHtmlEncodingWindows1256},
    {"cp1257", kHtmlEncodingWindows1257},
    {"cp1258", kHtmlEncodingWindows1258},
    {"cp819", kHtmlEncodingWindows1252},
    {"cp866", kHtmlEncodingIbm866},
    {"csbig5", kHtmlEncodingBig5},
    {"cseuckr", kHtmlEncodingEucKr},
    {"cseucpkdfmtjapanese", kHtmlEncodingEucJp},
    {"csgb2312", kHtmlEncodingGbk},
    {"csibm866", kHtmlEncodingIbm866},
    {"csiso2022jp", kHtmlEncodingIso2022Jp},
    {"csiso2022kr", kHtmlEncodingReplacement},
    {"csiso58gb231280", kHtmlEncodingGbk},
    {"csiso88596e", kHtmlEncodingIso8859_6},
    {"csiso88596i", kHtmlEncodingIso8859_6},
    {"csiso88598e", kHtmlEncodingIso8859_8},
    {"csiso88598i", kHtmlEncodingIso8859_8I},
    {"csisolatin1", kHtmlEncodingWindows1252},
    {"csisolatin2", kHtmlEncodingIso8859_2},
    {"csisolatin3", kHtmlEncodingIso8859_3},
    {"csisolatin4", kHtmlEncodingIso8859_4},
    {"csisolatin5", kHtmlEncodingWindows1254},
    {"csisolatin6", kHtmlEncodingIso8859_10},
    {"csisolatin9", kHtmlEncodingIso8859_15},
    {"csisolatinarabic", kHtmlEncodingIso8859_6},
    {"csisolatincyrillic", kHtmlEncodingIso8859_5},
    {"csisolatingreek", kHtmlEncodingIso8859_7},
    {"csisolatinhebrew", kHtmlEncodingIso8859_8},
    {"cskoi8r", kHtmlEncodingKoi8R},
    {"csksc56011987", kHtmlEncodingEucKr},
    {"csmacintosh", kHtmlEncodingMacintosh},
    {"csshiftjis", kHtmlEncodingShiftJis},
    {"csunicode", kHtmlEncodingUtf16Le},
    {"cyrillic", kHtmlEncodingIso8859_5},
    {"dos-874", kHtmlEncodingWindows874},
    {"ecma-114", kHtmlEncodingIso8859_6},
    {"ecma-118", kHtmlEncodingIso8859_7},
    {"elot_928", kHtmlEncodingIso8859_7},
    {"euc-jp", kHtmlEncodingEucJp},
    {"euc-kr", kHtmlEncodingEucKr},
    {"gb18030", kHtmlEncodingGb18030},
    {"gb2312", kHtmlEncodingGbk},
    {"gbk", kHtmlEncodingGbk},
    {"gb_2312", kHtmlEncodingGbk},
    {"gb_2312-80", kHtmlEncodingGbk},
    {"greek", kHtmlEncodingIso8859_7},
    {"greek8", kHtmlEncodingIso8859_7},
    {"hebrew", kHtmlEncodingIso8859_8},
    {"hz-gb-2312", kHtmlEncodingReplacement},
    {"ibm819", kHtmlEncodingWindows1252},
    {"ibm866", kHtmlEncodingIbm866},
    {"iso-10646-ucs-2", kHtmlEncodingUtf16Le},
    {"iso-2022-cn", kHtmlEncodingReplacement},
    {"iso-2022-cn-ext", kHtmlEncodingReplacement},
    {"iso-2022-jp", kHtmlEncodingIso2022Jp},
    {"iso-2022-kr", kHtmlEncodingReplacement},
    {"iso-8859-1", kHtmlEncodingWindows1252},
    {"iso-8859-10", kHtmlEncodingIso8859_10},
    {"iso-8859-11", kHtmlEncodingWindows874},
    {"iso-8859-13", kHtmlEncodingIso8859_13},
    {"iso-8859-14", kHtmlEncodingIso8859_14},
    {"iso-8859-15", kHtmlEncodingIso8859_15},
    {"iso-8859-16", kHtmlEncodingIso8859_16},
    {"iso-8859-2", kHtmlEncodingIso8859_2},
    {"iso-8859-3", kHtmlEncodingIso8859_3},
    {"iso-8859-4", kHtmlEncodingIso8859_4},
    {"iso-8859-5", kHtmlEncodingIso8859_5},
    {"iso-8859-6", kHtmlEncodingIso8859_6},
    {"iso-8859-6-e", kHtmlEncodingIso8859_6},
    {"iso-8859-6-i", kHtmlEncodingIso8859_6},
    {"iso-8859-7", kHtmlEncodingIso8859_7},
    {"iso-8859-8", kHtmlEncodingIso8859_8},
    {"iso-8859-8-e", kHtmlEncodingIso8859_8},
    {"iso-8859-8-i", kHtmlEncodingIso8859_8I},
    {"iso-8859-9", kHtmlEncodingWindows1254},
    {"iso-ir-100", kHtmlEncodingWindows1252},
    {"iso-ir-101", kHtmlEncodingIso8859_2},
    {"iso-ir-109", kHtmlEncodingIso8859_3},
    {"iso-ir-110", kHtmlEncodingIso8859_4},
    {"iso-ir-126", kHtmlEncodingIso8859_7},
    {"iso-ir-127", kHtmlEncodingIso8859_6},
    {"iso-ir-138", kHtmlEncodingIso8859_8},
    {"iso-ir-144", kHtmlEncodingIso8859_5},
    {"iso-ir-148", kHtmlEncodingWindows1254},
    {"iso-ir-149", kHtmlEncodingEucKr},
    {"iso-ir-157", kHtmlEncodingIso8859_10},
    {"iso-ir-58", kHtmlEncodingGbk},
    {"iso8859-1", kHtmlEncodingWindows1252},
    {"iso8859-10", kHtmlEncodingIso8859_10},
    {"iso8859-11", kHtmlEncodingWindows874},
    {"iso8859-13", kHtmlEncodingIso8859_13},
    {"iso8859-14", kHtmlEncodingIso8859_14},
    {"iso8859-15", kHtmlEncodingIso8859_15},
    {"iso8859-2", kHtmlEncodingIso8859_2},
    {"iso8859-3", kHtmlEncodingIso8859_3},
    {"iso8859-4", kHtmlEncodingIso8859_4},
    {"iso8859-5", kHtmlEncodingIso8859_5},
    {"iso8859-6", kHtmlEncodingIso8859_6},
    {"iso8859-7", kHtmlEncodingIso8859_7},
    {"iso8859-8", kHtmlEncodingIso8859_8},
    {"iso8859-9", kHtmlEncodingWindows1254},
    {"iso88591", kHtmlEncodingWindows1252},
    {"iso885910", kHtmlEncodingIso8859_10},
    {"iso885911", kHtmlEncodingWindows874},
    {"iso885913", kHtmlEncodingIso8859_13},
    {"iso885914", kHtmlEncodingIso8859_14},
    {"iso885915", kHtmlEncodingIso8859_15},
    {"iso88592", kHtmlEncodingIso8859_2},
    {"iso88593", kHtmlEncodingIso8859_3},
    {"iso88594", kHtmlEncodingIso8859_4},
    {"iso88595", kHtmlEncodingIso8859_5},
    {"iso88596", kHtmlEncodingIso8859_6},
    {"iso88597", kHtmlEncodingIso8859_7},
    {"iso88598", kHtmlEncodingIso8859_8},
    {"iso88599", kHtmlEncodingWindows1254},
    {"iso_8859-1", kHtmlEncodingWindows1252},
    {"iso_8859-15", kHtmlEncodingIso8859_15},
    {"iso_8859-1:1987", kHtmlEncodingWindows1252},
    {"iso_8859-2", kHtmlEncodingIso8859_2},
    {"iso_8859-2:1987", kHtmlEncodingIso8859_2},
    {"iso_8859-3", kHtmlEncodingIso8859_3},
    {"iso_8859-3:1988", kHtmlEncodingIso8859_3},
    {"iso_8859-4", kHtmlEncodingIso8859_4},
    {"iso_8859-4:1988", kHtmlEncodingIso8859_4},
    {"iso_8859-5", kHtmlEncodingIso8859_5},
    {"iso_8859-5:1988", kHtmlEncodingIso8859_5},
    {"iso_8859-6", kHtmlEncodingIso8859_6},
    {"iso_8859-6:1987", kHtmlEncodingIso8859_6},
    {"iso_8859-7", kHtmlEncodingIso8859_7},
    {"iso_8859-7:1987", kHtmlEncodingIso8859_7},
    {"iso_8859-8", kHtmlEncodingIso8859_8},
    {"iso_8859-8:1988", kHtmlEncodingIso8859_8},
    {"iso_8859-9", kHtmlEncodingWindows1254},
    {"iso_8859-9:1989", kHtmlEncodingWindows1254},
    {"koi", kHtmlEncodingKoi8R},
    {"koi8", kHtmlEncodingKoi8R},
    {"koi8-r", kHtmlEncodingKoi8R},
    {"koi8-ru", kHtmlEncodingKoi8U},
    {"koi8-u", kHtmlEncodingKoi8U},
    {"koi8_r", kHtmlEncodingKoi8R},
    {"korean", kHtmlEncodingEucKr},
    {"ksc5601", kHtmlEncodingEucKr},
    {"ksc_5601", kHtmlEncodingEucKr},
    {"ks_c_5601-1987", kHtmlEncodingEucKr},
    {"ks_c_5601-1989", kHtmlEncodingEucKr},
    {"l1", kHtmlEncodingWindows1252},
    {"l2", kHtmlEncodingIso8859_2},
    {"l3", kHtmlEncodingIso8859_3},
    {"l4", kHtmlEncodingIso8859_4},
    {"l5", kHtmlEncodingWindows1254},
    {"l6", kHtmlEncodingIso8859_10},
    {"l9", kHtmlEncodingIso8859_15},
    {"latin1", kHtmlEncodingWindows1252},
    {"latin2", kHtmlEncodingIso8859_2},
    {"latin3", kHtmlEncodingIso8859_3},
    {"latin4", kHtmlEncodingIso8859_4},
    {"latin5", kHtmlEncodingWindows1254},
    {"latin6", kHtmlEncodingIso8859_10},
    {"logical", kHtmlEncodingIso8859_8I},
    {"mac", kHtmlEncodingMacintosh},
    {"macintosh", kHtmlEncodingMacintosh},
    {"ms932", kHtmlEncodingShiftJis},
    {"ms_kanji", kHtmlEncodingShiftJis},
    {"replacement", kHtmlEncodingReplacement},
    {"shift-jis", kHtmlEncodingShiftJis},
    {"shift_jis", kHtmlEncodingShiftJis},
    {"sjis", kHtmlEncodingShiftJis},
    {"sun_eu_greek", kHtmlEncodingIso8859_7},
    {"tis-620", kHtmlEncodingWindows874},
    {"ucs-2", kHtmlEncodingUtf16Le},
    {"unicode", kHtmlEncodingUtf16Le},
    {"unicode-1-1-utf-8", kHtmlEncodingUtf8},
    {"unicode11utf8", kHtmlEncodingUtf8},
    {"unicode20utf8", kHtmlEncodingUtf8},
    {"unicodefeff", kHtmlEncodingUtf16Le},
    {"unicodefffe", kHtmlEncodingUtf16Be},
    {"us-ascii", kHtmlEncodingWindows1252},
    {"utf-16", kHtmlEncodingUtf16Le},
    {"utf-16be", kHtmlEncodingUtf16Be},
    {"utf-16le", kHtmlEncodingUtf16Le},
    {"utf-8", kHtmlEncodingUtf8},
    {"utf8", kHtmlEncodingUtf8},
    {"visual", kHtmlEncodingIso8859_8},
    {"windows-1250", kHtmlEncodingWindows1250},
    {"windows-1251", kHtmlEncodingWindows1251},
    {"windows-1252", kHtmlEncodingWindows1252},
    {"windows-1253", kHtmlEncodingWindows1253},
    {"windows-1254", kHtmlEncodingWindows1254},
    {"windows-1255", kHtmlEncodingWindows1255},
    {"windows-1256", kHtmlEncodingWindows1256},
    {"windows-1257", kHtmlEncodingWindows1257},
    {"windows-1258", kHtmlEncodingWindows1258},
    {"windows-31j", kHtmlEncodingShiftJis},
    {"windows-874", kHtmlEncodingWindows874},
    {"windows-949", kHtmlEncodingEucKr},
    {"x-cp1250", kHtmlEncodingWindows1250},
    {"x-cp1251", kHtmlEncodingWindows1251},
    {"x-cp1252", kHtmlEncodingWindows1252},
    {"x-cp1253", kHtmlEncodingWindows1253},
    {"x-cp1254", kHtmlEncodingWindows1254},
    {"x-cp1255", kHtmlEncodingWindows1255},
    {"x-cp1256", kHtmlEncodingWindows1256},
    {"x-cp1257", kHtmlEncodingWindows1257},
    {"x-cp1258", kHtmlEncodingWindows1258},
    {"x-euc-jp", kHtmlEncodingEucJp},
    {"x-gbk", kHtmlEncodingGbk},
    {"x-mac-cyrillic", kHtmlEncodingMacCyrillic},
    {"x-mac-roman", kHtmlEncodingMacintosh},
    {"x-mac-ukrainian", kHtmlEncodingMacCyrillic},
    {"x-sjis", kHtmlEncodingShiftJis},
    {"x-unicode20utf8", kHtmlEncodingUtf8},
    {"x-user-defined", kHtmlEncodingUserDefined},
    {"x-x-big5", kHtmlEncodingBig5},
};

// Compares ASCII-upper-cased characters until `a` ends or a pair differs, then orders by that pair
// as unsigned bytes; the NUL at the end of the shorter string makes it sort first. Folding to
// upper case matters: "gbk" sorts before "gb_2312" because 'K' (0x4B) is below '_' (0x5F), while
// lower-case 'k' (0x6B) would sort after it.
constexpr bool foldedLess(const char* a, const char* b) {
  for (; *a != 0 && Ascii_ToUpper(*a) == Ascii_ToUpper(*b); ++a, ++b) {
  }
  return static_cast<unsigned char>(Ascii_ToUpper(*a)) < static_cast<unsigned char>(Ascii_ToUpper(*b));
}

// Each adjacent pair must be strictly increasing, so a duplicated label fails the check just as a
// misplaced one does.
constexpr bool labelsSorted() {
  for (std::size_t i = 1; i < std::size(kLabels); ++i) {
    if (!foldedLess(kLabels[i - 1].label, kLabels[i].label)) return false;
  }
  return true;
}
static_assert(labelsSorted(), "the label lookup is a binary search");

// A label longer than this cannot match any entry, so it is rejected before being copied into the
// fixed lookup buffer.
constexpr int kLongestLabel = 19;  // "cseucpkdfmtjapanese"

// Strips Ascii_IsSpace characters from both ends; an all-blank value comes back empty.
std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && Ascii_IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && Ascii_IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Case-insensitive binary search of kLabels over the half-open range [low, high): "  UTF-8 " trims
// to "UTF-8" and matches "utf-8". Unknown, empty or over-long labels give kHtmlEncodingNone.
HtmlEncoding encodingForLabel(std::string_view label) {
  label = trimSpace(label);
  if (label.empty() || label.size() > kLongestLabel) return kHtmlEncodingNone;
  // The copy gets a terminating NUL because String_CompareNoCaseOrder is handed C strings, not
  // views.
  char wanted[kLongestLabel + 1];
  std::memcpy(wanted, label.data(), label.size());
  wanted[label.size()] = 0;
  std::size_t low = 0;
  std::size_t high = std::size(kLabels);
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    int order = 0;
    // As the branches below use it, a negative order means the table entry sorts before the wanted
    // label, so the search moves right.
    String_CompareNoCaseOrder(kLabels[middle].label, wanted, &order);
    if (order == 0) return kLabels[middle].encoding;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return kHtmlEncodingNone;
}

// The longest Content-Type or meta content value searched for a charset.
constexpr int kTypeValueSize = 1024;

// The encoding named by the charset parameter of a Content-Type value (the standard's way of
// reading a meta element's content, which suits the header too): "charset", blanks, "=", blanks,
// then a quoted value or one up to a blank or ";". Later "charset" words are tried when one is
// not followed by "=".
HtmlEncoding encodingOfType(std::string_view type) {
  // The value is copied into a NUL-terminated buffer of at most kTypeValueSize - 1 bytes; anything
  // beyond that is not searched. Example: `text/html; charset = "utf-8"` finds the word, skips
  // blanks, '=' and blanks, sees a quote, and looks up "utf-8".
  char text[kTypeValueSize];
  const std::size_t length = type.size() < sizeof text - 1 ? type.size() : sizeof text - 1;
  std::memcpy(text, type.data(), length);
  text[length] = 0;
  constexpr std::size_t kWordLength = 7;  // "charset"
  const char* from = text;
  for (;;) {
    const char* found = nullptr;
    if (!String_FindTextNoCase(from, "charset", &found)) return kHtmlEncodingNone;
    const char* p = found + kWordLength;
    while (Ascii_IsSpace(*p)) ++p;
    // A "charset" not followed by '=' is skipped and the search resumes after it, so "charset;
    // charset=koi8-r" still finds koi8-r.
    if (*p != '=') {
      from = p;
      continue;
    }
    ++p;
    while (Ascii_IsSpace(*p)) ++p;
    if (*p == '"' || *p == '\'') {
      const char* close = nullptr;
      // The closing quote must be the same character as the opening one; without it the result is
      // kHtmlEncodingNone rather than the rest of the value.
      if (!String_FindChar(p + 1, *p, &close)) return kHtmlEncodingNone;
      // The label is the bytes strictly between the quotes; empty quotes give an empty label and
      // so kHtmlEncodingNone.
      return encodingForLabel(std::string_view(p + 1, static_cast<std::size_t>(close - p - 1)));
    }
    const char* end = p;
    while (*end != 0 && !Ascii_IsSpace(*end) && *end != ';') ++end;
    return encodingForLabel(std::string_view(p, static_cast<std::size_t>(end - p)));
  }
}

// The value of attribute `name` of `member` as a view; empty when missing.
std::string_view attributeOf(HtmlStruct* document, MemberStruct* member, const char* name,
                             bool* found) {
  // Start as null and zero so a missing attribute yields an empty view; `found` tells a missing
  // attribute from an empty one.
  const char* value = nullptr;
  int length = 0;
  *found = Html_FindMemberAttribute(document, member, name, &value, &length) == 1;
  return std::string_view(value, static_cast<std::size_t>(length));
}

// The encoding the first <meta> that names one declares, among the members that begin in the
// first kHtmlPrescanSize bytes of the text.
HtmlEncoding encodingOfMeta(HtmlStruct* document) {
  // Member names are recognised as lying in document->text by address: a name pointer after the
  // start and within kHtmlTextCapacity bytes of it. Members whose names lie elsewhere are skipped,
  // not counted against the prescan limit.
  const auto text = reinterpret_cast<std::uintptr_t>(document->text);
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    const auto name = reinterpret_cast<std::uintptr_t>(member->name);
    const bool inText = name > text && name - text <= kHtmlTextCapacity;
    // The offset of the '<' one byte before the name decides the limit: a name at offset 5 puts
    // its '<' at offset 4. The walk stops at the first in-text member whose tag starts at or
    // beyond kHtmlPrescanSize, whatever follows it.
    if (inText && name - 1 - text >= kHtmlPrescanSize) break;  // the "<" starts the tag
    if (!inText || !Html_IsMemberName(document, member, "meta")) continue;
    bool found = false;
    HtmlEncoding encoding = kHtmlEncodingNone;
    const std::string_view charset = attributeOf(document, member, "charset", &found);
    // A charset attribute, when present, settles this meta element; an unknown label there leaves
    // None and the loop moves to the next meta without reading http-equiv.
    if (found) {
      encoding = encodingForLabel(charset);
    } else {
      const std::string_view equiv = trimSpace(attributeOf(document, member, "http-equiv", &found));
      constexpr std::string_view kContentType = "content-type";
      // Zero-filled and written only when the value has the length of "content-type", so the copy
      // stays within the 13 bytes and keeps its NUL; a value of any other length leaves it empty
      // and never compares equal.
      char folded[sizeof "content-type"] = {};
      if (equiv.size() == kContentType.size()) std::memcpy(folded, equiv.data(), equiv.size());
      if (String_CompareNoCase(folded, kContentType.data()) == 1) {
        const std::string_view content = attributeOf(document, member, "content", &found);
        if (found) encoding = encodingOfType(content);
      }
    }
    // A meta declaring UTF-16 is taken as UTF-8, since the prescan has just read the page as
    // ASCII-compatible bytes.
    if (encoding == kHtmlEncodingUtf16Be || encoding == kHtmlEncodingUtf16Le) {
      return kHtmlEncodingUtf8;
    }
    // x-user-defined declared in a meta element is taken as windows-1252.
    if (encoding == kHtmlEncodingUserDefined) return kHtmlEncodingWindows1252;
    // A meta naming no known encoding does not end the search; the next meta element is tried.
    if (encoding != kHtmlEncodingNone) return encoding;
  }
  return kHtmlEncodingNone;
}

// The UTF-8 sequence at `bytes` (`length` > 0 bytes left), as the web's decoder reads it.
Utf8Sequence sequenceAt(const unsigned char* bytes, std::size_t length) {
  // The returned sequence reports its byte length, whether it is whole, and whether it was stopped
  // by the end of the bytes.
  return String_ReadUtf8(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

// The bytes at the start of `bytes` that form well-formed UTF-8; a sequence cut by the end
// counts as well formed when `cutEndOk`.
std::size_t validUtf8Prefix(const unsigned char* bytes, std::size_t length, bool cutEndOk) {
  // Returns the offset of the first ill-formed sequence, or `length` when there is none. Example:
  // "abcdefgh\xC3\xA9" passes the first eight bytes as one word, then reads C3 A9 as one whole
  // two-byte sequence and returns 10.
  std::size_t at = 0;
  while (at < length) {
    // Eight ASCII bytes at a time: most text in most pages.
    while (at + 8 <= length) {
      std::uint64_t word;
      // memcpy reads the eight bytes without any alignment requirement; the mask is nonzero as
      // soon as one of them has its high bit set.
      std::memcpy(&word, bytes + at, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      at += 8;
    }
    if (at >= length) break;
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    const Utf8Sequence sequence = sequenceAt(bytes + at, length - at);
    // With `cutEndOk`, a trailing incomplete sequence such as a lone "\xE2\x82" counts as valid
    // and the whole length is returned.
    if (!sequence.whole) return cutEndOk && sequence.cut ? length : at;
    at += static_cast<std::size_t>(sequence.length);
  }
  return length;
}

// U+FFFD encoded as UTF-8.
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
constexpr int kReplacementLength = 3;

// UTF-8 with every ill-formed piece replaced by one U+FFFD, as the standard's decoder does.
// The bytes written: at most 3 per byte read.
int repairUtf8(const unsigned char* bytes, std::size_t length, char* out) {
  // Alternates between copying the longest valid run and writing one U+FFFD in place of the
  // ill-formed sequence after it, stepping over that sequence by the length sequenceAt reports. An
  // incomplete sequence at the end is replaced as well, because `cutEndOk` is false here.
  char* to = out;
  std::size_t at = 0;
  while (at < length) {
    const std::size_t good = validUtf8Prefix(bytes + at, length - at, false);
    std::memcpy(to, bytes + at, good);
    to += good;
    at += good;
    if (at == length) break;
    at += static_cast<std::size_t>(sequenceAt(bytes + at, length - at).length);
    std::memcpy(to, kReplacementUtf8, kReplacementLength);
    to += kReplacementLength;
  }
  return static_cast<int>(to - out);
}

// True for empty input; false as soon as any byte has its high bit set.
bool isAscii(const unsigned char* bytes, std::size_t length) {
  for (std::size_t at = 0; at < length; ++at) {
    if (bytes[at] >= 0x80) return false;
  }
  return true;
}

// Encodings whose text is ASCII where a byte is below 0x80, outside ISO-2022-JP's escapes.
bool asciiCompatible(int encoding) {
  // Only UTF-16 and replacement are excluded, so ISO-2022-JP passes here; Html_DecodeValue checks
  // for its escape byte separately.
  return encoding != kHtmlEncodingUtf16Be && encoding != kHtmlEncodingUtf16Le &&
         encoding != kHtmlEncodingReplacement;
}

// Makes the scratch hold at least `size` bytes; its content is not kept.
void reserveScratch(HtmlDecoderStruct* decoder, int size) {
  // Returns early when the buffer is already big enough; otherwise the old buffer is freed before
  // the new one is allocated, so its content is lost.
  if (decoder->scratchSize >= size) return;
  if (decoder->scratch != nullptr) {
    void* old = decoder->scratch;
    VEK_FREE(&old, decoder->scratchSize);
  }
  // Growth starts from the current size, or 4096 when nothing is allocated yet: from 0 a request
  // for 10000 bytes goes 4096, 8192, 16384.
  int grown = decoder->scratchSize > 0 ? decoder->scratchSize : 4096;
  while (grown < size) grown = grown > (1 << 29) ? size : grown * 2;
  decoder->scratch = static_cast<char*>(VEK_ALLOC(grown));
  decoder->scratchSize = grown;
}

// x-user-defined: ASCII below 0x80, U+F780 + (byte - 0x80) above. The bytes written.
int decodeUserDefined(const unsigned char* bytes, int length, char* out) {
  // Each byte 0x80 to 0xFF maps to U+F780 to U+F7FF, which take three UTF-8 bytes each; 0x80
  // becomes U+F780 and 0xFF becomes U+F7FF.
  char* to = out;
  for (int at = 0; at < length; ++at) {
    const unsigned b = bytes[at];
    if (b < 0x80) {
      *to++ = static_cast<char>(b);
      continue;
    }
    to += String_EncodeCodePoint(0xF780 + (b - 0x80), to);
  }
  return static_cast<int>(to - out);
}

}  // namespace

// Returns 1 with the encoding for a known label. Otherwise it returns 0 with kHtmlEncodingNone,
// and a length of zero or less returns 0 without a lookup.
int Html_EncodingForLabel(const char* label, int length, int* encoding) {
  VEK_CHECK_POINTER(label);
  VEK_CHECK_POINTER(encoding);
  *encoding = kHtmlEncodingNone;
  if (length <= 0) return 0;
  *encoding = encodingForLabel(std::string_view(label, static_cast<std::size_t>(length)));
  return *encoding != kHtmlEncodingNone ? 1 : 0;
}

// Both names are set to empty strings first, so callers get "" rather than stale pointers when
// None or an out-of-range number returns 0. A valid encoding can still have an empty converter
// name.
int Html_GetEncodingNames(int encoding, const char** name, const char** converterName) {
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(converterName);
  *name = "";
  *converterName = "";
  if (encoding <= kHtmlEncodingNone || encoding >= kHtmlEncodingEnd) return 0;
  *name = kEncodingNames[encoding].name;
  *converterName = kEncodingNames[encoding].converter;
  return 1;
}

// Stores the charset named by a Content-Type header, or kHtmlEncodingNone when it names none or an
// unknown one; either way it returns 1. `contentType` is read up to its NUL, and it counts only if
// stored before Html_DetectEncoding.
int Html_SetTransportType(HtmlStruct* document, const char* contentType) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(contentType);
  document->transportEncoding = encodingOfType(contentType);
  return 1;
}

// Precedence, highest first: an encoding already marked on the document, a UTF-8 byte-order mark,
// the transport charset with UTF-16 read as UTF-8, and the first <meta> in the prescan. Failing
// all of these, the text is checked: valid UTF-8 gives UTF-8, anything else windows-1252.
int Html_DetectEncoding(HtmlStruct* document, int* encoding) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(encoding);
  *encoding = kHtmlEncodingNone;
  const auto* bytes = reinterpret_cast<const unsigned char*>(document->text);
  if (document->markedEncoding != kHtmlEncodingNone) {
    *encoding = document->markedEncoding;
  } else if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    *encoding = kHtmlEncodingUtf8;
  } else if (document->transportEncoding != kHtmlEncodingNone) {
    const int named = document->transportEncoding;
    *encoding =
        named == kHtmlEncodingUtf16Be || named == kHtmlEncodingUtf16Le ? kHtmlEncodingUtf8 : named;
  } else {
    *encoding = encodingOfMeta(document);
  }
  // Only reached when no source names an encoding, including a meta whose label is unknown.
  if (*encoding == kHtmlEncodingNone) {
    // The tokeniser wrote NUL bytes only over ASCII bytes, so the text is as valid as the page.
    // A page cut by the read limit may end inside a sequence.
    const auto length = static_cast<std::size_t>(document->textUsed);
    // Text that reached kHtmlTextSize may stop partway through a character, so a trailing
    // incomplete sequence such as "\xE2\x82" does not rule out UTF-8.
    const bool cut = document->textUsed >= kHtmlTextSize;
    *encoding = validUtf8Prefix(bytes, length, cut) == length ? kHtmlEncodingUtf8
                                                              : kHtmlEncodingWindows1252;
  }
  return 1;
}

// Returns 0 for None or an out-of-range encoding, or when the platform converter cannot be opened;
// nothing is allocated in those cases. The converter stays zero-initialised for encodings that
// have no converter name.
int Html_CreateDecoder(int encoding, HtmlDecoderStruct** decoder) {
  VEK_CHECK_POINTER(decoder);
  *decoder = nullptr;
  if (encoding <= kHtmlEncodingNone || encoding >= kHtmlEncodingEnd) return 0;
  PlatformConverterStruct converter{};
  const char* converterName = kEncodingNames[encoding].converter;
  if (converterName[0] != 0 && !Platform_OpenConverter(&converter, converterName)) return 0;
  HtmlDecoderStruct* created = VEK_NEW(HtmlDecoderStruct);
  created->tag = kHtmlDecoderTag;
  created->encoding = encoding;
  created->converter = converter;
  *decoder = created;
  return 1;
}

// Closes the converter and frees the scratch, so any text an earlier Html_DecodeValue handed back
// must not be used after this.
int Html_DeleteDecoder(HtmlDecoderStruct** decoder) {
  VEK_CHECK_POINTER(decoder);
  VEK_CHECK_OBJECT(*decoder, kHtmlDecoderTag);
  HtmlDecoderStruct* gone = *decoder;
  Platform_CloseConverter(&gone->converter);
  if (gone->scratch != nullptr) {
    void* scratch = gone->scratch;
    VEK_FREE(&scratch, gone->scratchSize);
  }
  VEK_DELETE(decoder);
  return 1;
}

// Works in two steps: the value becomes UTF-8 in the converted area, unless it can be used as
// given, then character references are decoded into the decoded area. Both areas lie in the
// decoder's scratch, so the next call overwrites the result.
int Html_DecodeValue(HtmlDecoderStruct* decoder, const char* text, int length, int mode, char** out,
                     int* outLength) {
  VEK_CHECK_OBJECT(decoder, kHtmlDecoderTag);
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(out);
  VEK_CHECK_POINTER(outLength);
  *out = nullptr;
  *outLength = 0;
  // A negative length is treated as an empty value.
  if (length < 0) length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const auto count = static_cast<std::size_t>(length);
  const int encoding = decoder->encoding;

  // Each byte or unit becomes at most three bytes of UTF-8 (a replacement included); a
  // reference at most doubles what it replaces.
  const int convertedRoom = 3 * length + 4;
  const int decodedRoom = 2 * convertedRoom + 1;
  reserveScratch(decoder, convertedRoom + decodedRoom);
  char* converted = decoder->scratch;
  // The two areas do not overlap, so copying converted text into the decoded area is a plain
  // memcpy.
  char* decoded = decoder->scratch + convertedRoom;

  // Stays pointing at the caller's text when no conversion is needed, which saves one copy.
  const char* source = text;  // UTF-8 from here on
  int sourceLength = length;
  // Text is used unchanged when it is valid UTF-8 in UTF-8, or all ASCII in an ASCII-compatible
  // encoding. ISO-2022-JP also needs no ESC (0x1B) byte. "abc" in windows-1252 is used as is;
  // "caf\xE9" goes through the converter.
  const bool plain =
      encoding == kHtmlEncodingUtf8
          ? validUtf8Prefix(bytes, count, false) == count
          : asciiCompatible(encoding) && isAscii(bytes, count) &&
                (encoding != kHtmlEncodingIso2022Jp || std::memchr(text, 0x1B, count) == nullptr);
  if (!plain) {
    source = converted;
    if (encoding == kHtmlEncodingReplacement) {
      // The standard's replacement decoder yields one U+FFFD for a whole input.
      std::memcpy(converted, kReplacementUtf8, kReplacementLength);
      // Any non-empty input becomes exactly one U+FFFD, and empty input stays empty; replacement
      // never counts as plain because asciiCompatible excludes it.
      sourceLength = length > 0 ? kReplacementLength : 0;
    } else if (encoding == kHtmlEncodingUserDefined) {
      sourceLength = decodeUserDefined(bytes, length, converted);
    } else if (encoding == kHtmlEncodingUtf8) {
      sourceLength = repairUtf8(bytes, count, converted);
    } else {
      std::size_t written = 0;
      // Conversion is bounded by convertedRoom, and only the count of bytes written is taken from
      // it.
      Platform_ConvertWith(&decoder->converter, text, count, converted,
                           static_cast<std::size_t>(convertedRoom), &written);
      sourceLength = static_cast<int>(written);
    }
  }
  // Raw mode, or a value without '&', is copied as is with a terminating NUL, and its length is
  // that of the UTF-8 source.
  if (mode == kHtmlValueRaw ||
      std::memchr(source, '&', static_cast<std::size_t>(sourceLength)) == nullptr) {
    std::memcpy(decoded, source, static_cast<std::size_t>(sourceLength));
    decoded[sourceLength] = 0;
    *out = decoded;
    *outLength = sourceLength;
    return 1;
  }
  *outLength = Html_DecodeReferences(source, sourceLength, mode == kHtmlValueAttribute ? 1 : 0,
                                     decoded, decodedRoom);
  *out = decoded;
  return 1;
}
