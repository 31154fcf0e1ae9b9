// Benchmarks of tokenising and of each query the driver runs, over every corpus page cut to
// the document's 500000 bytes, reported in page bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "html/html.h"
#include "internet/internet.h"
#include "vek-core/vek-core.h"

namespace {

namespace fs = std::filesystem;

// One corpus file: the name is the file stem and becomes the second half of each benchmark name,
// and the text is the page as the parser gets it.
struct Page {
  std::string name;
  std::string text;
};

// Reads every ".html" file in the corpus directory whole, in binary, and ignores all other files;
// an empty directory gives no pages, so main registers no html benchmarks.
std::vector<Page> loadCorpus() {
  const fs::path dir = VEK_BENCH_CORPUS_DIR;
  std::vector<Page> pages;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".html") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // A page longer than kHtmlTextSize keeps only its first kHtmlTextSize bytes, so the bytes per
    // second count only what the parser saw.
    if (text.size() > static_cast<size_t>(kHtmlTextSize)) text.resize(kHtmlTextSize);
    pages.push_back({entry.path().stem().string(), std::move(text)});
  }
  // Sorting by name gives a fixed benchmark order, whatever order the directory listing returns.
  std::sort(pages.begin(), pages.end(),
            [](const Page& a, const Page& b) { return a.name < b.name; });
  return pages;
}

int parse(HtmlStruct* document, const Page& page) {
  // The int cast cannot overflow, because loadCorpus has already cut the text to kHtmlTextSize.
  return Html_ParseBuffer(document, page.text.data(), static_cast<int>(page.text.size()));
}

void finish(benchmark::State& state, const Page& page) {
  // Reports page bytes times iterations, even for queries that do not reread the text; for
  // example, 1000 iterations over a 200000-byte page report 200000000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.text.size()));
}

// Tokenising, including the clear of the previous page that every load does.
void tokenise(benchmark::State& state, const Page& page, HtmlStruct* document) {
  // Each iteration parses the same page again into the shared document.
  for (auto _ : state) benchmark::DoNotOptimize(parse(document, page));
  finish(state, page);
}

void links(benchmark::State& state, const Page& page, HtmlStruct* document) {
  // Every query parses its own page once before the timed loop, so only the walk is timed, and the
  // previous benchmark's page in the shared document never matters.
  parse(document, page);
  char url[kUrlLengthMaximum + 2];  // one spare byte, as the driver keeps for its line end
  for (auto _ : state) {
    MemberStruct* link = nullptr;
    // The first call writes a link into `link` and returns nonzero while one exists; each next
    // call continues from the link it is given.
    for (int more = Html_GetFirstLink(document, &link); more;
         more = Html_GetNextLink(document, link, &link)) {
      Html_GetLinkUrl(document, link, url, kUrlLengthMaximum);
      // Using only the first byte still keeps the whole copy from being optimised away.
      benchmark::DoNotOptimize(url[0]);
    }
  }
  finish(state, page);
}

void text(benchmark::State& state, const Page& page, HtmlStruct* document) {
  parse(document, page);
  for (auto _ : state) {
    MemberStruct* member = nullptr;
    for (int more = Html_GetFirstMember(document, &member); more;
         more = Html_GetNextMember(document, member, &member)) {
      // Script members are skipped, so their contents are never fetched.
      if (Html_IsMemberName(document, member, "script")) continue;
      char* buffer = nullptr;
      int size = 0;
      benchmark::DoNotOptimize(Html_GetMemberBuffer(document, member, &buffer, &size));
    }
  }
  finish(state, page);
}

void images(benchmark::State& state, const Page& page, HtmlStruct* document) {
  parse(document, page);
  char value[kUrlLengthMaximum + 2];
  for (auto _ : state) {
    MemberStruct* member = nullptr;
    for (int more = Html_GetFirstMember(document, &member); more;
         more = Html_GetNextMember(document, member, &member)) {
      // A member matches at most one of these names, and the break stops the search, so each
      // matching member is asked for "src" and "background" once.
      for (const char* name : {"img", "td", "body", "table", "input"}) {
        if (!Html_IsMemberName(document, member, name)) continue;
        benchmark::DoNotOptimize(
            Html_GetMemberAttribute(document, member, "src", value, kUrlLengthMaximum));
        benchmark::DoNotOptimize(
            Html_GetMemberAttribute(document, member, "background", value, kUrlLengthMaximum));
        break;
      }
    }
  }
  finish(state, page);
}

// The tag query: "a,href", then the whole attribute text of every "div" ("div,*").
void tag(benchmark::State& state, const Page& page, HtmlStruct* document) {
  parse(document, page);
  // The limits of 4095 and 4096 both leave at least one byte of the 4097 spare.
  char value[4097];
  for (auto _ : state) {
    MemberStruct* member = nullptr;
    for (int more = Html_GetFirstMember(document, &member); more;
         more = Html_GetNextMember(document, member, &member)) {
      if (Html_IsMemberName(document, member, "a")) {
        benchmark::DoNotOptimize(Html_GetMemberAttribute(document, member, "href", value, 4095));
      } else if (Html_IsMemberName(document, member, "div")) {
        benchmark::DoNotOptimize(Html_GetMemberAttributes(document, member, value, 4096));
      }
    }
  }
  finish(state, page);
}

}  // namespace

int main(int argc, char** argv) {
  // As in the tool: the debug lock exists and every block is listed.
  Debug_Start(nullptr, 0);
  Memory_Start(1);
  HtmlStruct* document = nullptr;
  // On failure the program exits before any benchmark is registered.
  if (!Html_Create(&document)) return 1;
  const std::vector<Page> pages = loadCorpus();

  using Query = void (*)(benchmark::State&, const Page&, HtmlStruct*);
  // Every query is paired with every page, giving names such as "links/index" (label, then file
  // stem).
  const std::pair<const char*, Query> queries[] = {
      {"tokenise", tokenise}, {"links", links}, {"text", text}, {"images", images}, {"tag", tag}};
  for (const auto& [label, query] : queries) {
    for (const Page& page : pages) {
      benchmark::RegisterBenchmark((std::string(label) + "/" + page.name).c_str(),
                                   [query = query, &page, document](benchmark::State& state) {
                                     query(state, page, document);
                                   });
    }
  }
  // Initialize runs after registration, so a filter given on the command line applies to these
  // benchmarks.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The document is deleted after every benchmark has run, and the shutdown then reverses the
  // start order.
  Html_Delete(&document);
  Memory_Stop();
  Debug_Stop();
  return 0;
}
