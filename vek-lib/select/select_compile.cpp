// select: the selector text read by a recursive-descent parser (its depth bounded by
// kSelectNestingMaximum) into the flat compiled form, and the error line when it cannot be.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "select/select.h"
#include "select/select_parts.h"
#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "select";

// Why a text is no selector: the texts follow "(at N: " in the error line; those marked quote
// the character or name where it failed, and close the quote.
enum SelectError : std::uint8_t {
  kErrorNone = 0,
  kErrorSelector,         // nothing where a selector must begin
  kErrorAfterCombinator,  // a combinator at the end of a compound list
  kErrorIdentifier,       // "." or "#" without a name
  kErrorAttributeName,
  kErrorAttributeOperator,
  kErrorAttributeValue,
  kErrorAttributeFlag,
  kErrorAttributeEnd,
  kErrorQuote,
  kErrorParenthesis,
  kErrorPseudoName,
  kErrorUnknownPseudo,
  kErrorPseudoElement,
  kErrorNth,
  kErrorHasInHas,
  kErrorNesting,
  kErrorLength,
  kErrorUnexpected,
  kErrorEnd
};

struct ErrorText {
  const char* text;
  bool quotes;  // the detail follows, then a closing quote
};
constexpr ErrorText kErrorTexts[kErrorEnd] = {
    {"", false},
    {"expected a selector", false},
    {"expected a selector after \"", true},
    {"expected a name after \"", true},
    {"expected an attribute name", false},
    {"expected \"]\" or an attribute operator", false},
    {"expected an attribute value", false},
    {"expected \"]\" or the flag i or s, not \"", true},
    {"expected \"]\"", false},
    {"expected a closing quote", false},
    {"expected \")\"", false},
    {"expected a pseudo-class name", false},
    {"unknown pseudo-class \":", true},
    {"pseudo-elements are not supported", false},
    {"expected An+B", false},
    {":has() inside :has()", false},
    {"pseudo-classes nested deeper than 32", false},
    {"longer than 8192 bytes", false},
    {"unexpected \"", true},
};
static_assert(kSelectNestingMaximum == 32 && kSelectLengthMaximum == 8192,
              "the error texts name the bounds");

// The most bytes of the selector, and of the name in question, an error line quotes.
constexpr int kQuotedMaximum = 200;
constexpr std::size_t kDetailMaximum = 64;
// An+B numbers saturate here: no sibling index comes near it.
constexpr std::int64_t kNthMaximum = 1000000000;

bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool isNameStart(unsigned char c) {
  return Ascii_IsLetter(c) || c == '_' || c >= 0x80 || c == 0;
}
bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool isName(unsigned char c) {
  return isNameStart(c) || isDigit(c) || c == '-';
}
int hexValue(unsigned char c) {
  if (isDigit(c)) return c - '0';
  c = Ascii_ToLower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

struct PseudoName {
  const char* name;
  SelectSimpleKind kind;
};
constexpr PseudoName kPlainPseudos[] = {
    {"first-child", kSelectFirstChild},
    {"last-child", kSelectLastChild},
    {"only-child", kSelectOnlyChild},
    {"first-of-type", kSelectFirstOfType},
    {"last-of-type", kSelectLastOfType},
    {"only-of-type", kSelectOnlyOfType},
    {"empty", kSelectEmpty},
    {"root", kSelectRoot},
    {"link", kSelectLink},
};
constexpr PseudoName kFunctionPseudos[] = {
    {"not", kSelectNot},
    {"is", kSelectIs},
    {"where", kSelectIs},  // matches as :is(); the two differ only in specificity
    {"has", kSelectHas},
    {"nth-child", kSelectNthChild},
    {"nth-last-child", kSelectNthLastChild},
    {"nth-of-type", kSelectNthOfType},
    {"nth-last-of-type", kSelectNthLastOfType},
};

// The parser: a cursor over the text, the parts built so far, and a sticky first error.
class Parser {
 public:
  Parser(const char* text, int length) : text_(text), length_(length) {}

  // The whole text as one selector list; false with the error set.
  bool parseAll() {
    const int list = parseList(false, 0);
    if (list < 0) return false;
    if (pos_ < length_) return fail(kErrorUnexpected, pos_, characterAt(pos_));
    return true;
  }

  SelectError error = kErrorNone;
  int errorAt = 0;     // 0-based byte of the failure
  std::string detail;  // the character or name the error text quotes
  std::vector<SelectList> lists;
  std::vector<SelectComplex> complexes;
  std::vector<SelectCompound> compounds;
  std::vector<SelectSimple> simples;
  std::string texts;

 private:
  bool fail(SelectError why, int at, std::string_view quoted = {}) {
    if (error == kErrorNone) {
      error = why;
      errorAt = at;
      detail = std::string(quoted);
    }
    return false;
  }

  // The byte `offset` past the cursor; past the end 0xFF, which is no punctuation (callers that
  // would take it for a name byte ask has() first).
  unsigned char peek(int offset = 0) const {
    return pos_ + offset < length_ ? static_cast<unsigned char>(text_[pos_ + offset]) : 0xFF;
  }
  bool atEnd() const { return pos_ >= length_; }
  bool has(int offset = 0) const { return pos_ + offset < length_; }

  // The UTF-8 character at `at`, whole, for quoting.
  std::string_view characterAt(int at) const {
    const unsigned char lead = static_cast<unsigned char>(text_[at]);
    int size = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + size > length_) size = length_ - at;
    return std::string_view(text_ + at, static_cast<std::size_t>(size));
  }

  int skipBlanks() {
    const int start = pos_;
    while (has() && isBlank(peek())) ++pos_;
    return pos_ - start;
  }

  // A backslash at `offset` that starts an escape (not one before a line end).
  bool validEscape(int offset) const {
    if (!has(offset) || peek(offset) != '\\') return false;
    const unsigned char next = has(offset + 1) ? peek(offset + 1) : 0;
    return next != '\n' && next != '\r' && next != '\f';
  }
  bool startsName(int offset) const {
    if (!has(offset)) return false;
    const unsigned char c = peek(offset);
    if (c == '-') {
      return has(offset + 1) &&
             (isNameStart(peek(offset + 1)) || peek(offset + 1) == '-' || validEscape(offset + 1));
    }
    return isNameStart(c) || validEscape(offset);
  }

  // After the backslash: the escaped character as UTF-8 onto `out`.
  void consumeEscape(std::string* out) {
    if (atEnd()) {
      out->append("\xEF\xBF\xBD");
      return;
    }
    if (hexValue(peek()) < 0) {
      const unsigned char c = peek();
      ++pos_;
      if (c == 0) {
        out->append("\xEF\xBF\xBD");
      } else {
        out->push_back(static_cast<char>(c));
      }
      return;
    }
    std::uint32_t code = 0;
    for (int digits = 0; digits < 6 && has() && hexValue(peek()) >= 0; ++digits, ++pos_) {
      code = code * 16 + static_cast<std::uint32_t>(hexValue(peek()));
    }
    if (has() && peek() == '\r' && has(1) && peek(1) == '\n') {
      pos_ += 2;
    } else if (has() && isBlank(peek())) {
      ++pos_;
    }
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
    char bytes[4];
    out->append(bytes, static_cast<std::size_t>(String_EncodeCodePoint(code, bytes)));
  }

  // A name (the caller checked startsName or that a name character follows), escapes decoded.
  std::string consumeName() {
    std::string name;
    while (has()) {
      const unsigned char c = peek();
      if (c == '\\' && validEscape(0)) {
        ++pos_;
        consumeEscape(&name);
      } else if (c == 0) {
        name.append("\xEF\xBF\xBD");
        ++pos_;
      } else if (isName(c)) {
        name.push_back(static_cast<char>(c));
        ++pos_;
      } else {
        break;
      }
    }
    return name;
  }

  // A quoted string at the cursor; false with the error at its opening quote when it does not
  // close on its line.
  bool consumeString(std::string* out) {
    const int start = pos_;
    const unsigned char quote = peek();
    ++pos_;
    while (has()) {
      const unsigned char c = peek();
      if (c == quote) {
        ++pos_;
        return true;
      }
      if (c == '\n' || c == '\r' || c == '\f') break;
      ++pos_;
      if (c == '\\') {
        if (atEnd()) break;
        if (peek() == '\r' && has(1) && peek(1) == '\n') {
          pos_ += 2;  // an escaped line end continues the string
        } else if (peek() == '\n' || peek() == '\r' || peek() == '\f') {
          ++pos_;
        } else {
          consumeEscape(out);
        }
      } else if (c == 0) {
        out->append("\xEF\xBF\xBD");
      } else {
        out->push_back(static_cast<char>(c));
      }
    }
    return fail(kErrorQuote, start);
  }

  std::int32_t addText(std::string_view text) {
    const auto offset = static_cast<std::int32_t>(texts.size());
    texts.append(text);
    texts.push_back('\0');
    return offset;
  }

  static SelectSimple newSimple(SelectSimpleKind kind) {
    SelectSimple simple{};
    simple.kind = kind;
    simple.text = simple.exact = simple.value = simple.list = -1;
    return simple;
  }

  // A comma-separated list up to the end or an unmatched ")"; its index, or -1 on error.
  int parseList(bool relative, int depth) {
    std::vector<SelectComplex> mine;
    for (;;) {
      skipBlanks();
      SelectComplex complex{};
      if (!parseComplex(relative, depth, &complex)) return -1;
      mine.push_back(complex);
      skipBlanks();
      if (!has() || peek() != ',') break;
      ++pos_;
    }
    SelectList list{};
    list.first = static_cast<std::int32_t>(complexes.size());
    list.count = static_cast<std::int32_t>(mine.size());
    list.relative = relative ? 1 : 0;
    complexes.insert(complexes.end(), mine.begin(), mine.end());
    lists.push_back(list);
    return static_cast<int>(lists.size()) - 1;
  }

  static SelectCombinator combinatorOf(unsigned char c) {
    return c == '>'   ? kSelectChild
           : c == '+' ? kSelectNext
           : c == '~' ? kSelectLater
                      : kSelectNoCombinator;
  }

  // Compounds joined by combinators. Nested arguments finish their compounds first, so this
  // selector's compounds are gathered here and stored together at the end.
  bool parseComplex(bool relative, int depth, SelectComplex* complex) {
    std::vector<SelectCompound> mine;
    SelectCompound compound{};
    compound.combinator = relative ? kSelectDescendant : kSelectNoCombinator;
    int combinatorAt = -1;  // where a combinator that still needs its compound is
    if (relative && has() && combinatorOf(peek()) != kSelectNoCombinator) {
      compound.combinator = combinatorOf(peek());
      combinatorAt = pos_++;
      skipBlanks();
    }
    for (;;) {
      const int start = pos_;
      std::vector<SelectSimple> found;
      if (!parseCompound(depth, &found)) return false;
      if (pos_ == start) {
        if (combinatorAt >= 0) {
          return fail(kErrorAfterCombinator, pos_, characterAt(combinatorAt));
        }
        return fail(kErrorSelector, pos_);
      }
      compound.first = static_cast<std::int32_t>(simples.size());
      compound.count = static_cast<std::int32_t>(found.size());
      simples.insert(simples.end(), found.begin(), found.end());
      mine.push_back(compound);

      const int blanks = skipBlanks();
      if (!has()) break;
      const SelectCombinator next = combinatorOf(peek());
      if (next != kSelectNoCombinator) {
        compound.combinator = next;
        combinatorAt = pos_++;
        skipBlanks();
      } else if (blanks > 0 && peek() != ',' && peek() != ')') {
        compound.combinator = kSelectDescendant;
        combinatorAt = -1;
      } else {
        break;
      }
    }
    complex->first = static_cast<std::int32_t>(compounds.size());
    complex->count = static_cast<std::int32_t>(mine.size());
    compounds.insert(compounds.end(), mine.begin(), mine.end());
    return true;
  }

  // The simple selectors of one compound onto `found` (none when nothing at the cursor starts
  // one); false on error. A universal selector adds nothing: every element passes it.
  bool parseCompound(int depth, std::vector<SelectSimple>* found) {
    if (has() && peek() == '*') {
      ++pos_;
    } else if (startsName(0)) {
      const std::string name = consumeName();
      SelectSimple simple = newSimple(kSelectType);
      std::string lower = name;
      for (char& c : lower) c = Ascii_ToLower(c);
      simple.text = addText(lower);
      simple.exact = addText(name);
      found->push_back(simple);
    }
    while (has()) {
      const unsigned char c = peek();
      if (c == '#' || c == '.') {
        if (!startsName(1)) return fail(kErrorIdentifier, pos_ + 1, characterAt(pos_));
        ++pos_;
        SelectSimple simple = newSimple(c == '#' ? kSelectId : kSelectClass);
        simple.text = addText(consumeName());
        found->push_back(simple);
      } else if (c == '[') {
        if (!parseAttribute(found)) return false;
      } else if (c == ':') {
        if (!parsePseudo(depth, found)) return false;
      } else {
        break;
      }
    }
    return true;
  }

  bool parseAttribute(std::vector<SelectSimple>* found) {
    ++pos_;
    skipBlanks();
    if (!startsName(0)) return fail(kErrorAttributeName, pos_);
    const std::string name = consumeName();
    SelectSimple simple = newSimple(kSelectAttribute);
    std::string lower = name;
    for (char& c : lower) c = Ascii_ToLower(c);
    simple.text = addText(lower);
    simple.exact = addText(name);
    skipBlanks();
    if (has() && peek() == ']') {
      ++pos_;
      found->push_back(simple);
      return true;
    }
    static constexpr char kOperators[] = "~|^$*";
    if (has() && peek() == '=') {
      simple.match = kSelectEquals;
      ++pos_;
    } else if (has(1) && peek(1) == '=' && std::strchr(kOperators, peek()) != nullptr &&
               peek() != 0) {
      static constexpr SelectAttributeMatch kMatches[] = {
          kSelectIncludes, kSelectDash, kSelectPrefix, kSelectSuffix, kSelectContains};
      simple.match = kMatches[std::strchr(kOperators, peek()) - kOperators];
      pos_ += 2;
    } else {
      return fail(kErrorAttributeOperator, pos_);
    }
    skipBlanks();
    std::string value;
    if (has() && (peek() == '"' || peek() == '\'')) {
      if (!consumeString(&value)) return false;
    } else if (startsName(0)) {
      value = consumeName();
    } else {
      return fail(kErrorAttributeValue, pos_);
    }
    simple.value = addText(value);
    simple.valueLength = static_cast<std::int32_t>(value.size());
    skipBlanks();
    if (startsName(0)) {
      const int flagAt = pos_;
      const std::string flag = consumeName();
      if (flag.size() != 1 || (Ascii_ToLower(flag[0]) != 'i' && Ascii_ToLower(flag[0]) != 's')) {
        return fail(kErrorAttributeFlag, flagAt, flag);
      }
      simple.folded = Ascii_ToLower(flag[0]) == 'i' ? 1 : 0;
      skipBlanks();
    }
    if (!has() || peek() != ']') return fail(kErrorAttributeEnd, pos_);
    ++pos_;
    found->push_back(simple);
    return true;
  }

  bool parsePseudo(int depth, std::vector<SelectSimple>* found) {
    const int colon = pos_++;
    if (has() && peek() == ':') return fail(kErrorPseudoElement, colon);
    if (!startsName(0)) return fail(kErrorPseudoName, pos_);
    std::string name = consumeName();
    for (char& c : name) c = Ascii_ToLower(c);
    if (!has() || peek() != '(') {
      for (const PseudoName& pseudo : kPlainPseudos) {
        if (name == pseudo.name) {
          found->push_back(newSimple(pseudo.kind));
          return true;
        }
      }
      return fail(kErrorUnknownPseudo, colon, name);
    }
    const PseudoName* function = nullptr;
    for (const PseudoName& pseudo : kFunctionPseudos) {
      if (name == pseudo.name) function = &pseudo;
    }
    if (function == nullptr) return fail(kErrorUnknownPseudo, colon, name + "()");
    ++pos_;
    if (depth + 1 > kSelectNestingMaximum) return fail(kErrorNesting, colon);
    SelectSimple simple = newSimple(function->kind);
    skipBlanks();
    switch (function->kind) {
      case kSelectHas:
        if (insideHas_) return fail(kErrorHasInHas, colon);
        insideHas_ = true;
        simple.list = parseList(true, depth + 1);
        insideHas_ = false;
        break;
      case kSelectNot:
      case kSelectIs:
        simple.list = parseList(false, depth + 1);
        break;
      default:
        if (!parseNth(&simple.a, &simple.b)) return false;
        skipBlanks();
        if ((function->kind == kSelectNthChild || function->kind == kSelectNthLastChild) &&
            startsName(0)) {
          const int wordAt = pos_;
          std::string word = consumeName();
          if (word.size() != 2 || Ascii_ToLower(word[0]) != 'o' || Ascii_ToLower(word[1]) != 'f') {
            return fail(kErrorParenthesis, wordAt);
          }
          simple.list = parseList(false, depth + 1);
        }
        break;
    }
    if (error != kErrorNone) return false;
    skipBlanks();
    if (!has() || peek() != ')') return fail(kErrorParenthesis, pos_);
    ++pos_;
    found->push_back(simple);
    return true;
  }

  // Unsigned decimal digits (at least one) into *value, saturating.
  bool consumeDigits(std::int64_t* value) {
    if (!has() || !isDigit(peek())) return false;
    *value = 0;
    while (has() && isDigit(peek())) {
      *value = std::min<std::int64_t>(*value * 10 + (peek() - '0'), kNthMaximum);
      ++pos_;
    }
    return true;
  }

  // An+B as CSS writes it: odd, even, B, An, An+B, with the signs bound to their numbers and
  // blanks allowed only around the sign before B.
  bool parseNth(std::int64_t* a, std::int64_t* b) {
    const int start = pos_;
    if (startsName(0) && (peek() != '-' || Ascii_ToLower(peek(1)) != 'n')) {
      std::string word = consumeName();
      for (char& c : word) c = Ascii_ToLower(c);
      if (word == "odd" || word == "even") {
        *a = 2;
        *b = word == "odd" ? 1 : 0;
        return true;
      }
      pos_ = start;
      if (Ascii_ToLower(peek()) != 'n') return fail(kErrorNth, start);
    }
    std::int64_t sign = 1;
    if (has() && (peek() == '+' || peek() == '-')) {
      sign = peek() == '-' ? -1 : 1;
      ++pos_;
    }
    std::int64_t number = 0;
    const bool digits = consumeDigits(&number);
    if (!has() || Ascii_ToLower(peek()) != 'n') {
      if (!digits) return fail(kErrorNth, start);
      *a = 0;
      *b = sign * number;
      return nthEnds(start);
    }
    ++pos_;
    *a = sign * (digits ? number : 1);
    *b = 0;
    const int afterN = pos_;
    skipBlanks();
    if (has() && (peek() == '+' || peek() == '-')) {
      const std::int64_t sign2 = peek() == '-' ? -1 : 1;
      ++pos_;
      skipBlanks();
      if (!consumeDigits(b)) return fail(kErrorNth, start);
      *b *= sign2;
    } else {
      pos_ = afterN;
    }
    return nthEnds(start);
  }
  // An+B stands alone: what follows it is a blank, ")" or the end.
  bool nthEnds(int start) {
    if (has() && !isBlank(peek()) && peek() != ')') return fail(kErrorNth, start);
    return true;
  }

  const char* text_;
  int length_;
  int pos_ = 0;
  bool insideHas_ = false;
};

