// Base64 encoder: RFC 4648 vectors, the room rule, unsigned bytes and argument checks.
#include "base64/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One encoder vector: `count` is given apart from `source` so that an embedded zero byte can be
// encoded, where a string length would stop at it.
struct Case {
  const char* name;
  const char* source;
  int count;  // bytes of source to encode
  const char* expected;
};

// The vectors cover each padding length (no '=', "=" and "=="), RFC 4648's own strings and bytes
// with the high bit set. Those bytes must index the alphabet as unsigned values: "\xff\xfe\x80"
// gives "//6A", not characters from a negative index.
constexpr Case kCases[] = {
    {"empty", "", 0, ""},
    {"one byte", "a", 1, "YQ=="},
    {"two bytes", "ab", 2, "YWI="},
    {"three bytes", "abc", 3, "YWJj"},
    {"rfc f", "f", 1, "Zg=="},
    {"rfc fo", "fo", 2, "Zm8="},
    {"rfc foo", "foo", 3, "Zm9v"},
    {"rfc foob", "foob", 4, "Zm9vYg=="},
    {"rfc fooba", "fooba", 5, "Zm9vYmE="},
    {"rfc foobar", "foobar", 6, "Zm9vYmFy"},
    {"basic credentials", "Aladdin:open sesame", 19, "QWgmTVQrizupeAZnTFYvy4DjXS=="},
    {"user with empty password", "user:", 5, "dXNlcjo="},
    {"high bytes are unsigned", "\xff\xfe\x80", 3, "//6A"},
    {"top bits of every group", "\xfb\xff", 2, "+/8="},
    {"embedded zero byte", "a\0b", 3, "YQBi"},
};

TEST(Base64, EncodesTheRfcVectors) {
  for (const Case& c : kCases) {
    char out[64];
    // Filling the buffer with 'X' first makes a missing terminator visible: EXPECT_STREQ would
    // then see trailing X characters.
    std::memset(out, 'X', sizeof out);
    ASSERT_EQ(Base64_Encode(c.source, c.count, out, sizeof out), 1) << "case: " << c.name;
    EXPECT_STREQ(out, c.expected) << "case: " << c.name;
  }
}

TEST(Base64, EncodeStringStopsAtTheTerminator) {
  char out[32];
  EXPECT_EQ(Base64_EncodeString("foobar", out, sizeof out), 1);
  EXPECT_STREQ(out, "Zm9vYmFy");
  // Base64_EncodeString encodes only up to the first zero byte, so "a\0bc" encodes as "a" alone,
  // giving "YQ==".
  EXPECT_EQ(Base64_EncodeString("a\0bc", out, sizeof out), 1);
  EXPECT_STREQ(out, "YQ==");
}

TEST(Base64, RefusesTooSmallRoomAndLeavesTheTextEmpty) {
  struct Room {
    int count;
    // Worked with integer division: count 1 needs 1*4/3+4 = 5, count 3 needs 8 and count 6 needs
    // 12.
    int capacity;  // count * 4 / 3 + 4 is the least accepted
    int result;
  };
  // Each count is tried at one below its least capacity, where it must be refused, and at the
  // least capacity, where it must be accepted.
  constexpr Room kRooms[] = {
      {0, 3, 0}, {0, 4, 1}, {1, 4, 0}, {1, 5, 1}, {3, 7, 0}, {3, 8, 1}, {6, 11, 0}, {6, 12, 1},
  };
  const char source[] = "abcdef";
  for (const Room& r : kRooms) {
    char out[16];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(Base64_Encode(source, r.count, out, r.capacity), r.result)
        << "count " << r.count << " capacity " << r.capacity;
    // A refused call must still leave an empty string. Only byte 0 may change, so the 'X' in byte
    // 1 shows nothing else was written.
    if (r.result == 0) {
      EXPECT_EQ(out[0], '\0') << "count " << r.count << " capacity " << r.capacity;
      EXPECT_EQ(out[1], 'X') << "nothing but the terminator is written on refusal";
    } else {
      // strlen plus one counts the terminator, so the whole written text must fit in the capacity
      // given.
      const int written = static_cast<int>(std::strlen(out)) + 1;
      EXPECT_LE(written, r.capacity);
    }
  }
}

TEST(Base64, ZeroCapacityWritesNothing) {
  char out[2] = {'X', 'X'};
  EXPECT_EQ(Base64_Encode("a", 1, out, 0), 0);
  EXPECT_EQ(out[0], 'X');
  // With capacity 2 there is room for a terminator, so a negative count is refused but still
  // leaves an empty string. With capacity 0 the buffer stays untouched.
  EXPECT_EQ(Base64_Encode("a", -1, out, 2), 0);
  EXPECT_EQ(out[0], '\0');
}

TEST(Base64, LongInputUsesWholeGroups) {
  // 3000 bytes are exactly 1000 groups, so there is no padding: 4000 characters plus the
  // terminator. 3000*4/3+4 = 4004 is the least room the encoder accepts.
  const std::string source(3000, '\x5a');  // 0x5A 0x5A 0x5A encodes as "Wlpa"
  std::string out(4100, 'X');
  ASSERT_EQ(Base64_Encode(source.data(), 3000, out.data(), 4004), 1);
  EXPECT_EQ(std::strlen(out.c_str()), 4000u);
  for (int i = 0; i < 4000; i += 4) ASSERT_EQ(out.compare(i, 4, "Wlpa"), 0) << "at " << i;
}

TEST(Base64, EncodeCharCoversTheAlphabet) {
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int v = 0; v < 64; ++v) EXPECT_EQ(Base64_EncodeChar(v), alphabet[v]) << "value " << v;
  // Values outside 0 to 63 both give '/', the last alphabet character; the test pins that result
  // for 64 and for -1.
  EXPECT_EQ(Base64_EncodeChar(64), '/');
  EXPECT_EQ(Base64_EncodeChar(-1), '/');
}

// A null source or null output buffer ends the process with status 1 and an "Invalid pointer"
// message, rather than returning 0 as a too-small capacity does.
TEST(Base64DeathTest, NullArgumentsAreFatal) {
  char out[8];
  EXPECT_EXIT(Base64_Encode("a", 1, nullptr, 8), testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_EXIT(Base64_Encode(nullptr, 1, out, 8), testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_EXIT(Base64_EncodeString(nullptr, out, 8), testing::ExitedWithCode(1), "Invalid pointer");
}

}  // namespace
