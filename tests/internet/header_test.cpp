// Header parameter values and the header tokenizer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/owned.h"
#include "internet/internet.h"
#include "vek-core/vek-core.h"

namespace {

// Each row gives the text searched, the wanted name, the output size passed in, the expected
// return and the expected output. The "exact case" row shows that names match case-sensitively,
// and every miss still expects an empty string.
struct ParameterCase {
  const char* name;
  const char* text;
  const char* wanted;
  int size;
  int result;
  const char* value;
};

// Some rows traced. In "path= \"/a;b\"" the blank before the quote is skipped and the quotes are
// dropped, so the ';' inside them stays in the value. A size of 4 keeps three bytes and the
// terminator, "/ab". A size of 1 leaves room only for the terminator.
constexpr ParameterCase kParameterCases[] = {
    {"second parameter", "path=/; domain=server", "domain", 64, 1, "server"},
    {"first parameter", "path=/; domain=server", "path", 64, 1, "/"},
    {"exact case", "Path=/x", "path", 64, 0, ""},
    {"parameter name prefix of the wanted one", "pa=1; path=/x", "path", 64, 1, "1"},
    {"wanted name prefix of the parameter's", "pathname=1; path=2", "path", 64, 1, "2"},
    {"quoted value runs past ';'", "path= \"/a;b\" ; x=1", "path", 64, 1, "/a;b"},
    {"single quotes", "path='/q'; x=1", "path", 64, 1, "/q"},
    {"unclosed quote ends at the segment", "path=\"/open; x=1", "path", 64, 1, "/open"},
    {"double then single quote", "path=\"'v'\"", "path", 64, 1, "v"},
    {"unquoted trailing blank stays", "path=/x ; domain=y", "path", 64, 1, "/x "},
    {"segment without '=' passed over", "flag; path=/x", "path", 64, 1, "/x"},
    {"'=' of a later segment does not count", "path; x=1", "path", 64, 0, ""},
    {"empty name matches nothing", "=1; path=2", "path", 64, 1, "2"},
    {"whitespace around name and value", "\t path \t= \r\n/x", "path", 64, 1, "/x"},
    {"empty value", "path=; x=1", "path", 64, 1, ""},
    {"empty value at the end", "path=", "path", 64, 1, ""},
    {"empty segments", "a;;;b=1", "b", 64, 1, "1"},
    {"cut to the output size", "path=/abcdef", "path", 4, 1, "/ab"},
    {"output of one byte", "path=/x", "path", 1, 1, ""},
    {"empty text", "", "path", 64, 0, ""},
    {"not present", "a=1; b=2", "c", 64, 0, ""},
    {"text of separators", ";;;", "a", 64, 0, ""},
};

// The output starts as "junk", so each row proves the call writes the output. A miss with room
// leaves it empty, not unchanged.
TEST(Parameter, FindsValuesByName) {
  for (const ParameterCase& c : kParameterCases) {
    char output[64] = "junk";
    EXPECT_EQ(Internet_GetParameterValue(c.text, c.wanted, output, c.size), c.result)
        << "case: " << c.name;
    EXPECT_STREQ(output, c.value) << "case: " << c.name;
  }
}

// With a size of 0 there is no room even for a terminator: the call returns 0 and the buffer keeps
// "abc".
TEST(Parameter, OutputWithoutRoomIsNotTouched) {
  char output[4] = "abc";
  EXPECT_EQ(Internet_GetParameterValue("path=/x", "path", output, 0), 0);
  EXPECT_STREQ(output, "abc");
}

// 100000 nameless segments come before an unclosed quote of 5000 bytes. An output of 2083 holds
// 2082 bytes plus the terminator, so the value is cut to 2082 'v'. The absent name then returns 0
// and empties the output.
TEST(Parameter, LongListsStayBounded) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "a;";
  text += "path=\"";
  text.append(5000, 'v');  // unclosed: runs to the end
  char output[2083];
  EXPECT_EQ(Internet_GetParameterValue(text.c_str(), "path", output, sizeof output), 1);
  EXPECT_EQ(std::string(output), std::string(2082, 'v'));
  EXPECT_EQ(Internet_GetParameterValue(text.c_str(), "domain", output, sizeof output), 0);
  EXPECT_STREQ(output, "");
}