// The error line into `error`: the selector quoted (control bytes as blanks, so it stays one
// line; cut past kQuotedMaximum bytes), where it fails and why.
void writeError(const char* text, int length, SelectError why, int at, std::string_view detail,
                char* error, int capacity) {
  std::string line = "Error: Invalid selector [";
  const int quoted = std::min(length, kQuotedMaximum);
  for (int i = 0; i < quoted; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    line.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
  }
  if (quoted < length) line.append("...");
  line.append("] (at ");
  line.append(std::to_string(at + 1));
  line.append(": ");
  line.append(kErrorTexts[why].text);
  if (kErrorTexts[why].quotes) {
    std::size_t size = detail.size();
    if (size > kDetailMaximum) {
      size = kDetailMaximum;  // cut before a character, not inside one
      while (size > 0 && (static_cast<unsigned char>(detail[size]) & 0xC0) == 0x80) --size;
    }
    for (std::size_t i = 0; i < size; ++i) {
      const char c = detail[i];
      line.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    }
    if (size < detail.size()) line.append("...");
    line.push_back('"');
  }
  line.push_back(')');
  String_CopyN(error, line.c_str(), capacity);
}

// Rounds up to the alignment of the widest part.
std::size_t aligned(std::size_t bytes) {
  return (bytes + 15) / 16 * 16;
}

}  // namespace

