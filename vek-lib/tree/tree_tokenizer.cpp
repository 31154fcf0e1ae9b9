// tree: the HTML tokenizer for the tree builder. One loop over the states; text collects until
// a token ends it; character references are decoded per run of text or attribute value by the
// html module's decoder, which reads them as the tokenizer's reference states would.
#include "tree/tree_tokenizer.h"

#include <cstring>

#include "html/html.h"
#include "vek-str/vek-str.h"

namespace {

enum State : std::uint8_t {
  sData, sRcdata, sRawtext, sScriptData, sPlaintext, sTagOpen, sEndTagOpen, sTagName,
  sRcdataLess, sRcdataEndOpen, sRcdataEndName, sRawtextLess, sRawtextEndOpen, sRawtextEndName,
  sScriptLess, sScriptEndOpen, sScriptEndName, sScriptEscapeStart, sScriptEscapeStartDash,
  sScriptEscaped, sScriptEscapedDash, sScriptEscapedDashDash, sScriptEscapedLess,
  sScriptEscapedEndOpen, sScriptEscapedEndName, sScriptDoubleEscapeStart, sScriptDoubleEscaped,
  sScriptDoubleEscapedDash, sScriptDoubleEscapedDashDash, sScriptDoubleEscapedLess,
  sScriptDoubleEscapeEnd, sBeforeAttrName, sAttrName, sAfterAttrName, sBeforeAttrValue,
  sAttrValueDouble, sAttrValueSingle, sAttrValueUnquoted, sAfterAttrValueQuoted, sSelfClosing,
  sBogusComment, sMarkupOpen, sCommentStart, sCommentStartDash, sComment, sCommentLess,
  sCommentLessBang, sCommentLessBangDash, sCommentLessBangDashDash, sCommentEndDash, sCommentEnd,
  sCommentEndBang, sDoctype, sBeforeDoctypeName, sDoctypeName, sAfterDoctypeName,
  sAfterPublicKeyword, sBeforePublicId, sPublicIdDouble, sPublicIdSingle, sAfterPublicId,
  sBetweenIds, sAfterSystemKeyword, sBeforeSystemId, sSystemIdDouble, sSystemIdSingle,
  sAfterSystemId, sBogusDoctype, sCdata, sCdataBracket, sCdataEnd
};

constexpr int kEof = -1;
constexpr std::size_t kNoRaw = static_cast<std::size_t>(-1);

bool isWhite(int c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ';
}
bool isAlpha(int c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
int lower(int c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

void put(std::string& s, int c) {
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
    return;
  }
  char bytes[4];
  s.append(bytes, static_cast<std::size_t>(String_EncodeCodePoint(static_cast<std::uint32_t>(c), bytes)));
}

}  // namespace

struct Tokenizer {
  const unsigned char* text;
  int length;
  int at = 0;    // next byte to read
  int mark = 0;  // where the last read character began (for reconsuming)
  State state = sData;
  TokenSink sink;
  void* context;
  Token token{};
  Token textToken{};
  std::string pending;           // text not yet handed out
  std::size_t rawFrom = kNoRaw;  // where the part of `pending` with references undecoded begins
  std::string lastStartTag;
  std::string buffer;  // the temporary buffer of the end tag and escape states
  std::string scratch;
  bool allowCdata = false;
  bool attrRaw = false;  // the current attribute value still holds undecoded references

