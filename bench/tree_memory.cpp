// The tree's memory against its page: for each page named on the line, the bytes the tracked
// allocator holds for the built tree (its node, attribute and text blocks) over the page's bytes
// (the first 500000, as the tool reads them).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "html/html.h"
#include "tree/tree.h"
#include "vek-core/vek-core.h"

int main(int argc, char** argv) {
  Memory_Start(1);
  std::printf("%-24s %10s %10s %6s\n", "page", "page B", "tree B", "ratio");
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (page.size() > static_cast<std::size_t>(kHtmlTextSize)) page.resize(kHtmlTextSize);
    TreeStruct* tree = nullptr;
    Tree_Create(&tree);
    const std::uint32_t before = Memory_GetBytesInUse();
    Tree_Build(tree, page.data(), static_cast<int>(page.size()), kHtmlEncodingUtf8);
    const std::uint32_t after = Memory_GetBytesInUse();
    std::string name(argv[i]);
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%-24s %10zu %10u %5.2fx\n", name.c_str(), page.size(), after - before,
                static_cast<double>(after - before) / static_cast<double>(page.size()));
    Tree_Delete(&tree);
  }
  Memory_Stop();
  return 0;
}