int Select_Compile(const char* text, int length, SelectStruct** select, char* error, int capacity) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(select);
  VEK_CHECK_POINTER(error);
  *select = nullptr;
  if (capacity > 0) error[0] = '\0';
  if (length < 0) length = 0;

  if (length > kSelectLengthMaximum) {
    writeError(text, length, kErrorLength, kSelectLengthMaximum, {}, error, capacity);
    return 0;
  }
  Parser parser(text, length);
  if (!parser.parseAll()) {
    writeError(text, length, parser.error, parser.errorAt, parser.detail, error, capacity);
    return 0;
  }

  // One block: the header record, then each array, each aligned.
  const std::size_t listBytes = aligned(parser.lists.size() * sizeof(SelectList));
  const std::size_t complexBytes = aligned(parser.complexes.size() * sizeof(SelectComplex));
  const std::size_t compoundBytes = aligned(parser.compounds.size() * sizeof(SelectCompound));
  const std::size_t simpleBytes = aligned(parser.simples.size() * sizeof(SelectSimple));
  const std::size_t headerBytes = aligned(sizeof(SelectParts));
  const std::size_t total = headerBytes + listBytes + complexBytes + compoundBytes + simpleBytes +
                            parser.texts.size() + 1;
  char* block = static_cast<char*>(VEK_ALLOC(static_cast<int>(total)));
  char* cursor = block + headerBytes;
  auto place = [&cursor](const auto& items, std::size_t bytes) {
    using Item = typename std::decay_t<decltype(items)>::value_type;
    if (!items.empty()) std::memcpy(cursor, items.data(), items.size() * sizeof(Item));
    const Item* at = reinterpret_cast<const Item*>(cursor);
    cursor += bytes;
    return at;
  };
  auto* parts = reinterpret_cast<SelectParts*>(block);
  parts->lists = place(parser.lists, listBytes);
  parts->complexes = place(parser.complexes, complexBytes);
  parts->compounds = place(parser.compounds, compoundBytes);
  parts->simples = place(parser.simples, simpleBytes);
  std::memcpy(cursor, parser.texts.data(), parser.texts.size());
  parts->texts = cursor;
  parts->listCount = static_cast<std::int32_t>(parser.lists.size());
  parts->simpleCount = static_cast<std::int32_t>(parser.simples.size());

  *select = VEK_NEW(SelectStruct);
  (*select)->tag = kSelectTag;
  (*select)->parts = parts;
  (*select)->partsBytes = static_cast<int>(total);
  return 1;
}

int Select_Delete(SelectStruct** select) {
  VEK_CHECK_POINTER(select);
  if (*select == nullptr) return 1;
  VEK_CHECK_OBJECT(*select, kSelectTag);
  void* parts = (*select)->parts;
  VEK_FREE(&parts, (*select)->partsBytes);
  VEK_DELETE(select);
  return 1;
}
