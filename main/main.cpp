// The quorvel driver: command line, start-up, usage text or banner, page steps and shutdown.
#include "batch/batch.h"
#include "check/check.h"
#include "options/options.h"
#include "page/page.h"
#include "socket/socket.h"
#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "main";

constexpr char kProgram[] = "Quorvel";
constexpr char kVersion[] = "1.0.4.0";
constexpr char kMaker[] = "Ostavar";

// Kernel release numbers stand in for the system version, the process locale for the thread's.
void printBanner(bool console) {
  int major = 0, minor = 0, build = 0;
  Process_GetSystemVersion(&major, &minor, &build);
  auto locale = static_cast<int>(Process_GetLocaleId());
  constexpr char kFormat[] = "%s v%s > %s // %d.%d.%d.%d \n";
  DebugMessage message(kModule, __LINE__);
  if (console) {
    message.console(kFormat, kProgram, kVersion, kMaker, static_cast<signed char>(major),
                    static_cast<signed char>(minor), static_cast<short>(build), locale);
  } else {
    message.print(kFormat, kProgram, kVersion, kMaker, static_cast<signed char>(major),
                  static_cast<signed char>(minor), static_cast<short>(build), locale);
  }
}

constexpr int kWordLimit = 80;  // characters of an unknown word shown in its error line

// Standard output only: no prefixes and no log file. The plain text shows the options the table
// marks brief; `more` adds the rest that have a help line, in the same layout.
void printUsage(bool more) {
  printBanner(true);
  DebugMessage(kModule, __LINE__).console("\n");
  for (const bool brief : {true, false}) {
    if (!brief && !more) return;
    for (const OptionRow& row : kOptionTable) {
      if (row.help == nullptr || row.brief != brief) continue;
      char word[16];
      String_WideToUtf8(word, row.word, static_cast<int>(sizeof word));
      // The column of the first options stays as it always was; a longer word gets two blanks.
      if (String_Length(word) < 11) {
        DebugMessage(kModule, __LINE__).console("  -%-11s%s\n", word, row.help);
      } else {
        DebugMessage(kModule, __LINE__).console("  -%s  %s\n", word, row.help);
      }
    }
  }
}

// 1 when the line has `word` as an option, typed with one or two hyphens. Unlike a switch, a bare
// word does not count: a page file may well be named "help" or "version".
int hasOption(const char16_t* line, const char16_t* word) {
  const char16_t* cursor = line;
  const char16_t* end = nullptr;
  for (bool program = true; CommandLine_NextToken(line, &cursor, &end) == 1; program = false) {
    const char16_t* token = cursor;
    cursor = end;
    if (program || token[-1] != u'-') continue;
    const int length = static_cast<int>(end - token);
    if (String_EqualNNoCaseW(token, word, length) == 1 && word[length] == u'\0') return 1;
  }
  return 0;
}

// The page's notice and error lines, after its pieces. With -file or -verbose they are
// diagnostics messages too (in the log, with their prefixes), as every error line is.
void printResult(const PageResult& result) {
  for (const char* text : {result.notice, result.error}) {
    if (text[0] == '\0') continue;
    if ((Debug_GetFlags() & (kDebugFile | kDebugVerbose)) != 0) {
      VEK_MESSAGE("%s", text);
    } else {
      Debug_Flush();
      Debug_WriteStderr(text, String_Length(text));
    }
  }
}

// 1 when every piece reached standard output. A closed pipe ends the run quietly, as a reader
// that has seen enough expects; any other failure gets one error line.
int outputWritten() {
  Debug_Flush();
  int closed = 0;
  const char* reason = nullptr;
  if (Debug_StdoutFailed(&closed, &reason) != 1) return 1;
  if (closed != 1) VEK_MESSAGE("Error: Cannot write standard output [%s]\n", reason);
  return 0;
}
}  // namespace

// Exit status: 0 when a page was loaded and printed with no requested source failing and
// standard output took it all, else 1.
int main(int argc, char** argv) {
  CommandLine_SetArguments(argc, argv);
  Process_QuietBrokenPipe();
  const char16_t* line = nullptr;
  if (CommandLine_Get(&line) != 1) line = u"";

  std::uint32_t flags = 0;
  Debug_ParseSwitches(&flags, line);
  Debug_Start(u"debug.log", flags | kDebugStdout);
  Debug_GatherStdout(1);  // large writes into a pipe or file; a terminal sees each message
  Memory_Start(1);
  Socket_Startup();  // its result does not matter: the page steps report a failed transfer

  const bool help = hasOption(line, Options_Row(OptionId::kHelp).word) || hasOption(line, Options_Row(OptionId::kH).word);
  if (help || hasOption(line, Options_Row(OptionId::kVersion).word)) {
    if (help) {
      printUsage(true);
    } else {
      printBanner(true);
    }
    const int written = outputWritten();
    Memory_Stop();
    Debug_Stop();
    return written == 1 ? 0 : 1;
  }
  int tokens = 0;
  CommandLine_CountTokens(line, &tokens);
  if (tokens <= 1 || CommandLine_HasSwitch(line, Options_Row(OptionId::kQuestion).word)) {
    printUsage(false);  // this path leaves the network stack as it is
    outputWritten();
    Memory_Stop();
    Debug_Stop();
    return 1;
  }
  char16_t unknown[kWordLimit];
  if (CommandLine_FindUnknownOption(line, kOptionWords.data(),
                                    static_cast<int>(kOptionWords.size()), unknown,
                                    kWordLimit) == 1) {
    VEK_MESSAGE("Error: Unknown option [%!s]\n", unknown);
    Memory_Stop();
    Debug_Stop();
    return 1;
  }
  // Every value is checked here, before any page is read or fetched.
  OptionsStruct* options = nullptr;
  char error[kOptionsErrorSize];
  if (Options_Parse(line, &options, error) != 1) {
    VEK_MESSAGE("%s", error);
    Memory_Stop();
    Debug_Stop();
    return 1;
  }

  // -check's own values (the accept list, the expressions) are checked before any page too.
  CheckStruct* check = nullptr;
  if (Options_Has(options, OptionId::kCheck) == 1) {
    char checkError[kCheckErrorSize];
    if (Check_Create(&check, options, checkError) != 1) {
      VEK_MESSAGE("%s", checkError);
      Options_Delete(&options);
      Memory_Stop();
      Debug_Stop();
      return 1;
    }
  }

  // JSON Lines hold nothing but objects, so -json leaves the banner out; so does a run over many
  // pages, whose every line begins with its source.
  const bool batch = Batch_IsRequested(options) == 1;
  if (!batch && check == nullptr && !Options_Has(options, OptionId::kSilent) &&
      !Options_Has(options, OptionId::kJson)) {
    printBanner(false);
  }
  int printed = 0;
  if (batch) {
    printed = Batch_Run(options, check);
  } else {
    PageOutputStruct* out = nullptr;
    PageOutput_Create(&out, 1);
    PageResult result;
    printed = PageSteps_Run(options, out, &result, check != nullptr ? &Check_VisitPage : nullptr,
                            check);
    PageOutput_Flush(out);
    PageOutput_Delete(&out);
    printResult(result);
  }
  // The links of every page that loaded are checked, even when another page failed.
  if (check != nullptr && Check_Run(check) != 1) printed = 0;
  Check_Delete(&check);
  if (outputWritten() != 1) printed = 0;
  Options_Delete(&options);

  Socket_Cleanup();
  Memory_Stop();
  Debug_Stop();
  return printed == 1 ? 0 : 1;
}
