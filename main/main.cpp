// The quorvel driver: command line, start-up, usage text or banner, page steps and shutdown.
#include <iterator>

#include "batch/batch.h"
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
    "  -silent     Suppresses status messages\n",
};

// The options the usage text above leaves out, in its layout; -help prints them after it.
constexpr const char* kMoreUsage[] = {
    "  -timeout    Seconds the whole retrieval may take (0: no limit; default 120)\n",
    "  -cacert     PEM file of CA certificates to trust for https, besides the system's\n",
    "  -base       Address of an -in page, the base of its links for -absolute\n",
    "  -absolute   Prints links and URL values as absolute URLs\n",
    "  -decode     Prints text and values decoded, in UTF-8\n",
    "  -readable   Prints the text as a person reads it, in place of -text\n",
    "  -json       Prints each output line as a JSON object (JSON Lines)\n",
    "  -proxy      Proxy URL (else http_proxy, https_proxy, no_proxy)\n",
    "  -compressed Asks for a gzip or deflate encoded page\n",
    "  -fail       Fails on an HTTP status of 400 or above, printing nothing\n",
    "  -user-agent User-Agent header value\n",
    "  -header     Request header to add or replace (\"Name: value\"), repeatable\n",
    "  -list       File of sources, one a line (- : standard input): files, addresses, archives\n",
    "  -warc       Web archive (WARC, plain or gzip) whose HTML pages to read\n",
    "  -jobs       Pages in flight at once with -list or -warc (default 8; files: the cores)\n",
    "  -per-host   Connections to one host at once with -list (default 2)\n",
    "  -help       Prints this text (also --help, -h)\n",
    "  -version    Prints the version line (also --version)\n",
};

// Every option and switch of the driver; the debug switches belong to vek-core. Laid out by
// hand, a group of words to a line, so that words added later come on lines of their own.
// clang-format off
constexpr CommandLineWord kWords[] = {
    {u"in", 1},       {u"url", 1},      {u"tag", 1},      {u"username", 1},
    {u"password", 1}, {u"timeout", 1},  {u"cacert", 1},   {u"links", 0},
    {u"text", 0},     {u"images", 0},   {u"silent", 0},   {u"?", 0},
    {u"decode", 0},   {u"readable", 0}, {u"absolute", 0}, {u"base", 1},
    {u"json", 0},     {u"help", 0},     {u"h", 0},        {u"version", 0},
    {u"proxy", 1},    {u"compressed", 0}, {u"fail", 0},   {u"user-agent", 1},
    {u"header", 1},
    {u"list", 1},     {u"jobs", 1},     {u"per-host", 1}, {u"warc", 1},
};
// clang-format on
constexpr int kWordLimit = 80;  // characters of an unknown word shown in its error line

// Standard output only: no prefixes and no log file. `more` adds the options kUsage leaves out.
void printUsage(bool more) {
  printBanner(true);
  for (const char* line : kUsage) {
    DebugMessage(kModule, __LINE__).console(line);
  }
  if (!more) return;
  for (const char* line : kMoreUsage) {
    DebugMessage(kModule, __LINE__).console(line);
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

  const bool help = hasOption(line, u"help") || hasOption(line, u"h");
  if (help || hasOption(line, u"version")) {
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
  if (tokens <= 1 || CommandLine_HasSwitch(line, u"?")) {
    printUsage(false);  // this path leaves the network stack as it is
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

  // JSON Lines hold nothing but objects, so -json leaves the banner out; so does a run over many
  // pages, whose every line begins with its source.
  const bool batch = Batch_IsRequested(line) == 1;
  if (!batch && !CommandLine_HasSwitch(line, u"silent") && !CommandLine_HasSwitch(line, u"json")) {
    printBanner(false);
  }
  int printed = batch ? Batch_Run(line) : PageSteps_Run(line);
  if (outputWritten() != 1) printed = 0;

  Socket_Cleanup();
  Memory_Stop();
  Debug_Stop();
  return printed == 1 ? 0 : 1;
}
