// tree: the HTML tokenizer for the tree builder. One loop over the states; text collects until
// a token ends it; character references are decoded per run of text or attribute value by the
// html module's decoder, which reads them as the tokenizer's reference states would.
#include "tree/tree_tokenizer.h"

#include <emmintrin.h>

#include <cstring>

#include "html/html.h"
#include "vek-str/vek-str.h"

namespace {

// One value per tokenizer state. The first five are the content states that Tokenizer_SetState
// picks by index 0 to 4. The others are entered from run() and the end-tag helpers as characters
// arrive.
enum State : std::uint8_t {
  kData,
  kRcdata,
  kRawtext,
  kScriptData,
  kPlaintext,
  kTagOpen,
  kEndTagOpen,
  kTagName,
  kRcdataLess,
  kRcdataEndOpen,
  kRcdataEndName,
  kRawtextLess,
  kRawtextEndOpen,
  kRawtextEndName,
  kScriptLess,
  kScriptEndOpen,
  kScriptEndName,
  kScriptEscapeStart,
  kScriptEscapeStartDash,
  kScriptEscaped,
  kScriptEscapedDash,
  kScriptEscapedDashDash,
  kScriptEscapedLess,
  kScriptEscapedEndOpen,
  kScriptEscapedEndName,
  kScriptDoubleEscapeStart,
  kScriptDoubleEscaped,
  kScriptDoubleEscapedDash,
  kScriptDoubleEscapedDashDash,
  kScriptDoubleEscapedLess,
  kScriptDoubleEscapeEnd,
  kBeforeAttrName,
  kAttrName,
  kAfterAttrName,
  kBeforeAttrValue,
  kAttrValueDouble,
  kAttrValueSingle,
  kAttrValueUnquoted,
  kAfterAttrValueQuoted,
  kSelfClosing,
  kBogusComment,
  kMarkupOpen,
  kCommentStart,
  kCommentStartDash,
  kComment,
  kCommentLess,
  kCommentLessBang,
  kCommentLessBangDash,
  kCommentLessBangDashDash,
  kCommentEndDash,
  kCommentEnd,
  kCommentEndBang,
  kDoctype,
  kBeforeDoctypeName,
  kDoctypeName,
  kAfterDoctypeName,
  kAfterPublicKeyword,
  kBeforePublicId,
  kPublicIdDouble,
  kPublicIdSingle,
  kAfterPublicId,
  kBetweenIds,
  kAfterSystemKeyword,
  kBeforeSystemId,
  kSystemIdDouble,
  kSystemIdSingle,
  kAfterSystemId,
  kBogusDoctype,
  kCdata,
  kCdataBracket,
  kCdataEnd
};

// read() returns this past the end. Decoded characters are never negative, so it cannot be
// mistaken for one.
constexpr int kEof = -1;
// Sentinel for rawFrom, meaning every byte of `pending` is already decoded.
constexpr std::size_t kNoRaw = static_cast<std::size_t>(-1);

// Carriage return never reaches the states as itself, because read() turns CR and CR LF into LF,
// so it is not tested here.
bool isWhite(int c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ';
}
// OR-ing 0x20 sets bit 5 and nothing else, so 'A' (0x41) becomes 'a' (0x61). Only bytes 0x41 to
// 0x5A and 0x61 to 0x7A land in the range, and kEof (-1) stays -1.
bool isAlpha(int c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
// ASCII-only lowering; code points past 'Z' and kEof pass through unchanged.
int lower(int c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// Appends a code point as UTF-8. ASCII goes in directly; anything else is encoded into a four-byte
// buffer, and the count String_EncodeCodePoint returns decides how many bytes are appended.
void put(std::string& s, int c) {
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
    return;
  }
  char bytes[4];
  s.append(bytes,
           static_cast<std::size_t>(String_EncodeCodePoint(static_cast<std::uint32_t>(c), bytes)));
}

}  // namespace

// The whole tokenizer state. It holds a borrowed input buffer, a read cursor with one step of
// rewind, the current state, one token reused for tags, comments, doctypes and EOF, and the text
// waiting to be emitted ahead of the next token.
struct Tokenizer {
  // Not copied by Tokenizer_Create, so the caller's buffer must stay alive for as long as run()
  // reads it.
  const unsigned char* text;
  int length;
  int at = 0;    // next byte to read
  int mark = 0;  // where the last read character began (for reconsuming)
  // emitTag resets this to kData before it calls the sink, so a state the sink sets through
  // Tokenizer_SetState is the one run() continues in.
  State state = kData;
  // Every token, the final EOF token included, goes out through sink(context, token).
  TokenSink sink;
  void* context;
  // Reused for every non-text token. Its attributes vector keeps its entries between tags; only
  // attributeCount is reset, so the slots and their string capacity are reused.
  Token token{};
  // Text goes out through its own token so that flushText, called inside emitTag, does not
  // overwrite the tag that is about to be sent.
  Token textToken{};
  std::string pending;           // text not yet handed out
  std::size_t rawFrom = kNoRaw;  // where the part of `pending` with references undecoded begins
  // Set by each emitted start tag and by Tokenizer_SetState. An end tag in RCDATA, RAWTEXT or
  // script data ends that content only when its name equals this.
  std::string lastStartTag;
  std::string buffer;  // the temporary buffer of the end tag and escape states
  // Output buffer for decodeInPlace, kept as a member so its capacity is reused from run to run.
  std::string scratch;
  // When false, "<![CDATA[" becomes a bogus comment instead of entering the CDATA states.
  bool allowCdata = false;
  bool attrRaw = false;  // the current attribute value still holds undecoded references

