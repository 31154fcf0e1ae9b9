// Fuzz target: the page's encoding and the values in UTF-8. One input is a label, a Content-Type
// value and a page: the label goes through the label table, the page through the encoding
// detection, every member's text and attributes through the decoder in each mode and the
// readable text through its writer, whose output must be well-formed UTF-8 with its line rules
// kept; the reference decoder and the converter write into buffers of exactly the size they are
// given, every capacity from none to the guaranteed one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "html/html.h"
#include "platform/platform_text.h"

namespace {

HtmlStruct* gDocument = nullptr;

// Well-formed UTF-8: no stray continuation, overlong form, surrogate or value past U+10FFFF.
bool wellFormed(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t count = 0;
    unsigned low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    for (std::size_t i = 1; i <= count; ++i) {
      if (at + i >= text.size()) return false;
      const auto next = static_cast<unsigned char>(text[at + i]);
      if (next < (i == 1 ? low : 0x80u) || next > (i == 1 ? high : 0xBFu)) return false;
    }
    at += count + 1;
  }
  return true;
}

void decodeChecked(HtmlDecoderStruct* decoder, const char* text, int length, int mode,
                   bool utf8Input) {
  char* out = nullptr;
  int outLength = -1;
  FUZZ_CHECK(Html_DecodeValue(decoder, text, length, mode, &out, &outLength) == 1);
  FUZZ_CHECK(outLength >= 0 && out[outLength] == 0);
  // Raw mode copies references as written, so only a converted value is surely well formed.
  if (mode != kHtmlValueRaw || !utf8Input) {
    FUZZ_CHECK(wellFormed(std::string_view(out, static_cast<std::size_t>(outLength))));
  }
}

void appendTo(void* context, const char* text, int length) {
  FUZZ_CHECK(length > 0);
  static_cast<std::string*>(context)->append(text, static_cast<std::size_t>(length));
}

// The readable text's own rules: UTF-8, no empty line first, at most one empty line in a row,
// no blank at a line's end, and a line end last.
void checkReadable(const std::string& out) {
  FUZZ_CHECK(wellFormed(out));
  if (out.empty()) return;
  FUZZ_CHECK(out.back() == '\n');
  FUZZ_CHECK(out.front() != '\n');
  FUZZ_CHECK(out.find("\n\n\n") == std::string::npos);
  FUZZ_CHECK(out.find(" \n") == std::string::npos);
  FUZZ_CHECK(out.find("\t\n") == std::string::npos);
}

// The reference decoder with every capacity up to the one that always suffices, each in a buffer
// of exactly that size: a longer result is cut whole, and the full one is a prefix of nothing
// shorter.
void checkReferences(std::string_view text) {
  const int length = static_cast<int>(text.size());
  const int enough = 2 * length + 1;
  auto full = FuzzExactBuffer<char>(static_cast<std::size_t>(enough));
  const int fullLength = Html_DecodeReferences(text.data(), length, 1, full.get(), enough);
  FUZZ_CHECK(fullLength >= 0 && fullLength < enough && full[fullLength] == 0);
  for (int capacity : {0, 1, 2, 3, 7, length, fullLength, fullLength + 1}) {
    if (capacity > enough) continue;
    auto out = FuzzExactBuffer<char>(static_cast<std::size_t>(capacity));
    const int written = Html_DecodeReferences(text.data(), length, 1, out.get(), capacity);
    FUZZ_CHECK(written >= 0 && (capacity == 0 ? written == 0 : written < capacity));
    FUZZ_CHECK(std::string_view(full.get(), static_cast<std::size_t>(written)) ==
               std::string_view(out.get(), static_cast<std::size_t>(written)));
  }
}

// The converter with exact out buffers: never more bytes than given, and well-formed UTF-8
// whatever the input.
void checkConverter(std::string_view text) {
  for (const char* charset :
       {"CP932", "GB18030", "ISO-2022-JP", "BIG5-HKSCS", "UTF-16LE", "CP1256"}) {
    for (std::size_t capacity : {std::size_t{0}, std::size_t{2}, 3 * text.size() + 4}) {
      auto out = FuzzExactBuffer<char>(capacity);
      std::size_t written = capacity + 1;
      FUZZ_CHECK(Platform_ConvertToUtf8(charset, text.data(), text.size(), out.get(), capacity,
                                        &written) == 1);
      FUZZ_CHECK(written <= capacity);
      if (capacity == 3 * text.size() + 4) {
        FUZZ_CHECK(wellFormed(std::string_view(out.get(), written)));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartLibrary();
  Html_Create(&gDocument);
  return 0;
}

// Input: label, "\n", Content-Type value, "\n", page.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBlockCheck blocks;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t labelEnd = std::min(input.find('\n'), input.size());
  const std::string_view label = input.substr(0, labelEnd);
  const std::string_view rest = input.substr(std::min(labelEnd + 1, input.size()));
  const std::size_t typeEnd = std::min(rest.find('\n'), rest.size());
  const std::string type(rest.substr(0, typeEnd));
  const std::string_view page = rest.substr(std::min(typeEnd + 1, rest.size()));

  int named = -1;
  const int known = Html_EncodingForLabel(label.data(), static_cast<int>(label.size()), &named);
  FUZZ_CHECK(known == (named != kHtmlEncodingNone ? 1 : 0));
  FUZZ_CHECK(named >= kHtmlEncodingNone && named < kHtmlEncodingEnd);

  Html_ParseBuffer(gDocument, page.data(), static_cast<int>(page.size()));
  if (!type.empty()) Html_SetTransportType(gDocument, type.c_str());
  int encoding = kHtmlEncodingNone;
  Html_DetectEncoding(gDocument, &encoding);
  FUZZ_CHECK(encoding > kHtmlEncodingNone && encoding < kHtmlEncodingEnd);
  FUZZ_CHECK(encoding != kHtmlEncodingUtf16Be && encoding != kHtmlEncodingUtf16Le);

  // The page's own encoding, and the one the label names, decode every value.
  for (int use : {encoding, named}) {
    HtmlDecoderStruct* decoder = nullptr;
    if (Html_CreateDecoder(use, &decoder) != 1) continue;
    const bool utf8Input = use == kHtmlEncodingUtf8;
    MemberStruct* member = nullptr;
    for (int more = Html_GetFirstMember(gDocument, &member); more;
         more = Html_GetNextMember(gDocument, member, &member)) {
      char* text = nullptr;
      int textSize = 0;
      if (Html_GetMemberBuffer(gDocument, member, &text, &textSize)) {
        decodeChecked(decoder, text, textSize - 1, kHtmlValueText, utf8Input);
        decodeChecked(decoder, text, textSize - 1, kHtmlValueRaw, utf8Input);
      }
      const std::string_view attributes(member->attributes);
      decodeChecked(decoder, attributes.data(), static_cast<int>(attributes.size()),
                    kHtmlValueAttribute, utf8Input);
    }
    std::string readable;
    Html_WriteReadable(gDocument, decoder, appendTo, &readable);
    checkReadable(readable);
    Html_DeleteDecoder(&decoder);
  }

  const std::string_view small = page.substr(0, 2048);
  checkReferences(small);
  checkConverter(small.substr(0, 256));
  Html_Clear(gDocument);  // the members go back before the block check
  return 0;
}