using Tokenizer = Owned<HeaderTokenizerStruct, HeaderTokenizer_Delete>;

// EXPECT_EQ stands in for ASSERT_EQ because gtest's fatal assertions cannot return a value. The
// wrapper is given HeaderTokenizer_Delete as its deleter.
Tokenizer newTokenizer() {
  HeaderTokenizerStruct* tokenizer = nullptr;
  EXPECT_EQ(HeaderTokenizer_Create(&tokenizer), 1);
  return Tokenizer(tokenizer);
}

using Lines = std::vector<std::pair<std::string, std::string>>;

// Every line handed out until the end, and how many bytes lie behind the cursor afterwards.
Lines tokenize(HeaderTokenizerStruct* tokenizer, std::string* rest) {
  // Collects (name, value) pairs from GetFirst and then GetNext until either returns something
  // other than 1.
  Lines lines;
  const char* name = nullptr;
  const char* value = nullptr;
  int more = HeaderTokenizer_GetFirst(tokenizer, &name, &value);
  // The cap of 100 lines ends the loop even if the tokenizer kept returning 1, so a fault shows as
  // a wrong list rather than a hang.
  while (more == 1 && lines.size() < 100) {
    lines.emplace_back(name, value);
    more = HeaderTokenizer_GetNext(tokenizer, &name, &value);
  }
  // At the end both out pointers are expected to be reset to null.
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(value, nullptr);
  *rest = tokenizer->cursor != nullptr ? tokenizer->cursor : "(null)";
  return lines;
}

// The status line and any other line without a colon come out with an empty name and the whole
// line as the value.
struct TokenizerCase {
  const char* name;
  const char* text;
  Lines lines;
  const char* rest;  // text behind the cursor once the iteration ended
};

// These rows show the rules. Only "\r\n" ends a line. A line that starts with a blank or a tab
// continues the previous value, and its break is kept. "\r\n\r\n" stops the iteration with the
// cursor on what follows. A line of blanks is handed out as ("", "") and does not end the block. A
// leading "\r\n" yields no line and leaves "A: b\r\n" behind the cursor.
const TokenizerCase kTokenizerCases[] = {
    {"status line, header, empty line",
     "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello world!",
     {{"", "HTTP/1.1 200 OK"}, {"Content-Length", "12"}},
     "hello world!"},
    {"no blank after the colon", "X-A:value\r\n\r\n", {{"X-A", "value"}}, ""},
    {"blanks after the colon skipped", "X-A:   value\r\n\r\n", {{"X-A", "value"}}, ""},
    {"tab after the colon kept", "X-A:\tvalue\r\n\r\n", {{"X-A", "\tvalue"}}, ""},
    {"trailing blanks kept", "X-A: v  \r\n\r\n", {{"X-A", "v  "}}, ""},
    {"split at the first colon", "Host: a:8080\r\n\r\n", {{"Host", "a:8080"}}, ""},
    {"empty value", "X-A:\r\n\r\n", {{"X-A", ""}}, ""},
    {"colon of the next line does not count",
     "no colon here\r\nX: y\r\n\r\n",
     {{"", "no colon here"}, {"X", "y"}},
     ""},
    {"folded with a blank",
     "X-Long: a\r\n b\r\nY: z\r\n\r\n",
     {{"X-Long", "a\r\n b"}, {"Y", "z"}},
     ""},
    {"folded with a tab, twice", "X: a\r\n\tb\r\n c\r\n\r\n", {{"X", "a\r\n\tb\r\n c"}}, ""},
    {"fold without a later break runs to the end", "X: a\r\n b", {{"X", "a\r\n b"}}, ""},
    {"blanks before a name skipped", "  Host: x\r\n\r\n", {{"Host", "x"}}, ""},
    {"names keep their case", "cOnTeNt-TyPe: Text\r\n\r\n", {{"cOnTeNt-TyPe", "Text"}}, ""},
    {"last line without a break", "A: b", {{"A", "b"}}, ""},
    {"no empty line", "A: b\r\nC: d\r\n", {{"A", "b"}, {"C", "d"}}, ""},
    {"only a line feed does not end a line", "A: b\nC: d\n\n", {{"A", "b\nC: d\n\n"}}, ""},
    {"lone carriage return does not end a line", "A: b\rC: d\r\n\r\n", {{"A", "b\rC: d"}}, ""},
    {"blank line is not the empty line", "   \r\nA: b\r\n\r\n", {{"", ""}, {"A", "b"}}, ""},
    {"empty line first", "\r\nA: b\r\n", {}, "A: b\r\n"},
    {"empty text", "", {}, ""},
};

