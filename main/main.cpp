// The quorvel driver: command line, start-up, usage text or banner, page steps and shutdown.
#include <iterator>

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

constexpr const char* kUsage[] = {
    "\n",
    "  -in         Html file\n",
    "  -url        Url to html file\n",
    "  -tag        Tag to parse (name,attribute)\n",
    "  -username   Http authentication username\n",
    "  -password   Http authentication password\n",
    "  -links      Prints out all the links\n",
    "  -text       Prints out all the text\n",
    "  -images     Prints out all the images\n",
    "  -silent     Suppresses status messages",
};

// Every option and switch of the driver; the debug switches belong to vek-core.
constexpr CommandLineWord kWords[] = {
    {u"in", 1},       {u"url", 1},      {u"tag", 1},      {u"username", 1},
    {u"password", 1}, {u"timeout", 1},  {u"cacert", 1},   {u"links", 0},
    {u"text", 0},     {u"images", 0},   {u"silent", 0},   {u"?", 0},
    {u"decode", 0},   {u"readable", 0}, {u"absolute", 0}, {u"base", 1},
    {u"compressed", 0},
};
constexpr int kWordLimit = 80;  // characters of an unknown word shown in its error line

// Standard output only: no prefixes and no log file.
void printUsage() {
  printBanner(true);
  for (const char* line : kUsage) {
    DebugMessage(kModule, __LINE__).console(line);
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

  int tokens = 0;
  CommandLine_CountTokens(line, &tokens);
  if (tokens <= 1 || CommandLine_HasSwitch(line, u"?")) {
    printUsage();  // this path leaves the network stack as it is
    outputWritten();
    Memory_Stop();
    Debug_Stop();
    return 1;
  }
  char16_t unknown[kWordLimit];
  if (CommandLine_FindUnknownOption(line, kWords, static_cast<int>(std::size(kWords)), unknown,
                                    kWordLimit) == 1) {
    VEK_MESSAGE("Error: Unknown option [%!s]\n", unknown);
    Memory_Stop();
    Debug_Stop();
    return 1;
  }

  if (!CommandLine_HasSwitch(line, u"silent")) printBanner(false);
  int printed = PageSteps_Run(line);
  if (outputWritten() != 1) printed = 0;

  Socket_Cleanup();
  Memory_Stop();
  Debug_Stop();
  return printed == 1 ? 0 : 1;
}