  // The next character, with CR LF and CR read as LF and malformed UTF-8 as U+FFFD.
  int read() {
    mark = at;
    if (at >= length) {
      at = length + 1;
      return kEof;
    }
    const unsigned c = text[at];
    if (c < 0x80) {
      ++at;
      if (c == '\r') {
        if (at < length && text[at] == '\n') ++at;
        return '\n';
      }
      return static_cast<int>(c);
    }
    int need = 0;
    unsigned code = 0, minimum = 0;
    if (c >= 0xC2 && c <= 0xDF) need = 1, code = c & 0x1F, minimum = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) need = 2, code = c & 0x0F, minimum = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) need = 3, code = c & 0x07, minimum = 0x10000;
    ++at;
    if (need == 0) return 0xFFFD;
    for (int i = 0; i < need; ++i) {
      if (at >= length || (text[at] & 0xC0) != 0x80) return 0xFFFD;
      const unsigned next = (code << 6) | (text[at] & 0x3F);
      // Overlong forms, surrogates and values past U+10FFFF stop at the first byte that shows them.
      if (i == 0 && ((need == 2 && ((c == 0xE0 && text[at] < 0xA0) || (c == 0xED && text[at] > 0x9F))) ||
                     (need == 3 && ((c == 0xF0 && text[at] < 0x90) || (c == 0xF4 && text[at] > 0x8F))))) {
        return 0xFFFD;
      }
      code = next;
      ++at;
    }
    return code >= minimum ? static_cast<int>(code) : 0xFFFD;
  }
  void reconsume() { at = mark; }

  bool lookingAt(const char* word, bool folded) {
    const int n = static_cast<int>(std::strlen(word));
    if (length - at < n) return false;
    for (int i = 0; i < n; ++i) {
      const int c = text[at + i];
      if (folded ? lower(c) != word[i] : c != word[i]) return false;
    }
    return true;
  }

  // ---- text ----
  int textStart = 0;  // offset of the first character of `pending`
  void textRaw(int c) {
    if (pending.empty()) textStart = mark;
    if (rawFrom == kNoRaw) rawFrom = pending.size();
    put(pending, c);
  }
  void textPlain(int c) {
    if (pending.empty()) textStart = mark;
    flushRaw();
    put(pending, c);
  }
  void textPlain(const char* s) {
    if (pending.empty()) textStart = mark;
    flushRaw();
    pending.append(s);
  }
  void flushRaw() {
    if (rawFrom == kNoRaw) return;
    const std::size_t from = rawFrom;
    rawFrom = kNoRaw;
    if (pending.find('&', from) == std::string::npos) return;
    decodeInPlace(pending, from, false);
  }
  void decodeInPlace(std::string& s, std::size_t from, bool inAttribute) {
    const int n = static_cast<int>(s.size() - from);
    scratch.resize(static_cast<std::size_t>(n) * 2 + 1);
    const int written = Html_DecodeReferences(s.data() + from, n, inAttribute ? 1 : 0,
                                              scratch.data(), n * 2 + 1);
    s.resize(from);
    s.append(scratch.data(), static_cast<std::size_t>(written));
  }
  void flushText() {
    flushRaw();
    if (pending.empty()) return;
    textToken.kind = kTokenText;
    textToken.start = textStart;
    textToken.end = at > length ? length : at;
    textToken.data.swap(pending);
    pending.clear();
    sink(context, textToken);
  }

  // ---- tags ----
  int tagStart = 0;
  void newTag(int kind) {
    token.kind = kind;
    token.name.clear();
    token.attributeCount = 0;
    token.selfClosing = false;
    token.start = tagStart;
  }
  TokenAttribute* attribute = nullptr;  // the one being read, null when dropped as a duplicate
  TokenAttribute dropped;
  void newAttribute() {
    finishAttribute();
    if (static_cast<int>(token.attributes.size()) <= token.attributeCount) {
      token.attributes.emplace_back();
    }
    attribute = &token.attributes[static_cast<std::size_t>(token.attributeCount++)];
    attribute->name.clear();
    attribute->value.clear();
    attrRaw = false;
  }
  // A duplicate name drops the attribute read last.
  void finishAttributeName() {
    if (attribute == nullptr) return;
    for (int i = 0; i + 1 < token.attributeCount; ++i) {
      if (token.attributes[static_cast<std::size_t>(i)].name == attribute->name) {
        --token.attributeCount;
        dropped.name.swap(attribute->name);
        attribute = &dropped;
        dropped.value.clear();
        return;
      }
    }
  }
  void finishAttribute() {
    if (attribute != nullptr && attrRaw && attribute->value.find('&') != std::string::npos) {
      decodeInPlace(attribute->value, 0, true);
    }
    attrRaw = false;
    attribute = nullptr;
  }
  void attrValue(int c) {
    if (c == '&') attrRaw = true;
    put(attribute->value, c);
  }
  void emitTag() {
    finishAttribute();
    token.end = at > length ? length : at;
    flushText();
    if (token.kind == kTokenStart) lastStartTag = token.name;
    state = sData;  // the builder may switch it
    sink(context, token);
  }
  bool appropriateEnd() const { return token.name == lastStartTag; }

  void emitToken() {
    token.end = at > length ? length : at;
    flushText();
    sink(context, token);
  }
  void newComment() {
    token.kind = kTokenComment;
    token.data.clear();
    token.start = tagStart;
  }
  void newDoctype() {
    token.kind = kTokenDoctype;
    token.name.clear();
    token.data.clear();
    token.systemId.clear();
    token.forceQuirks = false;
    token.hasName = token.hasPublic = token.hasSystem = false;
    token.start = tagStart;
  }

  void run();
  int plainRun(int from, unsigned char a, unsigned char b) const;
  // End tag states of RCDATA, RAWTEXT and script data: one routine for the three.
  bool endTagName(int c, State back) {
    if (isWhite(c) && appropriateEnd()) {
      state = sBeforeAttrName;
    } else if (c == '/' && appropriateEnd()) {
      state = sSelfClosing;
    } else if (c == '>' && appropriateEnd()) {
      emitTag();
    } else if (isAlpha(c)) {
      token.name.push_back(static_cast<char>(lower(c)));
      buffer.push_back(static_cast<char>(c));
    } else {
      textPlain("</");
      textPlain(buffer.c_str());
      reconsume();
      state = back;
    }
    return true;
  }
  void endTagOpen(int c, State name, State back) {
    if (isAlpha(c)) {
      newTag(kTokenEnd);
      buffer.clear();
      reconsume();
      state = name;
    } else {
      textPlain("</");
      reconsume();
      state = back;
    }
  }
};