// Once the iteration has stopped, a further GetNext returns 1 only when text remains behind the
// cursor, such as "hello world!" after the empty line of the first row.
TEST(HeaderTokenizer, HandsOutLines) {
  for (const TokenizerCase& c : kTokenizerCases) {
    Tokenizer tokenizer = newTokenizer();
    ASSERT_EQ(HeaderTokenizer_SetText(tokenizer.get(), c.text), 1) << "case: " << c.name;
    std::string rest;
    EXPECT_EQ(tokenize(tokenizer.get(), &rest), c.lines) << "case: " << c.name;
    EXPECT_EQ(rest, c.rest) << "case: " << c.name;
    const char* name = nullptr;
    const char* value = nullptr;
    EXPECT_EQ(HeaderTokenizer_GetNext(tokenizer.get(), &name, &value), c.rest[0] != '\0' ? 1 : 0)
        << "case: " << c.name;
  }
}

// The caller's string compares equal afterwards. The size counts the 25 bytes of text plus the
// terminator, 26.
TEST(HeaderTokenizer, WorksOnItsOwnCopy) {
  const std::string text = "HTTP/1.0 200 OK\r\nA: b\r\n\r\n";
  const std::string before = text;
  Tokenizer tokenizer = newTokenizer();
  HeaderTokenizer_SetText(tokenizer.get(), text.c_str());
  std::string rest;
  EXPECT_EQ(tokenize(tokenizer.get(), &rest), (Lines{{"", "HTTP/1.0 200 OK"}, {"A", "b"}}));
  EXPECT_EQ(text, before);
  EXPECT_EQ(tokenizer.get()->size, static_cast<int>(text.size()) + 1);
}

