// Diagnostics: message prefixes and sinks, log files, hex dumps, assertions and the fatal stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "common/debug_capture.h"
#include "common/pseudo_terminal.h"
#include "common/test_files.h"
#include "vek-core/vek-core.h"

namespace {
// The module name given to Debug_SetLocation and DebugMessage; it shows up in assertion text as "@
// testmod".
constexpr const char* kModule = "testmod";

using testing::HasSubstr;

using vek_test::captured;
using vek_test::readFile;
using vek_test::TempDir;

// As used here, captured runs the lambda under the given sink flags and returns what reached
// standard output.
TEST(Diagnostics, MessageGoesToStdoutWithTheAskedPrefixes) {
  EXPECT_EQ(captured(kDebugStdout, [] { VEK_MESSAGE("plain %d/%s\n", 5, "x"); }), "plain 5/x\n");
  // With no sink flags nothing is printed, and kDebugWindow text also arrives on standard output
  // here.
  EXPECT_EQ(captured(0, [] { VEK_MESSAGE("nowhere\n"); }), "");
  EXPECT_EQ(captured(kDebugWindow, [] { VEK_MESSAGE("window\n"); }), "window\n");

  // The verbose prefix is the process id and then the thread id, each in at least four hex digits,
  // then ':', the time in seconds and a blank. The regex cannot tell where the first id ends, so
  // the two ids are compared joined together.
  std::string verbose = captured(kDebugStdout | kDebugVerbose, [] { VEK_MESSAGE("v\n"); });
  std::smatch m;
  ASSERT_TRUE(std::regex_match(verbose, m, std::regex(R"(([0-9A-F]{4,})([0-9A-F]{4,}):(\d+) v\n)")))
      << verbose;
  char ids[64];
  std::snprintf(ids, sizeof ids, "%04X%04X", static_cast<unsigned>(getpid()),
                static_cast<unsigned>(gettid()));
  EXPECT_EQ(m[1].str() + m[2].str(), ids);
  // The time must lie within 2 seconds of now.
  EXPECT_NEAR(std::stod(m[3].str()), static_cast<double>(time(nullptr)), 2.0);

  // kDebugDateTime puts a "dd/dd/dd hh:mm:ss " stamp before the ids.
  std::string dated =
      captured(kDebugStdout | kDebugDateTime | kDebugVerbose, [] { VEK_MESSAGE("d\n"); });
  EXPECT_TRUE(
      std::regex_match(dated, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d [0-9A-F]{8,}:\d+ d\n)")))
      << dated;

  // No line end of its own: the next message continues the line.
  EXPECT_EQ(captured(kDebugStdout,
                     [] {
                       // Without a line end the second message gets no prefix and continues the
                       // same line.
                       VEK_MESSAGE("a");
                       VEK_MESSAGE("b\n");
                     }),
            "ab\n");
}

// An error line leaves by standard error, its prefix with it, and still reaches the log; every
// other message stays on standard output.
TEST(Diagnostics, ErrorLinesGoToStandardError) {
  TempDir dir("vek-core-test");
  const std::u16string log = (dir.path() / "errors.log").u16string();
  // Only a line starting exactly with "Error:" goes to standard error; "Errors:" stays on standard
  // output, and both reach the log file.
  testing::internal::CaptureStderr();
  const std::string out = captured(
      kDebugStdout | kDebugVerbose | kDebugFile,
      [] {
        VEK_MESSAGE("piece\n");
        VEK_MESSAGE("Error: broken [%d]\n", 7);
        VEK_MESSAGE("Errors: not one\n");
      },
      log.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      out, std::regex(R"([0-9A-F]{8,}:\d+ piece\n[0-9A-F]{8,}:\d+ Errors: not one\n)")))
      << out;
  EXPECT_TRUE(std::regex_match(err, std::regex(R"([0-9A-F]{8,}:\d+ Error: broken \[7\]\n)")))
      << err;
  const std::string written = readFile(dir.path() / "errors.log");
  // Lines in the log file end in "\r\n".
  EXPECT_THAT(written, HasSubstr(" piece\r\n"));
  EXPECT_THAT(written, HasSubstr(" Error: broken [7]\r\n"));
}

TEST(Diagnostics, RawOutputAndConsolePrint) {
  std::string out = captured(kDebugStdout | kDebugVerbose, [] {
    // Debug_Output writes raw bytes, the embedded zero included, with no prefix, and needs the
    // Debug_Unlock after it; no unlock call follows Console_Print here.
    Debug_SetLocation(kModule, __LINE__);
    Debug_Output("raw\0bytes", 9);
    Debug_Unlock();
    Debug_SetLocation(kModule, __LINE__);
    Console_Print("console %d\n", 7);
    Debug_SetLocation(kModule, __LINE__);
    // An empty format prints nothing and returns 0.
    EXPECT_EQ(Console_Print(""), 0);
  });
  // 19 bytes in all: 9 raw bytes and then "console 7\n", which is 10 bytes.
  EXPECT_EQ(out, std::string("raw\0bytesconsole 7\n", 19));
}

TEST(Diagnostics, HexDumpRows) {
  unsigned char data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>('A' + i);
  data[1] = '%';
  data[2] = 0;
  data[3] = 0x7F;
  // Each row holds 16 bytes: an offset in eight hex digits, lowercase hex bytes and then the
  // characters in brackets. '%', 0 and 0x7F show as '.', and the last row is padded with 00 bytes
  // to 16.
  std::string out = captured(kDebugStdout, [&] { Debug_HexDump(data, 20); });
  EXPECT_EQ(out,
            "00000000: 41 25 00 7f 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 [ A...EFGHIJKLMNOP ]\n"
            "00000010: 51 52 53 54 00 00 00 00 00 00 00 00 00 00 00 00 [ QRST............ ]\n");
  // A length of 0 prints nothing and returns 1.
  EXPECT_EQ(captured(kDebugStdout, [&] { EXPECT_EQ(Debug_HexDump(data, 0), 1); }), "");
}

TEST(Diagnostics, LogFileCrLfDeleteAndAppend) {
  TempDir dir("vek-core-test");
  std::u16string name = (dir.path() / "debug.log").u16string();
  // Without kDebugAppend the old content is replaced; with it, new lines follow the existing ones.
  std::ofstream(dir.path() / "debug.log") << "old\n";
  captured(
      kDebugFile, [] { VEK_MESSAGE("one\ntwo\n"); }, name.c_str());
  EXPECT_EQ(readFile(dir.path() / "debug.log"), "one\r\ntwo\r\n");
  captured(
      kDebugFile | kDebugAppend, [] { VEK_MESSAGE("three\n"); }, name.c_str());
  EXPECT_EQ(readFile(dir.path() / "debug.log"), "one\r\ntwo\r\nthree\r\n");
  // The log file is readable and writable only by its owner.
  EXPECT_EQ(
      std::filesystem::status(dir.path() / "debug.log").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Diagnostics, PerThreadLogFiles) {
  TempDir dir("vek-core-test");
  std::u16string name = (dir.path() / "debug.log").u16string();
  unsigned others = 0;
  captured(
      kDebugFile | kDebugPerThread,
      [&] {
        VEK_MESSAGE("main\n");
        std::thread([&] {
          others = static_cast<unsigned>(gettid());
          VEK_MESSAGE("other\n");
        }).join();
      },
      name.c_str());
  char mainName[64], otherName[64];
  // With kDebugPerThread, the thread id in four or more hex digits goes before the name's dot, as
  // "debug-%04X.log", and the plain name is never created.
  std::snprintf(mainName, sizeof mainName, "debug-%04X.log", static_cast<unsigned>(gettid()));
  std::snprintf(otherName, sizeof otherName, "debug-%04X.log", others);
  EXPECT_EQ(readFile(dir.path() / mainName), "main\r\n");
  EXPECT_EQ(readFile(dir.path() / otherName), "other\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "debug.log"));

  // Without a dot in the name every thread writes the one file.
  std::u16string plain = (dir.path() / "logfile").u16string();
  captured(
      kDebugFile | kDebugPerThread,
      [] {
        VEK_MESSAGE("main\n");
        std::thread([] { VEK_MESSAGE("other\n"); }).join();
      },
      plain.c_str());
  EXPECT_EQ(readFile(dir.path() / "logfile"), "main\r\nother\r\n");
}

TEST(Diagnostics, ErrnoTexts) {
  struct Case {
    int number;
    int result;
    const char* text;
  };
  // For 0 the result is 0 and the text is set to empty, not left at "unset"; every other number
  // returns 1 with its text.
  const Case cases[] = {{0, 0, ""},
                        {1, 1, "Unknown error"},
                        {ENOENT, 1, "No such file or directory"},
                        {EACCES, 1, "Permission denied"},
                        {EDEADLK, 1, "Resource deadlock would occur"},
                        {ERANGE, 1, "Result too large"}};
  for (const Case& c : cases) {
    const char* text = "unset";
    errno = c.number;
    EXPECT_EQ(Debug_ErrnoText(&text), c.result) << "case: " << c.number;
    EXPECT_STREQ(text, c.text) << "case: " << c.number;
  }
}

TEST(Diagnostics, PrintLastError) {
  errno = 0;
  EXPECT_EQ(captured(kDebugStdout, [] { EXPECT_EQ(Debug_PrintLastError(), 0); }), "");
  std::string out = captured(kDebugStdout, [] {
    errno = ENOENT;
    EXPECT_EQ(Debug_PrintLastError(), 1);
  });
  // The output has the number in four digits after "Win32", then " / " and the errno text, with no
  // line end.
  EXPECT_EQ(out, "Win32 0002 / No such file or directory");
}

// Its first member is the tag pointer that VEK_CHECK_OBJECT compares with the expected tag text.
struct Fake {
  const char* tag;
};
inline constexpr char kFakeTag[] = "FakeStruct (test)";

void checkFake(Fake* fake) {
  VEK_CHECK_OBJECT(fake, kFakeTag);
}

// Standard output on a pipe for the life of the object; reads what has arrived so far.
class StdoutPipe {
 public:
  // Pending stdout text is flushed first so it does not end up in the pipe; the read end is
  // non-blocking, so arrived() returns once nothing is left.
  StdoutPipe() {
    fflush(stdout);
    if (pipe2(ends_, O_NONBLOCK) != 0) return;
    saved_ = dup(1);
    dup2(ends_[1], 1);
  }
  // Standard output is restored before the pipe ends are closed.
  ~StdoutPipe() {
    dup2(saved_, 1);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  StdoutPipe(const StdoutPipe&) = delete;
  StdoutPipe& operator=(const StdoutPipe&) = delete;

  std::string arrived() {
    std::string all;
    char chunk[4096];
    // Reading stops when read returns 0 or fails, which happens once the non-blocking pipe is
    // empty.
    for (ssize_t got; (got = read(ends_[0], chunk, sizeof chunk)) > 0;) all.append(chunk, got);
    return all;
  }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

// Gathered output leaves at a flush, when a message does not fit, and at the stop, always in
// the order it was printed; a piece too large for the buffer does not wait.
TEST(Diagnostics, GatheredOutputKeepsItsOrderAndLeavesAtEachFlushPoint) {
  StdoutPipe out;
  Debug_Start(nullptr, kDebugStdout);
  // Gathering is accepted here because standard output is a pipe, not a terminal.
  ASSERT_EQ(Debug_GatherStdout(1), 1);
  EXPECT_EQ(Debug_IsGathering(), 1);
  VEK_MESSAGE("one %d\n", 1);
  EXPECT_EQ(out.arrived(), "");
  Debug_Flush();
  EXPECT_EQ(out.arrived(), "one 1\n");

  const std::string large(20000, 'L');
  VEK_MESSAGE("two\n");
  Debug_SetLocation(kModule, __LINE__);
  // The 20000-byte piece is larger than the buffer. "two\n" goes out before it so order is kept,
  // the piece goes out at once, and "three\n" then waits.
  Debug_Output(large.data(), static_cast<int>(large.size()));
  Debug_Unlock();
  VEK_MESSAGE("three\n");
  EXPECT_EQ(out.arrived(), "two\n" + large);

  // Many small messages: whole blocks go out as the buffer fills, the rest waits.
  std::string expected = "three\n";
  // 5000 lines overflow the buffer, so only a prefix of the expected text has arrived yet.
  for (int i = 0; i < 5000; ++i) {
    VEK_MESSAGE("line %d\n", i);
    expected += "line " + std::to_string(i) + "\n";
  }
  std::string got = out.arrived();
  EXPECT_LT(got.size(), expected.size());
  EXPECT_EQ(got, expected.substr(0, got.size()));
  // Debug_Stop sends what is still gathered.
  Debug_Stop();
  got += out.arrived();
  EXPECT_EQ(got, expected);
  // This leaves no sinks and gathering off for the tests that follow.
  Debug_Start(nullptr, 0);
  Debug_GatherStdout(0);
  Debug_Stop();
}

// A terminal shows every message at once.
TEST(Diagnostics, TerminalIsNeverGathered) {
  const vek_test::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  fflush(stdout);
  const int saved = dup(1);
  dup2(pty.terminal(), 1);
  // On a terminal, gathering is refused with 0.
  EXPECT_EQ(Debug_GatherStdout(1), 0);
  EXPECT_EQ(Debug_IsGathering(), 0);
  dup2(saved, 1);
  close(saved);
}

// Pointing stdout at stderr lets EXPECT_EXIT see the output; the gathered text must come out
// before the process ends, whether by Debug_Fatal or by std::exit.
TEST(DiagnosticsDeath, GatheredOutputSurvivesTheFatalStopAndExit) {
  EXPECT_EXIT(
      {
        Debug_Start(nullptr, kDebugStdout);
        dup2(2, 1);
        Debug_GatherStdout(1);
        VEK_MESSAGE("before\n");
        Debug_Fatal("stop\n");
      },
      testing::ExitedWithCode(1), HasSubstr("before\nstop\n"));
  EXPECT_EXIT(
      {
        Debug_Start(nullptr, kDebugStdout);
        dup2(2, 1);
        Debug_GatherStdout(1);
        VEK_MESSAGE("left behind\n");
        std::exit(3);
      },
      testing::ExitedWithCode(3), HasSubstr("left behind\n"));
}

TEST(DiagnosticsDeath, PointerAssertionNamesTheCheck) {
  // The expected text takes its line number from the line of the lambda below.
  const int line = __LINE__ + 1;
  auto failing = [] { VEK_CHECK_POINTER(static_cast<const char*>(nullptr)); };
  std::string text = "ASSERT: Invalid pointer `'\n\t@ testmod, Line " + std::to_string(line) + "\n";
  EXPECT_EXIT(failing(), testing::ExitedWithCode(1), HasSubstr(text));
  EXPECT_EXIT(checkFake(nullptr), testing::ExitedWithCode(1), "Invalid pointer");
  // The text also reaches the sinks.
  EXPECT_EXIT(
      {
        Debug_Start(nullptr, kDebugStdout);
        dup2(2, 1);
        failing();
      },
      testing::ExitedWithCode(1), HasSubstr(text + text));
}

TEST(DiagnosticsDeath, TypeAssertion) {
  // A wrong tag prints the object's address and the found tag text, then "!=" and the expected
  // tag; the matching tag below returns normally.
  Fake wrong{kMutexTag};
  std::string pattern = "ASSERT:\tUnexpected type pointer `0x";
  EXPECT_EXIT(checkFake(&wrong), testing::ExitedWithCode(1), HasSubstr(pattern));
  EXPECT_EXIT(checkFake(&wrong), testing::ExitedWithCode(1),
              HasSubstr("'\n\tMutexStruct (vek-core) !=\n\tFakeStruct (test) @ Line "));
  Fake right{kFakeTag};
  checkFake(&right);
}

// A message in progress keeps every other writer out until its scope ends, nested messages of
// its own thread included in order, and lets them in afterwards.
TEST(Diagnostics, MessageGuardHoldsTheLockForItsScope) {
  std::atomic<bool> otherDone{false};
  const std::string out = captured(kDebugStdout, [&] {
    std::thread other;
    {
      // The guard holds the lock from construction to the end of the scope; its own print and
      // output calls, and a nested VEK_MESSAGE on this thread, go through without blocking.
      DebugMessage message(kModule, __LINE__);
      message.print("held ");
      other = std::thread([&] {
        VEK_MESSAGE("other\n");
        otherDone = true;
      });
      // The 200 ms give the other thread time to block on the lock; it must not finish while the
      // guard lives.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      VEK_MESSAGE("nested ");
      message.output("end\n", 4);
      EXPECT_FALSE(otherDone);
    }
    // This waits up to 1000 × 10 ms after the guard is gone for the other thread to get the lock.
    for (int i = 0; i < 1000 && !otherDone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!otherDone) {
      ADD_FAILURE() << "the other thread never got the lock";
      // Detaching lets the lambda return without a join that could hang, and without destroying a
      // joinable std::thread.
      other.detach();
      return;
    }
    other.join();
  });
  EXPECT_EQ(out, "held nested end\nother\n");
}

// The guard's fatal stop ends the process with its message.
TEST(DiagnosticsDeath, MessageGuardFatal) {
  EXPECT_EXIT(DebugMessage(kModule, __LINE__).fatal("guard stop %d", 3), testing::ExitedWithCode(1),
              HasSubstr("guard stop 3"));
}

TEST(DiagnosticsDeath, VerifyAndFatal) {
  Debug_SetLocation(kModule, __LINE__);
  // A first argument of 1 returns 0 and prints nothing, while 2 ends the process with the message.
  EXPECT_EQ(Debug_Verify(1, "not shown %d\n", 1), 0);
  EXPECT_EXIT(
      {
        Debug_SetLocation(kModule, __LINE__);
        Debug_Verify(2, "verify failed %d\n", 2);
      },
      testing::ExitedWithCode(1), HasSubstr("verify failed 2\n"));
  EXPECT_EXIT(Debug_Fatal("fatal %s", "stop"), testing::ExitedWithCode(1), HasSubstr("fatal stop"));
  // A null format returns 0 instead of stopping the process.
  EXPECT_EQ(Debug_Fatal(nullptr), 0);
  // A null module name ends the process with "Invalid pointer".
  EXPECT_EXIT(Debug_SetLocation(nullptr, 1), testing::ExitedWithCode(1), "Invalid pointer");
}

}  // namespace
