// The site the CLI tests fetch over http and https: a large corpus page, a small one in a
// sub-folder and a page behind Basic authentication, put into a test nginx; and the tool run
// for links and text, the way those tests compare a URL with a file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/nginx.h"
#include "common/process.h"
#include "common/test_files.h"

namespace vek_test {

inline const std::string kCorpusPage = std::string(VEK_CORPUS_DIR) + "/wikipedia-article.html";
inline const std::string kGistPage = std::string(VEK_CORPUS_DIR) + "/github-gist-small.html";

inline constexpr char kSecretPage[] =
    "<html><body><a href=\"/private/inner.html\">inner</a><p>secret text</p></body></html>";

// Serves page.html (the corpus page), dir/gist.html and private/secret.html, the last one to
// alice with the password s3cret. False when the user could not be added.
inline bool populateSite(const Nginx& server) {
  server.writeFile("www/page.html", readFile(kCorpusPage));
  std::filesystem::create_directories(server.dir() + "/www/dir");
  server.writeFile("www/dir/gist.html", readFile(kGistPage));
  server.writeFile("www/private/secret.html", kSecretPage);
  return server.addUser("alice", "s3cret");
}

// Links and text of a page given by `option` ("-in" or "-url"), with extra arguments.
inline test_process::ProcessResult linksAndText(const char* option, const std::string& source,
                                                const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{option, source, "-silent", "-links", "-text"};
  args.insert(args.end(), extra.begin(), extra.end());
  return test_process::RunTool(args);
}

}  // namespace vek_test