  // The next character, with CR LF and CR read as LF and malformed UTF-8 as U+FFFD.
  int read() {
    // mark is set before anything is consumed, so reconsume() rewinds over the whole character:
    // both bytes of CR LF, or all bytes of a multi-byte sequence.
    mark = at;
    if (at >= length) {
      // Moving past length records that EOF was read. A reconsume() brings `at` back to length so
      // the next read() returns EOF again, and the emitters clamp token ends back to length.
      at = length + 1;
      return kEof;
    }
    const unsigned c = text[at];
    if (c < 0x80) {
      ++at;
      // The LF after a CR is swallowed as well, so "\r\n" is two bytes that give one '\n'.
      if (c == '\r') {
        if (at < length && text[at] == '\n') ++at;
        return '\n';
      }
      return static_cast<int>(c);
    }
    int need = 0;
    unsigned code = 0, minimum = 0;
    // Only valid lead bytes set `need`. A continuation byte, C0, C1 or F5 to FF leaves need at 0
    // and yields U+FFFD after one byte.
    if (c >= 0xC2 && c <= 0xDF)
      need = 1, code = c & 0x1F, minimum = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
      need = 2, code = c & 0x0F, minimum = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
      need = 3, code = c & 0x07, minimum = 0x10000;
    ++at;
    // A bad lead byte consumes just itself.
    if (need == 0) return 0xFFFD;
    for (int i = 0; i < need; ++i) {
      // A truncated sequence yields U+FFFD, and the byte that broke it is left unread. E2 82 41
      // gives U+FFFD for E2 82 and then 'A'.
      if (at >= length || (text[at] & 0xC0) != 0x80) return 0xFFFD;
      // Each continuation byte adds six bits. E2 82 AC starts with code 0x2, becomes 0x82, then
      // 0x20AC.
      const unsigned next = (code << 6) | (text[at] & 0x3F);
      // Overlong forms, surrogates and values past U+10FFFF stop at the first byte that shows them.
      if (i == 0 &&
          ((need == 2 && ((c == 0xE0 && text[at] < 0xA0) || (c == 0xED && text[at] > 0x9F))) ||
           (need == 3 && ((c == 0xF0 && text[at] < 0x90) || (c == 0xF4 && text[at] > 0x8F))))) {
        return 0xFFFD;
      }
      code = next;
      ++at;
    }
    // A three- or four-byte form below its minimum has already been stopped at its second byte by
    // the check above.
    return code >= minimum ? static_cast<int>(code) : 0xFFFD;
  }
  // Goes back to the start of the last character read. Only that one read() can be undone, since
  // mark is overwritten on every read.
  void reconsume() { at = mark; }

  // Checks for `word` at `at` without consuming it, on raw bytes, so CR and UTF-8 are not
  // normalized. With `folded` the input is lowered, so `word` must be written in lower case.
  bool lookingAt(const char* word, bool folded) {
    const int n = static_cast<int>(std::strlen(word));
    // Fewer bytes left than the word needs means no match, so a document that ends in "<!-" is not
    // taken as a comment opener.
    if (length - at < n) return false;
    for (int i = 0; i < n; ++i) {
      const int c = text[at + i];
      if (folded ? lower(c) != word[i] : c != word[i]) return false;
    }
    return true;
  }

