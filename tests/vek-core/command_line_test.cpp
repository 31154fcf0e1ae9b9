// Command-line grammar: tokens, switches anywhere, values and their limits, and the platform's
// line built from an argument vector.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform_core.h"
#include "vek-core/vek-core.h"

namespace {

// Used only for failure messages: each code unit below 0x80 is kept as a char, and every other
// unit becomes '?'.
std::string narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// One row of the GetValue table; found is the expected return, 1 or 0, and value is checked only
// when found is 1.
struct ValueCase {
  const char* name;
  std::u16string line;
  std::u16string option;
  int capacity;  // code units of the buffer, terminator included
  int found;
  std::u16string value;
};

TEST(CommandLine, GetValueTable) {
  // With a capacity of 261, 260 characters plus the terminator fit exactly; the case after it adds
  // one character and is refused.
  const std::u16string longValue(260, u'a');
  // The rows show that the option name may have one hyphen, two or none, in any case, and must
  // match a whole token. A value that is itself an option token is no value. Only the first match
  // is used, and a failed first match is not retried later. A value returns only when it fits
  // together with its terminator: "abc" fits in capacity 4, "abcd" does not, and capacities 1 and
  // 0 hold nothing.
  const ValueCase cases[] = {
      {"plain", u"tool -in page.html", u"in", 261, 1, u"page.html"},
      {"absolute path keeps its slash", u"tool -in /tmp/page.html", u"in", 261, 1,
       u"/tmp/page.html"},
      {"doubled hyphen", u"tool --in page.html", u"in", 261, 1, u"page.html"},
      {"name without prefix", u"tool in page.html", u"in", 261, 1, u"page.html"},
      {"case does not matter", u"tool -IN page.html", u"in", 261, 1, u"page.html"},
      {"quoted value with blanks", u"tool -in \"my page.html\" -links", u"in", 261, 1,
       u"my page.html"},
      {"next token is an option", u"tool -in -url http://h/", u"in", 261, 0, u""},
      {"url still has its value", u"tool -in -url http://h/", u"url", 261, 1, u"http://h/"},
      {"tag followed by a switch word", u"tool -tag links", u"tag", 1025, 1, u"links"},
      {"escaped quotes", u"tool -tag a\\\"b\\\"", u"tag", 1025, 1, u"a\"b\""},
      {"value at the end is missing", u"tool -in", u"in", 261, 0, u""},
      {"name absent", u"tool -links", u"in", 261, 0, u""},
      {"only the first match counts", u"tool -in -x -in b.html", u"in", 261, 0, u""},
      {"longer word is another name", u"tool -inx a.html", u"in", 261, 0, u""},
      {"260 characters accepted", u"tool -in " + longValue, u"in", 261, 1, longValue},
      {"261 characters refused", u"tool -in " + longValue + u"a", u"in", 261, 0, u""},
      {"slash form is an ordinary token", u"tool /in a.html", u"in", 261, 0, u""},
      {"value filling the buffer with its terminator", u"tool -in abc", u"in", 4, 1, u"abc"},
      {"value one longer than the room left", u"tool -in abcd", u"in", 4, 0, u""},
      {"only the terminator fits", u"tool -in a", u"in", 1, 0, u""},
      {"no room at all", u"tool -in a", u"in", 0, 0, u""},
  };
  for (const ValueCase& c : cases) {
    // One guard unit past the capacity: the terminator must land inside it.
    std::u16string buffer(static_cast<std::size_t>(c.capacity) + 1, u'#');
    int found = CommandLine_GetValue(c.line.c_str(), c.option.c_str(), buffer.data(), c.capacity);
    // The guard unit must stay '#' whether or not a value is found.
    EXPECT_EQ(buffer[static_cast<std::size_t>(c.capacity)], u'#') << "case: " << c.name;
    EXPECT_EQ(found, c.found) << "case: " << c.name;
    if (found == 1) {
      // buffer.c_str() stops at the first terminator written, so leftover '#' units after it are
      // ignored.
      EXPECT_EQ(std::u16string(buffer.c_str()), c.value)
          << "case: " << c.name << " got " << narrow(buffer.c_str());
    }
  }
}

struct SwitchCase {
  const char* name;
  std::u16string line;
  std::u16string word;
  int present;
};

// The rows show that a switch matches a whole token with one hyphen, two or none, in any case,
// anywhere in the line: in another option's value, inside quotes, or as the program path. A slash
// is not a prefix, and a lone hyphen matches nothing.
TEST(CommandLine, HasSwitchTable) {
  const SwitchCase cases[] = {
      {"hyphen", u"tool -links", u"links", 1},
      {"doubled hyphen", u"tool --links", u"links", 1},
      {"bare", u"tool links", u"links", 1},
      {"capitals", u"tool -LINKS", u"links", 1},
      {"mixed case", u"tool -LiNkS", u"links", 1},
      {"longer word", u"tool -linksx", u"links", 0},
      {"shorter word", u"tool -link", u"links", 0},
      {"slash is not a prefix", u"tool /links", u"links", 0},
      {"value of another option", u"tool -tag links", u"links", 1},
      {"inside quotes", u"tool \"links\"", u"links", 1},
      {"question mark", u"tool -in a.html -?", u"?", 1},
      {"program path counts", u"links -x", u"links", 1},
      {"lone hyphen at the end", u"tool -", u"links", 0},
  };
  for (const SwitchCase& c : cases) {
    EXPECT_EQ(CommandLine_HasSwitch(c.line.c_str(), c.word.c_str()), c.present)
        << "case: " << c.name;
  }
}

struct UnknownCase {
  const char* name;
  std::u16string line;
  std::u16string unknown;  // empty: every word is known
};

TEST(CommandLine, FindUnknownOptionTable) {
  // The second field is 1 for the words that take a value here, as the timeout rows show: "-5"
  // after -timeout is consumed, and "-6" after it is not.
  constexpr CommandLineWord kWords[] = {{u"in", 1}, {u"timeout", 1}, {u"links", 0}, {u"?", 0}};
  // The rows show that debug switches such as verbose, FILE and perthread count as known without
  // being listed. Only tokens starting with a hyphen, after the program token, are checked, and
  // the report is the first unknown token exactly as typed.
  const UnknownCase cases[] = {
      {"known words in any case and form", u"tool --IN a.html -Links -?", u""},
      {"debug switches are known", u"tool -links -verbose --FILE -perthread", u""},
      {"a typo is shown as typed", u"tool -in a.html -link", u"-link"},
      {"two hyphens shown too", u"tool --lnks -links", u"--lnks"},
      {"a longer word is another word", u"tool -linksx", u"-linksx"},
      {"the value of an option may begin with a hyphen", u"tool -timeout -5 -links", u""},
      {"only one token is a value", u"tool -timeout -5 -6", u"-6"},
      {"a known word after an option stays a word", u"tool -in -links -x", u"-x"},
      {"words without a hyphen are not options", u"tool links page.html", u""},
      {"the program is no option", u"-tool -links", u""},
      {"a lone hyphen", u"tool -links - -in a", u"-"},
      {"the first unknown word", u"tool -a -b", u"-a"},
  };
  for (const UnknownCase& c : cases) {
    char16_t unknown[16];
    // The buffer is seeded with '#', and a row with no unknown word still compares it with the
    // empty string, so a terminator must be written even when the return is 0.
    unknown[0] = u'#';
    const int found = CommandLine_FindUnknownOption(c.line.c_str(), kWords, 4, unknown, 16);
    EXPECT_EQ(found, c.unknown.empty() ? 0 : 1) << "case: " << c.name;
    EXPECT_EQ(std::u16string(unknown), c.unknown)
        << "case: " << c.name << " got " << narrow(unknown);
  }
  // With room for 4 units, "-abcdef" comes back cut to "-ab" plus its terminator, and the call
  // still reports 1.
  char16_t cut[4];
  EXPECT_EQ(CommandLine_FindUnknownOption(u"tool -abcdef", kWords, 4, cut, 4), 1);
  EXPECT_EQ(std::u16string(cut), u"-ab");
}

TEST(CommandLine, CountTokensAndWalk) {
  struct Case {
    std::u16string line;
    int count;
  };
  // The rows show that an empty line has no tokens, runs of blanks separate like one blank, a
  // quoted group is one token, and a lone hyphen counts only when another token follows it.
  const Case cases[] = {
      {u"tool", 1},   {u"", 0},        {u"  tool   -a  b ", 3}, {u"\"my tool\" -in \"a b\"", 3},
      {u"tool -", 1}, {u"tool - x", 3}};
  for (const Case& c : cases) {
    int count = -1;
    EXPECT_EQ(CommandLine_CountTokens(c.line.c_str(), &count), 1);
    EXPECT_EQ(count, c.count) << "case: " << narrow(c.line);
  }

  const char16_t* line = u"tool \"a b\" -c";
  const char16_t* cursor = line;
  const char16_t* end = nullptr;
  // The cursor is read as the start and moved to the token's first unit, and end is set just past
  // it; quotes and the leading hyphen are not part of the returned span, so "-c" yields "c".
  ASSERT_EQ(CommandLine_NextToken(line, &cursor, &end), 1);
  EXPECT_EQ(std::u16string(cursor, end), u"tool");
  cursor = end;
  ASSERT_EQ(CommandLine_NextToken(line, &cursor, &end), 1);
  EXPECT_EQ(std::u16string(cursor, end), u"a b");
  cursor = end;
  ASSERT_EQ(CommandLine_NextToken(line, &cursor, &end), 1);
  EXPECT_EQ(std::u16string(cursor, end), u"c");
  EXPECT_EQ(*end, u'\0');
  cursor = end;
  // At the end of the line the call returns 0 and leaves the cursor on the terminator.
  EXPECT_EQ(CommandLine_NextToken(line, &cursor, &end), 0);
  EXPECT_EQ(*cursor, u'\0');

  const char16_t* lone = u"tool -";
  // The cursor is placed on the trailing "-". The call returns 0, and end is expected to be
  // nullptr afterwards; a null cursor also returns 0 rather than stopping the process.
  cursor = lone + 4;
  EXPECT_EQ(CommandLine_NextToken(lone, &cursor, &end), 0);
  EXPECT_EQ(end, nullptr);
  cursor = nullptr;
  EXPECT_EQ(CommandLine_NextToken(lone, &cursor, &end), 0);
}

// The platform joins the argument vector so that every argument comes back whole as a value.
TEST(CommandLine, ArgumentsComeBackWhole) {
  // The values cover blanks, embedded quotes, backslashes before letters and before a quote, and
  // non-ASCII text, each of which must come back unchanged.
  const char* values[] = {
      "plain",       "two words",     "say \"hi\" there",      "\"quoted\"",
      "back\\slash", "tail\\\"quote", "Grüße, 東京 & ünïcødé", "/tmp/dir with blank/page.html",
  };
  const char16_t* expected[] = {
      u"plain",       u"two words",     u"say \"hi\" there",      u"\"quoted\"",
      u"back\\slash", u"tail\\\"quote", u"Grüße, 東京 & ünïcødé", u"/tmp/dir with blank/page.html",
  };
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // The program path has a blank in it, yet the token count below must still be 4.
    const char* argv[] = {"/opt/my tool/quorvel", "-tag", values[i], "-links"};
    // The line read back through CommandLine_Get is built from these arguments.
    Platform_SetArguments(4, argv);
    const char16_t* line = nullptr;
    ASSERT_EQ(CommandLine_Get(&line), 1);
    char16_t buffer[1025];
    ASSERT_EQ(CommandLine_GetValue(line, u"tag", buffer, 1025), 1) << "case: " << values[i];
    EXPECT_EQ(std::u16string(buffer), expected[i]) << "case: " << values[i];
    EXPECT_EQ(CommandLine_HasSwitch(line, u"links"), 1) << "case: " << values[i];
    int count = 0;
    CommandLine_CountTokens(line, &count);
    EXPECT_EQ(count, 4) << "case: " << values[i];
  }
  // An empty argument is a pair of quotes, which the grammar skips like blanks.
  const char* argv[] = {"tool", "-tag", "", "-links"};
  Platform_SetArguments(4, argv);
  const char16_t* line = nullptr;
  ASSERT_EQ(CommandLine_Get(&line), 1);
  EXPECT_EQ(std::u16string(line), u"tool -tag \"\" -links");
  char16_t buffer[16];
  EXPECT_EQ(CommandLine_GetValue(line, u"tag", buffer, 16), 0);
  // The argument vector is reset so that later tests do not see these arguments.
  Platform_SetArguments(0, nullptr);
}

TEST(CommandLine, ChecksItsPointers) {
  // Each of these null pointers ends the process with exit code 1 and "Invalid pointer"; the
  // buffer is real only in the last call.
  char16_t buffer[8];
  EXPECT_EXIT(CommandLine_GetValue(u"tool", u"in", nullptr, 4), testing::ExitedWithCode(1),
              "Invalid pointer");
  EXPECT_EXIT(CommandLine_HasSwitch(nullptr, u"in"), testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_EXIT(CommandLine_GetValue(u"tool", nullptr, buffer, 4), testing::ExitedWithCode(1),
              "Invalid pointer");
}

}  // namespace