// Before any text is set, both calls return 0 and overwrite the "x" placeholders with null.
TEST(HeaderTokenizer, NothingToHandOutBeforeText) {
  Tokenizer tokenizer = newTokenizer();
  const char* name = "x";
  const char* value = "x";
  EXPECT_EQ(HeaderTokenizer_GetNext(tokenizer.get(), &name, &value), 0);
  EXPECT_EQ(HeaderTokenizer_GetFirst(tokenizer.get(), &name, &value), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(value, nullptr);
}

// Memory_GetBlockCount is compared before and after, so the test catches blocks that are not given
// back.
TEST(HeaderTokenizer, SetTextAgainReplacesTheCopy) {
  const int blocksBefore = Memory_GetBlockCount();
  Tokenizer tokenizer = newTokenizer();
  HeaderTokenizer_SetText(tokenizer.get(), "A: 1\r\nB: 2\r\n\r\n");
  const char* name = nullptr;
  const char* value = nullptr;
  ASSERT_EQ(HeaderTokenizer_GetFirst(tokenizer.get(), &name, &value), 1);
  EXPECT_STREQ(name, "A");
  const int blocksWithText = Memory_GetBlockCount();
  EXPECT_EQ(blocksWithText, blocksBefore + 2);  // the tokenizer and its copy
  // The block count stays at blocksWithText after a second SetText, so the first copy was freed
  // when the second was made.
  HeaderTokenizer_SetText(tokenizer.get(), "C: 3\r\n\r\n");
  EXPECT_EQ(Memory_GetBlockCount(), blocksWithText);
  // The old position went with the old copy: no line until the next start.
  EXPECT_EQ(HeaderTokenizer_GetNext(tokenizer.get(), &name, &value), 0);
  ASSERT_EQ(HeaderTokenizer_GetFirst(tokenizer.get(), &name, &value), 1);
  EXPECT_STREQ(name, "C");
  EXPECT_STREQ(value, "3");
  // "C: 3\r\n\r\n" is 8 bytes, so the copy holds 9 with its terminator.
  EXPECT_EQ(tokenizer.get()->size, 9);

  // A second tokenizer is created, given text and deleted. Delete returns 1, clears the caller's
  // pointer and frees both of its blocks, so the count falls back to blocksWithText.
  HeaderTokenizerStruct* other = nullptr;
  HeaderTokenizer_Create(&other);
  HeaderTokenizer_SetText(other, "X: y\r\n");
  EXPECT_EQ(HeaderTokenizer_Delete(&other), 1);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(Memory_GetBlockCount(), blocksWithText);
}

// The first 20000 lines are handed out one by one with empty names, then the single folded header.
// That makes 20001 lines, and the last value is "a" plus 20000 folds of 4 bytes each ("\r\n b"),
// which is 80001 bytes.
TEST(HeaderTokenizer, LargeBlocksStayBounded) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "no colon at all on this line\r\n";
  text += "X: a";
  for (int i = 0; i < 20000; ++i) text += "\r\n b";
  text += "\r\n\r\n";
  Tokenizer tokenizer = newTokenizer();
  HeaderTokenizer_SetText(tokenizer.get(), text.c_str());
  const char* name = nullptr;
  const char* value = nullptr;
  int count = 0;
  std::string last;
  for (int more = HeaderTokenizer_GetFirst(tokenizer.get(), &name, &value); more == 1;
       more = HeaderTokenizer_GetNext(tokenizer.get(), &name, &value)) {
    ++count;
    last = value;
  }
  EXPECT_EQ(count, 20001);
  EXPECT_EQ(last.size(), 1 + 20000 * 4u);
}

// The line number is matched as [0-9]+ so that the pattern does not depend on where the assertion
// sits.
constexpr char kPointerAssert[] = "ASSERT: Invalid pointer `'\n\t@ internet, Line [0-9]+";

// Each null pointer argument ends the process with code 1 and the pointer message. So does
// deleting through a variable that already holds null.
TEST(HeaderDeathTest, MisuseIsFatal) {
  char output[8];
  EXPECT_EXIT(Internet_GetParameterValue(nullptr, "a", output, 8), testing::ExitedWithCode(1),
              kPointerAssert);
  EXPECT_EXIT(Internet_GetParameterValue("a=1", nullptr, output, 8), testing::ExitedWithCode(1),
              kPointerAssert);
  EXPECT_EXIT(Internet_GetParameterValue("a=1", "a", nullptr, 8), testing::ExitedWithCode(1),
              kPointerAssert);
  Tokenizer tokenizer = newTokenizer();
  EXPECT_EXIT(HeaderTokenizer_SetText(tokenizer.get(), nullptr), testing::ExitedWithCode(1),
              kPointerAssert);
  const char* name = nullptr;
  EXPECT_EXIT(HeaderTokenizer_GetFirst(tokenizer.get(), &name, nullptr), testing::ExitedWithCode(1),
              kPointerAssert);
  HeaderTokenizerStruct* none = nullptr;
  EXPECT_EXIT(HeaderTokenizer_Delete(&none), testing::ExitedWithCode(1), kPointerAssert);
  // A zeroed struct tagged as a URL passes the null check but fails the type check, and the
  // message names both struct types.
  HeaderTokenizerStruct wrong{};
  wrong.tag = kUrlTag;
  EXPECT_EXIT(HeaderTokenizer_SetText(&wrong, "x"), testing::ExitedWithCode(1),
              "Unexpected type pointer `0x[0-9A-F]+'\n\tUrlStruct \\(internet\\) !=\n\t"
              "HeaderTokenizerStruct \\(internet\\) @ Line [0-9]+");
}

}  // namespace