  // ---- text ----
  int textStart = 0;  // offset of the first character of `pending`
  // Text in which references may appear. rawFrom marks where the first such character since the
  // last decode sits, and flushRaw later decodes from there to the end of `pending`.
  void textRaw(int c) {
    if (pending.empty()) textStart = mark;
    if (rawFrom == kNoRaw) rawFrom = pending.size();
    put(pending, c);
  }
  // Decodes any raw tail first, so a character added here as literal text is never taken into a
  // reference with the raw text before it.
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
  // rawFrom is cleared before the check, so a raw part without '&' is simply accepted as decoded
  // and the decoder is skipped.
  void flushRaw() {
    if (rawFrom == kNoRaw) return;
    const std::size_t from = rawFrom;
    rawFrom = kNoRaw;
    if (pending.find('&', from) == std::string::npos) return;
    decodeInPlace(pending, from, false);
  }
  // The tail of `s` from `from` is decoded into scratch, which is given twice the tail's length
  // plus one as room. The tail is then replaced by the bytes the decoder reports written; the part
  // before `from` is untouched.
  void decodeInPlace(std::string& s, std::size_t from, bool inAttribute) {
    const int n = static_cast<int>(s.size() - from);
    scratch.resize(static_cast<std::size_t>(n) * 2 + 1);
    const int written =
        Html_DecodeReferences(s.data() + from, n, inAttribute ? 1 : 0, scratch.data(), n * 2 + 1);
    s.resize(from);
    s.append(scratch.data(), static_cast<std::size_t>(written));
  }
  // Sends the text collected so far as one text token. swap hands pending's buffer to the token
  // and takes the token's previous buffer back, which clear() empties for the next run of text.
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
  // Resets the shared token for a tag. tagStart has already been set at the '<', and attribute
  // slots are kept and only uncounted.
  void newTag(int kind) {
    token.kind = kind;
    token.name.clear();
    token.attributeCount = 0;
    token.selfClosing = false;
    token.start = tagStart;
  }
  TokenAttribute* attribute = nullptr;  // the one being read, null when dropped as a duplicate
  // Receives the name and value of an attribute dropped as a duplicate, so the attribute states
  // can keep appending without caring that it was dropped.
  TokenAttribute dropped;
  // The previous attribute is finished first so its value is decoded before the slot is used
  // again. The vector grows only when every existing slot is in use, and valueStart stays -1 until
  // a value begins.
  void newAttribute() {
    finishAttribute();
    if (static_cast<int>(token.attributes.size()) <= token.attributeCount) {
      token.attributes.emplace_back();
    }
    attribute = &token.attributes[static_cast<std::size_t>(token.attributeCount++)];
    attribute->name.clear();
    attribute->value.clear();
    attribute->valueStart = -1;
    attrRaw = false;
  }
  // A duplicate name drops the attribute read last.
  void finishAttributeName() {
    if (attribute == nullptr) return;
    // Compares against every earlier attribute; the i + 1 bound leaves out the one just read. In
    // `<a x=1 x=2>` the second x takes the count back to 1, its name moves into `dropped`, and its
    // value "2" goes there too, so the first x wins.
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
  // Every '&' in a value arrives through attrValue, because the bulk value runs stop at '&'.
  // attrRaw therefore tells whether the whole value, from offset 0, needs decoding in attribute
  // mode.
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
  // The order matters. The last value is decoded before the tag leaves, pending text is flushed so
  // it reaches the sink ahead of the tag, and state becomes kData before the sink runs, so a state
  // set from the sink overrides it.
  void emitTag() {
    finishAttribute();
    token.end = at > length ? length : at;
    flushText();
    if (token.kind == kTokenStart) lastStartTag = token.name;
    state = kData;  // the builder may switch it
    sink(context, token);
  }
  // After `<title>`, the end tag "</title>" matches and closes the element, while "</titl>" does
  // not and falls back to text.
  bool appropriateEnd() const { return token.name == lastStartTag; }

  // Used for comments and doctypes. Unlike emitTag it leaves `state` alone, and each caller sets
  // it afterwards.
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
  // For doctypes, token.data holds the public identifier and systemId the system identifier, as
  // the identifier states fill them.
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
  int asciiRun(int from, unsigned char a, unsigned char b) const;
  int sequenceLength(int from) const;
  int nameRun(int from, unsigned char stop) const;
  // End tag states of RCDATA, RAWTEXT and script data: one routine for the three.
  bool endTagName(int c, State back) {
    // Whitespace, '/' and '>' end the content only when the name matches lastStartTag; otherwise
    // they fall to the last branch and the whole "</name" becomes text.
    if (isWhite(c) && appropriateEnd()) {
      state = kBeforeAttrName;
    } else if (c == '/' && appropriateEnd()) {
      state = kSelfClosing;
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
  // A letter after "</" starts an end tag; the letter is reconsumed so the name state collects it.
  // Anything else puts "</" back as text and re-reads the character in `back`.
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

// Where the run from `from` ends that a state takes as it is: at `a`, `b`, CR, NUL, malformed
// UTF-8 or the end (well-formed sequences read as themselves).
int Tokenizer::plainRun(int from, unsigned char a, unsigned char b) const {
  int i = asciiRun(from, a, b);
  // Well-formed multi-byte sequences join the run, since read() would return them unchanged. A
  // malformed one ends the run so that read() can turn it into U+FFFD.
  while (i < length && text[i] >= 0x80) {
    const int n = sequenceLength(i);
    if (n == 0) break;
    i = asciiRun(i + n, a, b);
  }
  return i;
}

// Bytes of the well-formed UTF-8 sequence at `from` (2 to 4), or 0: the forms read() decodes to
// a character of their own rather than U+FFFD.
int Tokenizer::sequenceLength(int from) const {
  const unsigned c = text[from];
  int need = 0;
  unsigned low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // The sequence needs need + 1 bytes from `from`. An E2 with only two bytes left gives 2 <= 2, so
  // it counts as truncated and returns 0.
  if (length - from <= need) return 0;
  // These bounds are the same second-byte checks that read() makes, so the two agree on which
  // sequences read as themselves.
  if (text[from + 1] < low || text[from + 1] > high) return 0;
  for (int i = 2; i <= need; ++i) {
    if ((text[from + i] & 0xC0) != 0x80) return 0;
  }
  return need + 1;
}

// Where the run of ASCII bytes from `from` ends that a state takes as they are: at `a`, `b`, CR,
// NUL, a byte past ASCII or the end.
int Tokenizer::asciiRun(int from, unsigned char a, unsigned char b) const {
  int i = from;
  // Sixteen bytes at a time while they lie inside the text; a byte past ASCII has its top bit.
  const __m128i stopA = _mm_set1_epi8(static_cast<char>(a));
  const __m128i stopB = _mm_set1_epi8(static_cast<char>(b));
  // CR and NUL stop the run because read() rewrites CR and the states replace or keep NUL one
  // character at a time.
  const __m128i stopCr = _mm_set1_epi8('\r');
  // Only whole 16-byte blocks inside the text are loaded, so no load reads past `length`; the
  // remainder is scanned byte by byte below.
  for (; i + 16 <= length; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, stopA), _mm_cmpeq_epi8(block, stopB)),
        _mm_or_si128(_mm_cmpeq_epi8(block, stopCr), _mm_cmpeq_epi8(block, _mm_setzero_si128())));
    // movemask of the block itself gives the top bit of each byte, which marks the bytes past
    // ASCII. ctz then picks the first stop: a hit at byte 5 returns i + 5.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit) | _mm_movemask_epi8(block));
    if (mask != 0) return i + __builtin_ctz(mask);
  }
  while (i < length) {
    const unsigned char x = text[i];
    if (x == a || x == b || x == '\r' || x == 0 || x >= 0x80) break;
    ++i;
  }
  return i;
}

// Where the run from `from` ends that a tag or attribute name takes as it is: at a control byte
// or space, "/", ">", `stop`, an upper-case letter, a byte past ASCII or the end.
int Tokenizer::nameRun(int from, unsigned char stop) const {
  int i = from;
  while (i < length) {
    const unsigned char x = text[i];
    // Bytes up to ' ' cover NUL, tab, LF, FF, CR and space. Upper-case letters stop the run
    // because the bulk append does not lower them, while the per-character path does.
    if (x <= ' ' || x == '/' || x == '>' || x == stop || (x >= 'A' && x <= 'Z') || x >= 0x80) break;
    ++i;
  }
  return i;
}

// Each pass first lets some states copy a whole run of bytes that needs no per-character handling,
// then reads exactly one character and acts on it in the state switch. Every EOF path leads back
// to kData, whose EOF branch holds the single return.
void Tokenizer::run() {
  for (;;) {
    // Plain stretches of text, raw text, comments and quoted values in one piece: most of a page.
    const char* from = reinterpret_cast<const char*>(text + at);
    switch (state) {
      case kData:
      case kRcdata: {
        // Data and RCDATA stop only at '<' (passed as both stops). '&' does not stop the run: the
        // copied bytes count as raw text, so references in them are decoded when the text is
        // flushed.
        const int end = plainRun(at, '<', '<');
        if (end > at) {
          if (pending.empty()) textStart = at;
          if (rawFrom == kNoRaw) rawFrom = pending.size();
          pending.append(from, static_cast<std::size_t>(end - at));
          at = end;
        }
        break;
      }
      case kRawtext:
      case kScriptData:
      case kPlaintext: {
        // Plaintext passes 0, which just repeats the NUL stop; '<' still ends the run, and the
        // per-character switch then adds it as text. These bytes are plain, so the raw part is
        // decoded first.
        const int end = plainRun(at, state == kPlaintext ? 0 : '<', '<');
        if (end > at) {
          if (pending.empty()) textStart = at;
          flushRaw();
          pending.append(from, static_cast<std::size_t>(end - at));
          at = end;
        }
        break;
      }
      case kComment: {
        // '<' and '-' stop the run because they drive the nested-opener and comment-end states.
        const int end = plainRun(at, '<', '-');
        token.data.append(from, static_cast<std::size_t>(end - at));
        at = end;
        break;
      }
      case kAttrValueDouble:
      case kAttrValueSingle: {
        // The run stops at its own quote and at '&', so each '&' goes through attrValue and marks
        // the value for decoding.
        const int end = plainRun(at, state == kAttrValueDouble ? '"' : '\'', '&');
        if (attribute != nullptr) attribute->value.append(from, static_cast<std::size_t>(end - at));
        at = end;
        break;
      }
      case kTagName: {
        const int end = nameRun(at, '/');
        token.name.append(from, static_cast<std::size_t>(end - at));
        at = end;
        break;
      }
      case kAttrName: {
        // An attribute name also stops at '=', which moves the tokenizer on to the value.
        const int end = nameRun(at, '=');
        if (attribute != nullptr) attribute->name.append(from, static_cast<std::size_t>(end - at));
        at = end;
        break;
      }
      case kAttrValueUnquoted: {
        // An unquoted value stops at whitespace or control bytes, '>', '&' and bytes past ASCII.
        // Quotes, '<', '=' and '`' are copied as they are, just as the per-character path would
        // add them.
        int end = at;
        while (end < length && text[end] > ' ' && text[end] != '>' && text[end] != '&' &&
               text[end] < 0x80) {
          ++end;
        }
        if (attribute != nullptr) attribute->value.append(from, static_cast<std::size_t>(end - at));
        at = end;
        break;
      }
      default:
        break;
    }
    const int c = read();
    switch (state) {
      case kData:
        if (c == '<') {
          // Start offset of a possible tag or markup, used as token.start.
          tagStart = mark;
          state = kTagOpen;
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
      case kRcdata:
        if (c == '<') {
          state = kRcdataLess;
        } else if (c == kEof) {
          // EOF in a content state rewinds and returns to data, so data sends the EOF token on the
          // next pass.
          state = kData;
          reconsume();
        } else {
          // RCDATA text counts as raw, so its references are decoded; a NUL becomes U+FFFD.
          textRaw(c == 0 ? 0xFFFD : c);
        }
        break;
      case kRawtext:
      case kScriptData:
      case kPlaintext:
        if (c == '<' && state != kPlaintext) {
          tagStart = mark;
          state = state == kRawtext ? kRawtextLess : kScriptLess;
        } else if (c == kEof) {
          state = kData;
          reconsume();
        } else {
          // RAWTEXT, script data and plaintext never decode references; a NUL becomes U+FFFD.
          textPlain(c == 0 ? 0xFFFD : c);
        }
        break;
      case kTagOpen:
        if (c == '!') {
          state = kMarkupOpen;
        } else if (c == '/') {
          state = kEndTagOpen;
        } else if (isAlpha(c)) {
          newTag(kTokenStart);
          reconsume();
          state = kTagName;
        } else if (c == '?') {
          newComment();
          reconsume();
          state = kBogusComment;
        } else {
          // A '<' that opens nothing stays as text, and the character after it is read again in
          // data.
          textRaw('<');
          reconsume();
          state = kData;
        }
        break;
      case kEndTagOpen:
        if (isAlpha(c)) {
          newTag(kTokenEnd);
          reconsume();
          state = kTagName;
        } else if (c == '>') {
          state = kData;
        } else if (c == kEof) {
          textRaw('<');
          textRaw('/');
          reconsume();
          state = kData;
        } else {
          // "</" followed by anything else but a letter, '>' or EOF starts a bogus comment that
          // begins with that character.
          newComment();
          reconsume();
          state = kBogusComment;
        }
        break;
      case kTagName:
        if (isWhite(c)) {
          state = kBeforeAttrName;
        } else if (c == '/') {
          state = kSelfClosing;
        } else if (c == '>') {
          emitTag();
        } else if (c == kEof) {
          reconsume();
          state = kData;
        } else {
          put(token.name, c == 0 ? 0xFFFD : lower(c));
        }
        break;
      case kRcdataLess:
        if (c == '/') {
          buffer.clear();
          state = kRcdataEndOpen;
        } else {
          textRaw('<');
          reconsume();
          state = kRcdata;
        }
        break;
      case kRcdataEndOpen:
        // mark is the character after "</", which in RCDATA is a byte past the '/'. Going back 2
        // bytes reaches the '<', since RCDATA's '<' does not set tagStart.
        tagStart = mark - 2;
        endTagOpen(c, kRcdataEndName, kRcdata);
        break;
      case kRcdataEndName:
        endTagName(c, kRcdata);
        break;
      case kRawtextLess:
        if (c == '/') {
          state = kRawtextEndOpen;
        } else {
          textPlain('<');
          reconsume();
          state = kRawtext;
        }
        break;
      case kRawtextEndOpen:
        endTagOpen(c, kRawtextEndName, kRawtext);
        break;
      case kRawtextEndName:
        endTagName(c, kRawtext);
        break;
      case kScriptLess:
        if (c == '/') {
          state = kScriptEndOpen;
        } else if (c == '!') {
          textPlain("<!");
          state = kScriptEscapeStart;
        } else {
          textPlain('<');
          reconsume();
          state = kScriptData;
        }
        break;
      case kScriptEndOpen:
        endTagOpen(c, kScriptEndName, kScriptData);
        break;
      case kScriptEndName:
        endTagName(c, kScriptData);
        break;
      case kScriptEscapeStart:
      case kScriptEscapeStartDash:
        if (c == '-') {
          textPlain('-');
          // A second dash completes "<!--" and jumps straight to escaped-dash-dash, so a '>' right
          // away returns to script data.
          state = state == kScriptEscapeStart ? kScriptEscapeStartDash : kScriptEscapedDashDash;
        } else {
          reconsume();
          state = kScriptData;
        }
        break;
      case kScriptEscaped:
      case kScriptEscapedDash:
      case kScriptEscapedDashDash:
        // A dash moves one step toward dash-dash; a third or later dash keeps dash-dash.
        if (c == '-') {
          textPlain('-');
          state = state == kScriptEscaped ? kScriptEscapedDash : kScriptEscapedDashDash;
        } else if (c == '<') {
          tagStart = mark;
          state = kScriptEscapedLess;
        } else if (c == '>' && state == kScriptEscapedDashDash) {
          textPlain('>');
          state = kScriptData;
        } else if (c == kEof) {
          reconsume();
          state = kData;
        } else {
          textPlain(c == 0 ? 0xFFFD : c);
          // Any other character resets the dash count.
          state = kScriptEscaped;
        }
        break;
      case kScriptEscapedLess:
        if (c == '/') {
          buffer.clear();
          state = kScriptEscapedEndOpen;
        } else if (isAlpha(c)) {
          buffer.clear();
          textPlain('<');
          reconsume();
          state = kScriptDoubleEscapeStart;
        } else {
          textPlain('<');
          reconsume();
          state = kScriptEscaped;
        }
        break;
      case kScriptEscapedEndOpen:
        endTagOpen(c, kScriptEscapedEndName, kScriptEscaped);
        break;
      case kScriptEscapedEndName:
        endTagName(c, kScriptEscaped);
        break;
      case kScriptDoubleEscapeStart:
      case kScriptDoubleEscapeEnd:
        // On a delimiter the collected name is compared with "script". "<script" moves escaped
        // script into double-escaped, and "</script" moves double-escaped back to escaped. Either
        // way the delimiter stays as text.
        if (isWhite(c) || c == '/' || c == '>') {
          const bool script = buffer == "script";
          if (state == kScriptDoubleEscapeStart) {
            state = script ? kScriptDoubleEscaped : kScriptEscaped;
          } else {
            state = script ? kScriptEscaped : kScriptDoubleEscaped;
          }
          textPlain(c);
        } else if (isAlpha(c)) {
          buffer.push_back(static_cast<char>(lower(c)));
          textPlain(c);
        } else {
          reconsume();
          state = state == kScriptDoubleEscapeStart ? kScriptEscaped : kScriptDoubleEscaped;
        }
        break;
      case kScriptDoubleEscaped:
      case kScriptDoubleEscapedDash:
      case kScriptDoubleEscapedDashDash:
        if (c == '-') {
          textPlain('-');
          state = state == kScriptDoubleEscaped ? kScriptDoubleEscapedDash
                                                : kScriptDoubleEscapedDashDash;
        } else if (c == '<') {
          textPlain('<');
          state = kScriptDoubleEscapedLess;
        } else if (c == '>' && state == kScriptDoubleEscapedDashDash) {
          textPlain('>');
          state = kScriptData;
        } else if (c == kEof) {
          reconsume();
          state = kData;
        } else {
          textPlain(c == 0 ? 0xFFFD : c);
          state = kScriptDoubleEscaped;
        }
        break;
      case kScriptDoubleEscapedLess:
        if (c == '/') {
          buffer.clear();
          // The '/' stays as text, and the name that follows is collected to see whether it ends
          // the double escape.
          textPlain('/');
          state = kScriptDoubleEscapeEnd;
        } else {
          reconsume();
          state = kScriptDoubleEscaped;
        }
        break;
      case kBeforeAttrName:
        if (isWhite(c)) break;
        // These characters end the tag or mark self-closing. They are reconsumed and handled by
        // the after-name state.
        if (c == '/' || c == '>' || c == kEof) {
          reconsume();
          state = kAfterAttrName;
        } else if (c == '=') {
          newAttribute();
          put(attribute->name, c);
          state = kAttrName;
        } else {
          newAttribute();
          reconsume();
          state = kAttrName;
        }
        break;
      case kAttrName:
        if (isWhite(c) || c == '/' || c == '>' || c == kEof) {
          // Leaving the name runs the duplicate check before any value is read.
          finishAttributeName();
          reconsume();
          state = kAfterAttrName;
        } else if (c == '=') {
          finishAttributeName();
          state = kBeforeAttrValue;
        } else {
          // Upper-case letters reach this point because nameRun stops at them, and they are
          // lowered here; NUL becomes U+FFFD.
          put(attribute->name, c == 0 ? 0xFFFD : lower(c));
        }
        break;
      case kAfterAttrName:
        if (isWhite(c)) break;
        if (c == '/') {
          state = kSelfClosing;
        } else if (c == '=') {
          state = kBeforeAttrValue;
        } else if (c == '>') {
          emitTag();
        } else if (c == kEof) {
          reconsume();
          state = kData;
        } else {
          newAttribute();
          reconsume();
          state = kAttrName;
        }
        break;
      case kBeforeAttrValue:
        if (isWhite(c)) break;
        if (c == '"') {
          state = kAttrValueDouble;
        } else if (c == '\'') {
          state = kAttrValueSingle;
        } else if (c == '>') {
          emitTag();
        } else {
          reconsume();
          state = kAttrValueUnquoted;
        }
        // After a quote, `at` is the first value byte; in the unquoted case reconsume has moved
        // `at` back to that byte. emitTag has cleared `attribute`, so the '>' case records
        // nothing.
        if (attribute != nullptr) attribute->valueStart = at;
        break;
      case kAttrValueDouble:
      case kAttrValueSingle:
        if (c == (state == kAttrValueDouble ? '"' : '\'')) {
          // The closing quote finishes the attribute and decodes its value.
          finishAttribute();
          state = kAfterAttrValueQuoted;
        } else if (c == kEof) {
          reconsume();
          state = kData;
        } else {
          attrValue(c == 0 ? 0xFFFD : c);
        }
        break;
      case kAttrValueUnquoted:
        if (isWhite(c)) {
          finishAttribute();
          state = kBeforeAttrName;
        } else if (c == '>') {
          emitTag();
        } else if (c == kEof) {
          reconsume();
          state = kData;
        } else {
          attrValue(c == 0 ? 0xFFFD : c);
        }
        break;
      case kAfterAttrValueQuoted:
        if (isWhite(c)) {
          state = kBeforeAttrName;
        } else if (c == '/') {
          state = kSelfClosing;
        } else if (c == '>') {
          emitTag();
        } else if (c == kEof) {
          reconsume();
          state = kData;
        } else {
          reconsume();
          state = kBeforeAttrName;
        }
        break;
      case kSelfClosing:
        if (c == '>') {
          token.selfClosing = true;
          emitTag();
        } else if (c == kEof) {
          reconsume();
          state = kData;
        } else {
          reconsume();
          state = kBeforeAttrName;
        }
        break;
      case kBogusComment:
        if (c == '>') {
          emitToken();
          state = kData;
        } else if (c == kEof) {
          // At EOF the bogus comment is still sent, then the EOF is read again in data.
          emitToken();
          reconsume();
          state = kData;
        } else {
          put(token.data, c == 0 ? 0xFFFD : c);
        }
        break;
      case kMarkupOpen:
        // The rewind makes lookingAt start at the character after '!'. The keyword checks run on
        // raw bytes: "doctype" in any case, "--" and "[CDATA[" exactly.
        reconsume();
        if (lookingAt("--", false)) {
          at += 2;
          newComment();
          state = kCommentStart;
        } else if (lookingAt("doctype", true)) {
          at += 7;
          state = kDoctype;
        } else if (lookingAt("[CDATA[", false)) {
          at += 7;
          // Without CDATA allowed, "<![CDATA[x]]>" becomes a comment with the text "[CDATA[x]]".
          if (allowCdata) {
            state = kCdata;
          } else {
            newComment();
            token.data = "[CDATA[";
            state = kBogusComment;
          }
        } else {
          newComment();
          state = kBogusComment;
        }
        break;
      case kCommentStart:
        if (c == '-') {
          state = kCommentStartDash;
        } else if (c == '>') {
          emitToken();
          state = kData;
        } else {
          reconsume();
          state = kComment;
        }
        break;
      case kCommentStartDash:
        if (c == '-') {
          state = kCommentEnd;
        } else if (c == '>') {
          // "<!--->" also sends an empty comment.
          emitToken();
          state = kData;
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = kData;
        } else {
          token.data.push_back('-');
          reconsume();
          state = kComment;
        }
        break;
      case kComment:
        if (c == '<') {
          // '<' is kept in the text while the following states watch for a nested "<!--". Its '!'
          // is kept as well, and its dashes are left to the comment-end states.
          token.data.push_back('<');
          state = kCommentLess;
        } else if (c == '-') {
          state = kCommentEndDash;
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = kData;
        } else {
          put(token.data, c == 0 ? 0xFFFD : c);
        }
        break;
      case kCommentLess:
        if (c == '!') {
          token.data.push_back('!');
          state = kCommentLessBang;
        } else if (c == '<') {
          token.data.push_back('<');
        } else {
          reconsume();
          state = kComment;
        }
        break;
      case kCommentLessBang:
        if (c == '-') {
          state = kCommentLessBangDash;
        } else {
          reconsume();
          state = kComment;
        }
        break;
      case kCommentLessBangDash:
        if (c == '-') {
          state = kCommentLessBangDashDash;
        } else {
          reconsume();
          state = kCommentEndDash;
        }
        break;
      case kCommentLessBangDashDash:
        // The character after a nested "<!--" is taken in the comment-end state, so a '>' there
        // closes the comment.
        reconsume();
        state = kCommentEnd;
        break;
      case kCommentEndDash:
        if (c == '-') {
          state = kCommentEnd;
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = kData;
        } else {
          // A single dash not followed by another is put back into the text.
          token.data.push_back('-');
          reconsume();
          state = kComment;
        }
        break;
      case kCommentEnd:
        if (c == '>') {
          emitToken();
          state = kData;
        } else if (c == '!') {
          state = kCommentEndBang;
        } else if (c == '-') {
          // Extra dashes before the end stay in the text. "<!--a---->" gives "a--".
          token.data.push_back('-');
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = kData;
        } else {
          // "--" followed by anything else is kept as text, and the comment goes on.
          token.data.append("--");
          reconsume();
          state = kComment;
        }
        break;
      case kCommentEndBang:
        if (c == '-') {
          // "--!" followed by a dash is kept, and the new dash may begin another end.
          token.data.append("--!");
          state = kCommentEndDash;
        } else if (c == '>') {
          // "--!>" also closes the comment.
          emitToken();
          state = kData;
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = kData;
        } else {
          token.data.append("--!");
          reconsume();
          state = kComment;
        }
        break;
      case kDoctype:
        if (isWhite(c)) {
          state = kBeforeDoctypeName;
        } else if (c == kEof) {
          // "<!DOCTYPE" right at EOF still sends a doctype, with no name and quirks forced.
          newDoctype();
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = kData;
        } else {
          // With no whitespace after the keyword, the character is reconsumed as the start of the
          // name.
          reconsume();
          state = kBeforeDoctypeName;
        }
        break;
      case kBeforeDoctypeName:
        if (isWhite(c)) break;
        // The doctype token is reset here, at the first character after the whitespace, before any
        // branch fills it.
        newDoctype();
        if (c == '>') {
          // "<!DOCTYPE>" sends a doctype with no name and quirks forced.
          token.forceQuirks = true;
          emitToken();
          state = kData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = kData;
        } else {
          token.hasName = true;
          put(token.name, c == 0 ? 0xFFFD : lower(c));
          state = kDoctypeName;
        }
        break;
      case kDoctypeName:
        if (isWhite(c)) {
          state = kAfterDoctypeName;
        } else if (c == '>') {
          emitToken();
          state = kData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = kData;
        } else {
          put(token.name, c == 0 ? 0xFFFD : lower(c));
        }
        break;
      case kAfterDoctypeName:
        if (isWhite(c)) break;
        if (c == '>') {
          emitToken();
          state = kData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = kData;
        } else {
          // Rewound so that lookingAt checks the keyword from the current character,
          // case-insensitively. Anything else forces quirks and skips to the next '>'.
          reconsume();
          if (lookingAt("public", true)) {
            at += 6;
            state = kAfterPublicKeyword;
          } else if (lookingAt("system", true)) {
            at += 6;
            state = kAfterSystemKeyword;
          } else {
            token.forceQuirks = true;
            state = kBogusDoctype;
          }
        }
        break;
      case kAfterPublicKeyword:
      case kAfterSystemKeyword: {
        const bool isPublic = state == kAfterPublicKeyword;
        if (isWhite(c)) {
          state = isPublic ? kBeforePublicId : kBeforeSystemId;
        } else if (c == '"' || c == '\'') {
          if (isPublic) {
            token.hasPublic = true;
            state = c == '"' ? kPublicIdDouble : kPublicIdSingle;
          } else {
            token.hasSystem = true;
            state = c == '"' ? kSystemIdDouble : kSystemIdSingle;
          }
        } else if (c == '>') {
          token.forceQuirks = true;
          emitToken();
          state = kData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = kData;
        } else {
          token.forceQuirks = true;
          reconsume();
          state = kBogusDoctype;
        }
        break;
      }
      case kBeforePublicId:
      case kBeforeSystemId: {
        const bool isPublic = state == kBeforePublicId;
        if (isWhite(c)) break;
        if (c == '"' || c == '\'') {
          if (isPublic) {
            token.hasPublic = true;
            state = c == '"' ? kPublicIdDouble : kPublicIdSingle;
          } else {
            token.hasSystem = true;
            state = c == '"' ? kSystemIdDouble : kSystemIdSingle;
          }
        } else if (c == '>') {
          token.forceQuirks = true;
          emitToken();
          state = kData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = kData;
        } else {
          token.forceQuirks = true;
          reconsume();
          state = kBogusDoctype;
        }
        break;
      }
      case kPublicIdDouble:
      case kPublicIdSingle:
      case kSystemIdDouble:
      case kSystemIdSingle: {
        const bool isPublic = state == kPublicIdDouble || state == kPublicIdSingle;
        const int quote = state == kPublicIdDouble || state == kSystemIdDouble ? '"' : '\'';
        if (c == quote) {
          state = isPublic ? kAfterPublicId : kAfterSystemId;
        } else if (c == '>') {
          // A '>' inside a quoted identifier ends the doctype early, with quirks forced.
          token.forceQuirks = true;
          emitToken();
          state = kData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = kData;
        } else {
          // The public identifier goes into token.data and the system identifier into systemId.
          put(isPublic ? token.data : token.systemId, c == 0 ? 0xFFFD : c);
        }
        break;
      }
      case kAfterPublicId:
      case kBetweenIds:
        if (isWhite(c)) {
          state = kBetweenIds;
        } else if (c == '>') {
          emitToken();
          state = kData;
        } else if (c == '"' || c == '\'') {
          token.hasSystem = true;
          state = c == '"' ? kSystemIdDouble : kSystemIdSingle;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = kData;
        } else {
          token.forceQuirks = true;
          reconsume();
          state = kBogusDoctype;
        }
        break;
      case kAfterSystemId:
        if (isWhite(c)) break;
        if (c == '>') {
          emitToken();
          state = kData;
        } else if (c == kEof) {
          token.forceQuirks = true;
          emitToken();
          reconsume();
          state = kData;
        } else {
          // Trailing junk after the system identifier is skipped up to '>' without forcing quirks.
          reconsume();
          state = kBogusDoctype;
        }
        break;
      // Everything up to '>' is dropped. The quirks flag keeps whatever the earlier states set.
      case kBogusDoctype:
        if (c == '>') {
          emitToken();
          state = kData;
        } else if (c == kEof) {
          emitToken();
          reconsume();
          state = kData;
        }
        break;
      case kCdata:
        if (c == ']') {
          state = kCdataBracket;
        } else if (c == kEof) {
          reconsume();
          state = kData;
        } else {
          // CDATA content is plain text: references are not decoded, and NUL is kept.
          textPlain(c);
        }
        break;
      case kCdataBracket:
        if (c == ']') {
          state = kCdataEnd;
        } else {
          // A lone ']' is put back, and the character after it is read again as content.
          textPlain(']');
          reconsume();
          state = kCdata;
        }
        break;
      case kCdataEnd:
        if (c == ']') {
          // In "]]]>", each extra ']' goes into the text and the last two still end the section,
          // giving "]".
          textPlain(']');
        } else if (c == '>') {
          state = kData;
        } else {
          textPlain("]]");
          reconsume();
          state = kCdata;
        }
        break;
    }
  }
}

// The text is borrowed, not copied, and must outlive the tokenizer. The tokenizer starts in kData
// with CDATA off, and the caller frees it with Tokenizer_Delete.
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

// Runs until the EOF token has been sent; every token reaches the sink during this call.
void Tokenizer_Run(Tokenizer* tokenizer) {
  tokenizer->run();
}

// `state` indexes the first five states: 0 data, 1 RCDATA, 2 RAWTEXT, 3 script data, 4 plaintext.
// When this is called from the sink inside emitTag, it takes effect because emitTag sets kData
// before it calls the sink. lastStartTag decides which end tag closes the new content.
void Tokenizer_SetState(Tokenizer* tokenizer, int state, const std::string& lastStartTag) {
  static constexpr State kStates[] = {kData, kRcdata, kRawtext, kScriptData, kPlaintext};
  tokenizer->state = kStates[state];
  tokenizer->lastStartTag = lastStartTag;
}

// Decides whether "<![CDATA[" enters the CDATA states or becomes a bogus comment, at each point
// where it is read.
void Tokenizer_AllowCdata(Tokenizer* tokenizer, bool allow) {
  tokenizer->allowCdata = allow;
}