// Where the run of ASCII bytes from `from` ends that a state takes one by one as they are: at
// `a`, `b`, CR, NUL, a byte past ASCII or the end.
int Tokenizer::plainRun(int from, unsigned char a, unsigned char b) const {
  int i = from;
  while (i < length) {
    const unsigned char x = text[i];
    if (x == a || x == b || x == '\r' || x == 0 || x >= 0x80) break;
    ++i;
  }
  return i;
}

void Tokenizer::run() {
  for (;;) {
    // Plain stretches of text, raw text, comments and quoted values in one piece: most of a page.
    const char* from = reinterpret_cast<const char*>(text + at);
    switch (state) {
      case sData:
      case sRcdata: {
        const int end = plainRun(at, '<', '<');
        if (end > at) {
          if (pending.empty()) textStart = at;
          if (rawFrom == kNoRaw) rawFrom = pending.size();
          pending.append(from, static_cast<std::size_t>(end - at));
          at = end;
        }
        break;
      }
      case sRawtext:
      case sScriptData:
      case sPlaintext: {
        const int end = plainRun(at, state == sPlaintext ? 0 : '<', '<');
        if (end > at) {
          if (pending.empty()) textStart = at;
          flushRaw();
          pending.append(from, static_cast<std::size_t>(end - at));
          at = end;
        }
        break;
      }
      case sComment: {
        const int end = plainRun(at, '<', '-');
        token.data.append(from, static_cast<std::size_t>(end - at));
        at = end;
        break;
      }
      case sAttrValueDouble:
      case sAttrValueSingle: {
        const int end = plainRun(at, state == sAttrValueDouble ? '"' : '\'', '&');
        if (attribute != nullptr) attribute->value.append(from, static_cast<std::size_t>(end - at));
        at = end;
        break;
      }
      default:
        break;
    }
    const int c = read();
    switch (state) {
      case sData:
        if (c == '<') {
          tagStart = mark;
          state = sTagOpen;
        } else if (c == kEof) {
          flushText();
          token.kind = kTokenEof;
          token.start = token.end = length;
          sink(context, token);
          return;
        } else {
          textRaw(c);  // NUL stays: the builder decides
        }
        break;
      case sRcdata:
        if (c == '<') {
          state = sRcdataLess;
        } else if (c == kEof) {
          state = sData;
          reconsume();
        } else {
          textRaw(c == 0 ? 0xFFFD : c);
        }
        break;
      case sRawtext:
      case sScriptData:
      case sPlaintext:
        if (c == '<' && state != sPlaintext) {
          tagStart = mark;
          state = state == sRawtext ? sRawtextLess : sScriptLess;
        } else if (c == kEof) {
          state = sData;
          reconsume();
        } else {
          textPlain(c == 0 ? 0xFFFD : c);
        }
        break;
      case sTagOpen:
        if (c == '!') {
          state = sMarkupOpen;
        } else if (c == '/') {
          state = sEndTagOpen;
        } else if (isAlpha(c)) {
          newTag(kTokenStart);
          reconsume();
          state = sTagName;
        } else if (c == '?') {
          newComment();
          reconsume();
          state = sBogusComment;
        } else {
          textRaw('<');
          reconsume();
          state = sData;
        }
        break;
      case sEndTagOpen:
        if (isAlpha(c)) {
          newTag(kTokenEnd);
          reconsume();
          state = sTagName;
        } else if (c == '>') {
          state = sData;
        } else if (c == kEof) {
          textRaw('<');
          textRaw('/');
          reconsume();
          state = sData;
        } else {
          newComment();
          reconsume();
          state = sBogusComment;
        }
        break;
      case sTagName:
        if (isWhite(c)) {
          state = sBeforeAttrName;
        } else if (c == '/') {
          state = sSelfClosing;
        } else if (c == '>') {
          emitTag();
        } else if (c == kEof) {
          reconsume();
          state = sData;
        } else {
          put(token.name, c == 0 ? 0xFFFD : lower(c));
        }
        break;
      case sRcdataLess:
        if (c == '/') {
          buffer.clear();
          state = sRcdataEndOpen;
        } else {
          textRaw('<');
          reconsume();
          state = sRcdata;
        }
        break;
      case sRcdataEndOpen:
        tagStart = mark - 2;
        endTagOpen(c, sRcdataEndName, sRcdata);
        break;
      case sRcdataEndName:
        endTagName(c, sRcdata);
        break;
      case sRawtextLess:
        if (c == '/') {
          state = sRawtextEndOpen;
        } else {
          textPlain('<');
          reconsume();
          state = sRawtext;
        }
        break;
      case sRawtextEndOpen:
        endTagOpen(c, sRawtextEndName, sRawtext);
        break;
      case sRawtextEndName:
        endTagName(c, sRawtext);
        break;
      case sScriptLess:
        if (c == '/') {
          state = sScriptEndOpen;
        } else if (c == '!') {
          textPlain("<!");
          state = sScriptEscapeStart;
        } else {
          textPlain('<');
          reconsume();
          state = sScriptData;
        }
        break;
      case sScriptEndOpen:
        endTagOpen(c, sScriptEndName, sScriptData);
        break;
      case sScriptEndName:
        endTagName(c, sScriptData);
        break;
      case sScriptEscapeStart:
      case sScriptEscapeStartDash:
        if (c == '-') {
          textPlain('-');
          state = state == sScriptEscapeStart ? sScriptEscapeStartDash : sScriptEscapedDashDash;
        } else {
          reconsume();
          state = sScriptData;
        }
        break;
      case sScriptEscaped:
      case sScriptEscapedDash:
      case sScriptEscapedDashDash:
        if (c == '-') {
          textPlain('-');
          state = state == sScriptEscaped ? sScriptEscapedDash : sScriptEscapedDashDash;
        } else if (c == '<') {
          tagStart = mark;
          state = sScriptEscapedLess;
        } else if (c == '>' && state == sScriptEscapedDashDash) {
          textPlain('>');
          state = sScriptData;
        } else if (c == kEof) {
          reconsume();
          state = sData;
        } else {
          textPlain(c == 0 ? 0xFFFD : c);
          state = sScriptEscaped;
        }
        break;
      case sScriptEscapedLess:
        if (c == '/') {
          buffer.clear();
          state = sScriptEscapedEndOpen;
        } else if (isAlpha(c)) {
          buffer.clear();
          textPlain('<');
          reconsume();
          state = sScriptDoubleEscapeStart;
        } else {
          textPlain('<');
          reconsume();
          state = sScriptEscaped;
        }
        break;
      case sScriptEscapedEndOpen:
        endTagOpen(c, sScriptEscapedEndName, sScriptEscaped);
        break;
      case sScriptEscapedEndName:
        endTagName(c, sScriptEscaped);
        break;
      case sScriptDoubleEscapeStart:
      case sScriptDoubleEscapeEnd:
        if (isWhite(c) || c == '/' || c == '>') {
          const bool script = buffer == "script";
          if (state == sScriptDoubleEscapeStart) {
            state = script ? sScriptDoubleEscaped : sScriptEscaped;
          } else {
            state = script ? sScriptEscaped : sScriptDoubleEscaped;
          }
          textPlain(c);
        } else if (isAlpha(c)) {
          buffer.push_back(static_cast<char>(lower(c)));
          textPlain(c);
        } else {
          reconsume();
          state = state == sScriptDoubleEscapeStart ? sScriptEscaped : sScriptDoubleEscaped;
        }
        break;
      case sScriptDoubleEscaped:
      case sScriptDoubleEscapedDash:
      case sScriptDoubleEscapedDashDash:
        if (c == '-') {
          textPlain('-');
          state = state == sScriptDoubleEscaped ? sScriptDoubleEscapedDash
                                                : sScriptDoubleEscapedDashDash;
        } else if (c == '<') {
          textPlain('<');
          state = sScriptDoubleEscapedLess;
        } else if (c == '>' && state == sScriptDoubleEscapedDashDash) {
          textPlain('>');
          state = sScriptData;
        } else if (c == kEof) {
          reconsume();
          state = sData;
        } else {
          textPlain(c == 0 ? 0xFFFD : c);
          state = sScriptDoubleEscaped;
        }
        break;
      case sScriptDoubleEscapedLess:
        if (c == '/') {
          buffer.clear();
          textPlain('/');
          state = sScriptDoubleEscapeEnd;
        } else {
          reconsume();
          state = sScriptDoubleEscaped;
        }
        break;
      case sBeforeAttrName:
        if (isWhite(c)) break;
        if (c == '/' || c == '>' || c == kEof) {
          reconsume();
          state = sAfterAttrName;
        } else if (c == '=') {
          newAttribute();
          put(attribute->name, c);
          state = sAttrName;
        } else {
          newAttribute();
          reconsume();
          state = sAttrName;
        }
        break;
      case sAttrName:
        if (isWhite(c) || c == '/' || c == '>' || c == kEof) {
          finishAttributeName();
          reconsume();
          state = sAfterAttrName;
        } else if (c == '=') {
          finishAttributeName();
          state = sBeforeAttrValue;
        } else {
          put(attribute->name, c == 0 ? 0xFFFD : lower(c));
        }
        break;
      case sAfterAttrName:
        if (isWhite(c)) break;
        if (c == '/') {
          state = sSelfClosing;
        } else if (c == '=') {
          state = sBeforeAttrValue;
        } else if (c == '>') {
          emitTag();
        } else if (c == kEof) {
          reconsume();
          state = sData;
        } else {
          newAttribute();
          reconsume();
          state = sAttrName;
        }
        break;
      case sBeforeAttrValue:
        if (isWhite(c)) break;
        if (c == '"') {
          state = sAttrValueDouble;
        } else if (c == '\'') {
          state = sAttrValueSingle;
        } else if (c == '>') {
          emitTag();
        } else {
          reconsume();
          state = sAttrValueUnquoted;
        }
        break;
      case sAttrValueDouble:
      case sAttrValueSingle:
        if (c == (state == sAttrValueDouble ? '"' : '\'')) {
          finishAttribute();
          state = sAfterAttrValueQuoted;
        } else if (c == kEof) {
          reconsume();
          state = sData;
        } else {
          attrValue(c == 0 ? 0xFFFD : c);
        }
        break;
      case sAttrValueUnquoted:
        if (isWhite(c)) {
          finishAttribute();
          state = sBeforeAttrName;
        } else if (c == '>') {
          emitTag();
        } else if (c == kEof) {
          reconsume();
          state = sData;
        } else {
          attrValue(c == 0 ? 0xFFFD : c);
        }
        break;
      case sAfterAttrValueQuoted:
        if (isWhite(c)) {
          state = sBeforeAttrName;
        } else if (c == '/') {
          state = sSelfClosing;
        } else if (c == '>') {
          emitTag();
        } else if (c == kEof) {
          reconsume();
          state = sData;
        } else {
          reconsume();
          state = sBeforeAttrName;
        }
        break;
      case sSelfClosing:
        if (c == '>') {
          token.selfClosing = true;
          emitTag();
        } else if (c == kEof) {
          reconsume();
          state = sData;
        } else {
          reconsume();
          state = sBeforeAttrName;
        }
        break;
      case sBogusComment:
        if (c == '>') {
          emitToken();
          state = sData;
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = sData;
        } else {
          put(token.data, c == 0 ? 0xFFFD : c);
        }
        break;
      case sMarkupOpen:
        reconsume();
        if (lookingAt("--", false)) {
          at += 2;
          newComment();
          state = sCommentStart;
        } else if (lookingAt("doctype", true)) {
          at += 7;
          state = sDoctype;
        } else if (lookingAt("[CDATA[", false)) {
          at += 7;
          if (allowCdata) {
            state = sCdata;
          } else {
            newComment();
            token.data = "[CDATA[";
            state = sBogusComment;
          }
        } else {
          newComment();
          state = sBogusComment;
        }
        break;
      case sCommentStart:
        if (c == '-') {
          state = sCommentStartDash;
        } else if (c == '>') {
          emitToken();
          state = sData;
        } else {
          reconsume();
          state = sComment;
        }
        break;
      case sCommentStartDash:
        if (c == '-') {
          state = sCommentEnd;
        } else if (c == '>') {
          emitToken();
          state = sData;
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = sData;
        } else {
          token.data.push_back('-');
          reconsume();
          state = sComment;
        }
        break;
      case sComment:
        if (c == '<') {
          token.data.push_back('<');
          state = sCommentLess;
        } else if (c == '-') {
          state = sCommentEndDash;
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = sData;
        } else {
          put(token.data, c == 0 ? 0xFFFD : c);
        }
        break;
      case sCommentLess:
        if (c == '!') {
          token.data.push_back('!');
          state = sCommentLessBang;
        } else if (c == '<') {
          token.data.push_back('<');
        } else {
          reconsume();
          state = sComment;
        }
        break;
      case sCommentLessBang:
        if (c == '-') {
          state = sCommentLessBangDash;
        } else {
          reconsume();
          state = sComment;
        }
        break;
      case sCommentLessBangDash:
        if (c == '-') {
          state = sCommentLessBangDashDash;
        } else {
          reconsume();
          state = sCommentEndDash;
        }
        break;
      case sCommentLessBangDashDash:
        reconsume();
        state = sCommentEnd;
        break;
      case sCommentEndDash:
        if (c == '-') {
          state = sCommentEnd;
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = sData;
        } else {
          token.data.push_back('-');
          reconsume();
          state = sComment;
        }
        break;
      case sCommentEnd:
        if (c == '>') {
          emitToken();
          state = sData;
        } else if (c == '!') {
          state = sCommentEndBang;
        } else if (c == '-') {
          token.data.push_back('-');
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = sData;
        } else {
          token.data.append("--");
          reconsume();
          state = sComment;
        }
        break;
      case sCommentEndBang:
        if (c == '-') {
          token.data.append("--!");
          state = sCommentEndDash;
        } else if (c == '>') {
          emitToken();
          state = sData;
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = sData;
        } else {
          token.data.append("--!");
          reconsume();
          state = sComment;
        }
        break;
      case sDoctype:
        if (isWhite(c)) {
          state = sBeforeDoctypeName;
        } else if (c == kEof) {
          newDoctype();
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = sData;
        } else {
          reconsume();
          state = sBeforeDoctypeName;
        }
        break;
      case sBeforeDoctypeName:
        if (isWhite(c)) break;
        newDoctype();
        if (c == '>') {
          token.forceQuirks = true;
          emitToken();
          state = sData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = sData;
        } else {
          token.hasName = true;
          put(token.name, c == 0 ? 0xFFFD : lower(c));
          state = sDoctypeName;
        }
        break;
      case sDoctypeName:
        if (isWhite(c)) {
          state = sAfterDoctypeName;
        } else if (c == '>') {
          emitToken();
          state = sData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = sData;
        } else {
          put(token.name, c == 0 ? 0xFFFD : lower(c));
        }
        break;
      case sAfterDoctypeName:
        if (isWhite(c)) break;
        if (c == '>') {
          emitToken();
          state = sData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = sData;
        } else {
          reconsume();
          if (lookingAt("public", true)) {
            at += 6;
            state = sAfterPublicKeyword;
          } else if (lookingAt("system", true)) {
            at += 6;
            state = sAfterSystemKeyword;
          } else {
            token.forceQuirks = true;
            state = sBogusDoctype;
          }
        }
        break;
      case sAfterPublicKeyword:
      case sAfterSystemKeyword: {
        const bool isPublic = state == sAfterPublicKeyword;
        if (isWhite(c)) {
          state = isPublic ? sBeforePublicId : sBeforeSystemId;
        } else if (c == '"' || c == '\'') {
          if (isPublic) {
            token.hasPublic = true;
            state = c == '"' ? sPublicIdDouble : sPublicIdSingle;
          } else {
            token.hasSystem = true;
            state = c == '"' ? sSystemIdDouble : sSystemIdSingle;
          }
        } else if (c == '>') {
          token.forceQuirks = true;
          emitToken();
          state = sData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = sData;
        } else {
          token.forceQuirks = true;
          reconsume();
          state = sBogusDoctype;
        }
        break;
      }
      case sBeforePublicId:
      case sBeforeSystemId: {
        const bool isPublic = state == sBeforePublicId;
        if (isWhite(c)) break;
        if (c == '"' || c == '\'') {
          if (isPublic) {
            token.hasPublic = true;
            state = c == '"' ? sPublicIdDouble : sPublicIdSingle;
          } else {
            token.hasSystem = true;
            state = c == '"' ? sSystemIdDouble : sSystemIdSingle;
          }
        } else if (c == '>') {
          token.forceQuirks = true;
          emitToken();
          state = sData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = sData;
        } else {
          token.forceQuirks = true;
          reconsume();
          state = sBogusDoctype;
        }
        break;
      }
      case sPublicIdDouble:
      case sPublicIdSingle:
      case sSystemIdDouble:
      case sSystemIdSingle: {
        const bool isPublic = state == sPublicIdDouble || state == sPublicIdSingle;
        const int quote = state == sPublicIdDouble || state == sSystemIdDouble ? '"' : '\'';
        if (c == quote) {
          state = isPublic ? sAfterPublicId : sAfterSystemId;
        } else if (c == '>') {
          token.forceQuirks = true;
          emitToken();
          state = sData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = sData;
        } else {
          put(isPublic ? token.data : token.systemId, c == 0 ? 0xFFFD : c);
        }
        break;
      }
      case sAfterPublicId:
      case sBetweenIds:
        if (isWhite(c)) {
          state = sBetweenIds;
        } else if (c == '>') {
          emitToken();
          state = sData;
        } else if (c == '"' || c == '\'') {
          token.hasSystem = true;
          state = c == '"' ? sSystemIdDouble : sSystemIdSingle;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = sData;
        } else {
          token.forceQuirks = true;
          reconsume();
          state = sBogusDoctype;
        }
        break;
      case sAfterSystemId:
        if (isWhite(c)) break;
        if (c == '>') {
          emitToken();
          state = sData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = sData;
        } else {
          reconsume();
          state = sBogusDoctype;
        }
        break;
      case sBogusDoctype:
        if (c == '>') {
          emitToken();
          state = sData;
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = sData;
        }
        break;
      case sCdata:
        if (c == ']') {
          state = sCdataBracket;
        } else if (c == kEof) {
          reconsume();
          state = sData;
        } else {
          textPlain(c);
        }
        break;
      case sCdataBracket:
        if (c == ']') {
          state = sCdataEnd;
        } else {
          textPlain(']');
          reconsume();
          state = sCdata;
        }
        break;
      case sCdataEnd:
        if (c == ']') {
          textPlain(']');
        } else if (c == '>') {
          state = sData;
        } else {
          textPlain("]]");
          reconsume();
          state = sCdata;
        }
        break;
    }
  }
}

Tokenizer* Tokenizer_Create(const char* text, int length, TokenSink sink, void* context) {
  auto* t = new Tokenizer;
  t->text = reinterpret_cast<const unsigned char*>(text);
  t->length = length;
  t->sink = sink;
  t->context = context;
  return t;
}

void Tokenizer_Delete(Tokenizer* tokenizer) {
  delete tokenizer;
}

void Tokenizer_Run(Tokenizer* tokenizer) {
  tokenizer->run();
}

void Tokenizer_SetState(Tokenizer* tokenizer, int state, const std::string& lastStartTag) {
  static constexpr State kStates[] = {sData, sRcdata, sRawtext, sScriptData, sPlaintext};
  tokenizer->state = kStates[state];
  tokenizer->lastStartTag = lastStartTag;
}

void Tokenizer_AllowCdata(Tokenizer* tokenizer, bool allow) {
  tokenizer->allowCdata = allow;
}
