// The tree's memory against its page: for each page named on the line, the bytes held for the
// built tree (what its range has made usable, and whatever the tracked allocator still holds
// for it) and the bytes of memory the build made resident (the builder's working memory
// included), each over the page's bytes (the first 500000, as the tool reads them).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "html/html.h"
#include "tree/tree.h"
#include "vek-core/vek-core.h"

namespace {
// Resident bytes of this process, from /proc (0 where it cannot be read).
long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4096;
}
}  // namespace

int main(int argc, char** argv) {
  Memory_Start(1);
  std::printf("%-24s %10s %10s %6s %10s %6s\n", "page", "page B", "held B", "ratio", "resident B",
              "ratio");
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (page.size() > static_cast<std::size_t>(kHtmlTextSize)) page.resize(kHtmlTextSize);
    TreeStruct* tree = nullptr;
    Tree_Create(&tree);
    const std::uint32_t before = Memory_GetBytesInUse();
    const long residentBefore = residentBytes();
    Tree_Build(tree, page.data(), static_cast<int>(page.size()), kHtmlEncodingUtf8);
    const std::size_t held = Memory_GetBytesInUse() - before + Tree_GetBytes(tree);
    const long resident = residentBytes() - residentBefore;
    std::string name(argv[i]);
    name = name.substr(name.find_last_of('/') + 1);
    const double size = static_cast<double>(page.size());
    std::printf("%-24s %10zu %10zu %5.2fx %10ld %5.2fx\n", name.c_str(), page.size(), held,
                static_cast<double>(held) / size, resident, static_cast<double>(resident) / size);
    Tree_Delete(&tree);
  }
  Memory_Stop();
  return 0;
}
