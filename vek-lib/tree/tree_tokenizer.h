// tree: the tokenizer the tree builder drives (private to the module): the HTML tokenizer's
// states over UTF-8 text, handing each token to the builder as soon as it is complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum TokenKind : std::uint8_t {
  kTokenStart,
  kTokenEnd,
  kTokenText,
  kTokenComment,
  kTokenDoctype,
  kTokenEof
};

struct TokenAttribute {
  std::string name;   // lower case
  std::string value;  // character references decoded
  int valueStart;     // offset of the value's first byte in the text, -1: no value written
};

// One token. Its strings are reused from token to token.
struct Token {
  int kind;
  std::string name;  // tag name in lower case, or the doctype's name
  std::string data;  // text, comment or (doctype) public identifier
  std::string systemId;
  std::vector<TokenAttribute> attributes;  // the first `attributeCount` are this token's
  int attributeCount;
  bool selfClosing;
  bool forceQuirks;                    // doctype
  bool hasName, hasPublic, hasSystem;  // doctype
  int start;                           // offset of the token's first byte ("<" of a tag)
  int end;                             // offset one past its last byte
};

// The content models the builder switches the tokenizer into after some start tags.
enum TokenizerState : std::uint8_t {
  kStateData,
  kStateRcdata,
  kStateRawtext,
  kStateScriptData,
  kStatePlaintext
};

struct Tokenizer;
using TokenSink = void (*)(void* context, Token& token);

// The tokenizer over `length` bytes of UTF-8 (malformed sequences read as U+FFFD, CR and CR LF
// as LF); every token goes to `sink`, which may switch the state before the next is read.
Tokenizer* Tokenizer_Create(const char* text, int length, TokenSink sink, void* context);
void Tokenizer_Delete(Tokenizer* tokenizer);
// Reads the whole text; the last token is kTokenEof.
void Tokenizer_Run(Tokenizer* tokenizer);
// Switches the content model; `lastStartTag` is the tag whose end tag closes it.
void Tokenizer_SetState(Tokenizer* tokenizer, int state, const std::string& lastStartTag);
// Whether "<![CDATA[" opens a CDATA section (only in foreign content), asked at each "<!".
void Tokenizer_AllowCdata(Tokenizer* tokenizer, bool allow);
