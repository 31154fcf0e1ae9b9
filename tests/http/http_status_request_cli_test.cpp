// Status and reply handling, and what goes out on the wire, through the built binary: error
// statuses from nginx (a notice, or a failure with -fail), which statuses follow a Location,
// empty and non-HTTP replies from scripted peers, the encoded request target, and the request
// headers the command line sets or is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nginx.h"
#include "common/process.h"
#include "common/scripted_server.h"

namespace {

using test_process::ProcessResult;
using test_process::RunTool;
using vek_test::Nginx;
using vek_test::Script;
using vek_test::ScriptedServer;

const std::string kParsing = "Error: Html parsing failed\n";

// The lines of a request head that start with `prefix`, each without its line end.
std::vector<std::string> linesStartingWith(const std::string& head, const std::string& prefix) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    start = end + 2;
  }
  return found;
}

// The request line's target.
std::string targetOf(const std::string& head) {
  const std::size_t start = head.find(' ');
  const std::size_t end = head.find(' ', start + 1);
  if (start == std::string::npos || end == std::string::npos) return "";
  return head.substr(start + 1, end - start - 1);
}

// ---- Statuses from a real server ----------------------------------------------------------

constexpr char kStatusLocations[] =
    "    location = /gone { return 404 \"<p>gone page</p>\"; }\n"
    "    location = /boom { return 500 \"<p>boom page</p>\"; }\n"
    "    location = /moved-to-gone { absolute_redirect off; return 302 /gone; }\n"
    "    location = /not-modified { add_header Location /target.html; return 304; }\n"
    "    location = /created { add_header Location /target.html always;\n"
    "      return 201 \"<p>made</p>\"; }\n"
    "    location = /r301 { absolute_redirect off; return 301 /target.html; }\n"
    "    location = /r302 { absolute_redirect off; return 302 /target.html; }\n"
    "    location = /r303 { absolute_redirect off; return 303 /target.html; }\n"
    "    location = /r307 { absolute_redirect off; return 307 /target.html; }\n"
    "    location = /r308 { absolute_redirect off; return 308 /target.html; }\n";

TEST(HttpStatusCli, ErrorStatusesAndRedirects) {
  Nginx server(kStatusLocations);
  ASSERT_TRUE(server.running()) << server.error();
  server.writeFile("www/target.html", "<p>target</p>");
  server.writeFile("www/private/secret.html", "<p>secret</p>");
  struct Case {
    const char* name;
    std::string path;
    bool fail;        // with -fail
    std::string out;  // standard output, exactly ("*" + text: holds text)
    std::string err;  // standard error, exactly
    int status;
  };
  const Case kCases[] = {
      {"404 is printed with a notice", "/gone", false, "gone page",
       "Notice: the server answered 404 Not Found\n", 0},
      {"500 is printed with a notice", "/boom", false, "boom page",
       "Notice: the server answered 500 Internal Server Error\n", 0},
      {"401 is printed with a notice", "/private/secret.html", false, "*401 Authorization Required",
       "Notice: the server answered 401 Unauthorized\n", 0},
      {"404 with -fail", "/gone", true, "",
       "Error: Url retrieval failure [HTTP 404 Not Found]\n", 1},
      {"500 with -fail", "/boom", true, "",
       "Error: Url retrieval failure [HTTP 500 Internal Server Error]\n", 1},
      {"401 with -fail", "/private/secret.html", true, "",
       "Error: Url retrieval failure [HTTP 401 Unauthorized]\n", 1},
      {"a redirect that ends in 404, with -fail", "/moved-to-gone", true, "",
       "Error: Url retrieval failure [HTTP 404 Not Found]\n", 1},
      {"a page is no failure with -fail", "/target.html", true, "target", "", 0},
      {"304 with a Location is not followed", "/not-modified", false, "", "", 0},
      {"201 with a Location is not followed", "/created", false, "made", "", 0},
      {"301 is followed", "/r301", false, "target", "", 0},
      {"302 is followed", "/r302", false, "target", "", 0},
      {"303 is followed", "/r303", false, "target", "", 0},
      {"307 is followed", "/r307", false, "target", "", 0},
      {"308 is followed", "/r308", true, "target", "", 0},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args{"-url", server.url(c.path), "-silent", "-text"};
    if (c.fail) args.push_back("-fail");
    const ProcessResult r = RunTool(args);
    if (!c.out.empty() && c.out[0] == '*') {
      EXPECT_NE(r.out.find(c.out.substr(1)), std::string::npos) << "case: " << c.name << "\n"
                                                                << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << "case: " << c.name;
    }
    EXPECT_EQ(r.err, c.err) << "case: " << c.name;
    EXPECT_EQ(r.status, c.status) << "case: " << c.name;
  }
}

// ---- Replies that are no HTTP response ------------------------------------------------------

TEST(HttpStatusCli, RepliesFromScriptedPeers) {
  struct Case {
    const char* name;
    Script script;
    std::vector<std::string> extra;
    std::string out;
    std::string err;
    int status;
  };
  const Case kCases[] = {
      {"orderly close before any byte",
       {},
       {},
       "",
       "Error: Url retrieval failure [Empty reply from server]\n",
       1},
      {"reset before any byte is still a reset",
       {.reset = true},
       {},
       "",
       "Error: Url retrieval failure [Connection reset by peer]\n",
       1},
      // The peer then stays silent: only the first bytes can end this before the time-out.
      {"another protocol's greeting",
       {.bytes = "SSH-2.0-OpenSSH_9.6\r\n", .holdMs = 8000},
       {"-timeout", "4"},
       "",
       "Error: Url retrieval failure [Invalid response from server]\n",
       1},
      {"a page without a status line",
       {.bytes = "<html><body><p>bare</p></body></html>\r\n\r\n"},
       {},
       "",
       "Error: Url retrieval failure [Invalid response from server]\n",
       1},
      {"a status code that is no number",
       {.bytes = "HTTP/1.0 2x0 OK\r\n\r\n<p>x</p>"},
       {},
       "",
       "Error: Url retrieval failure [Invalid response from server]\n",
       1},
      {"a status code of four digits",
       {.bytes = "HTTP/1.0 2000 OK\r\n\r\n<p>x</p>"},
       {},
       "",
       "Error: Url retrieval failure [Invalid response from server]\n",
       1},
      {"no reason phrase", {.bytes = "HTTP/1.1 200\r\n\r\n<p>fine</p>"}, {}, "fine", "", 0},
      {"a one-digit version", {.bytes = "HTTP/2 200 OK\r\n\r\n<p>fine</p>"}, {}, "fine", "", 0},
      {"a colon in the reason phrase",
       {.bytes = "HTTP/1.0 404 Not Found: try later\r\n\r\n<p>later</p>"},
       {},
       "later",
       "Notice: the server answered 404 Not Found: try later\n",
       0},
      {"no reason phrase with -fail",
       {.bytes = "HTTP/1.0 503\r\n\r\n<p>x</p>"},
       {"-fail"},
       "",
       "Error: Url retrieval failure [HTTP 503]\n",
       1},
      {"a Location on a 404 is not followed",
       {.bytes = "HTTP/1.0 404 Not Found\r\nLocation: /elsewhere\r\n\r\n<p>here</p>"},
       {},
       "here",
       "Notice: the server answered 404 Not Found\n",
       0},
  };
  for (const Case& c : kCases) {
    ScriptedServer peer({c.script}, 15000, 2);
    ASSERT_TRUE(peer.ok());
    std::vector<std::string> args{"-url", peer.url("/"), "-silent", "-text"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult r = RunTool(args);
    EXPECT_EQ(r.out, c.out) << "case: " << c.name;
    EXPECT_EQ(r.err, c.err) << "case: " << c.name;
    EXPECT_EQ(r.status, c.status) << "case: " << c.name;
    EXPECT_EQ(peer.requests().size(), 1u) << "case: " << c.name;
  }
}

// ---- The request target -----------------------------------------------------------------------

TEST(HttpRequestCli, TargetBytesOutsidePrintableAsciiAreEncoded) {
  struct Case {
    const char* name;
    std::string path;
    std::string target;  // as the server received it
  };
  const Case kCases[] = {
      {"UTF-8 path and query", "/caf\xC3\xA9/men\xC3\xBC.html?q=\xE2\x82\xAC",
       "/caf%C3%A9/men%C3%BC.html?q=%E2%82%AC"},
      {"encoded sequences stay", "/already%20done/%E2%82%AC?x=%41%2f",
       "/already%20done/%E2%82%AC?x=%41%2f"},
      {"encoded and raw side by side", "/a%C3%A9\xC3\xA9", "/a%C3%A9%C3%A9"},
      {"a lone percent stays", "/100%/x", "/100%/x"},
      {"blank and DEL",
       "/a b\x7F"
       "c",
       "/a%20b%7Fc"},
      {"printable ASCII untouched", "/p!$&'()*+,;=:@-._~?a=b/c", "/p!$&'()*+,;=:@-._~?a=b/c"},
  };
  for (const Case& c : kCases) {
    ScriptedServer peer({{.bytes = "HTTP/1.0 200 OK\r\n\r\n<p>ok</p>"}}, 15000, 2);
    ASSERT_TRUE(peer.ok());
    const ProcessResult r = RunTool({"-url", peer.url(c.path), "-silent", "-text"});
    EXPECT_EQ(r.status, 0) << "case: " << c.name << "\n" << r.err;
    ASSERT_EQ(peer.requests().size(), 1u) << "case: " << c.name;
    EXPECT_EQ(targetOf(peer.requests()[0]), c.target) << "case: " << c.name;
  }
}

TEST(HttpRequestCli, LocationWithRawUtf8IsEncodedWhenFollowed) {
  ScriptedServer peer(
      {{.path = "/start", .bytes = "HTTP/1.0 302 Found\r\nLocation: /s\xC3\xBC\xC3\x9F\r\n\r\n"},
       {.bytes = "HTTP/1.0 200 OK\r\n\r\n<p>arrived</p>"}},
      15000, 3);
  const ProcessResult r = RunTool({"-url", peer.url("/start"), "-silent", "-text"});
  EXPECT_EQ(r.out, "arrived");
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(targetOf(peer.requests()[1]), "/s%C3%BC%C3%9F");
}

// ---- Request headers --------------------------------------------------------------------------

TEST(HttpRequestCli, UserAgentAndHeadersReachTheServer) {
  ScriptedServer peer({{.bytes = "HTTP/1.0 200 OK\r\n\r\n<p>ok</p>"}}, 15000, 2);
  const ProcessResult r = RunTool({"-url", peer.url("/h"), "-silent", "-text", "-user-agent",
                                   "Probe/2.0 (loopback test)", "-header", "X-One: 1", "-header",
                                   "Accept: text/html", "-header", "X-Dup: first", "-header",
                                   "x-dup:   second value  ", "-header", "X-Empty:"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string head = peer.requests()[0];
  struct Line {
    const char* prefix;
    std::vector<std::string> expected;
  };
  const Line kLines[] = {
      {"User-Agent:", {"User-Agent: Probe/2.0 (loopback test)"}},
      {"Accept:", {"Accept: text/html"}},
      {"X-One:", {"X-One: 1"}},
      {"X-Dup:", {"X-Dup: second value"}},
      {"X-Empty:", {"X-Empty: "}},
      {"Host:", {"Host: 127.0.0.1:" + std::to_string(peer.port())}},
      {"Connection:", {"Connection: Close"}},
  };
  for (const Line& l : kLines) {
    EXPECT_EQ(linesStartingWith(head, l.prefix), l.expected) << "line: " << l.prefix << "\n"
                                                             << head;
  }
  EXPECT_EQ(head.rfind("GET /h HTTP/1.0\r\n", 0), 0u) << head;
  EXPECT_EQ(head.size() - head.find("\r\n\r\n"), 4u) << "the head ends once" << head;
}

// Host, Authorization and Cookie given by the user replace the composed lines, and go only to
// the address given; every other header follows a Location, even one the reply echoes.
TEST(HttpRequestCli, ReplacedLinesStayWithTheirServer) {
  ScriptedServer other({{.bytes = "HTTP/1.0 200 OK\r\n\r\n<p>other</p>"}}, 15000, 2, "127.0.0.2");
  ASSERT_TRUE(other.ok());
  ScriptedServer first({{.bytes = "HTTP/1.0 302 Found\r\nX-Trace: echoed\r\nLocation: " +
                                  other.url("/there") + "\r\n\r\n"}},
                       15000, 2);
  const ProcessResult r =
      RunTool({"-url", first.url("/here"), "-silent", "-text", "-username", "alice", "-password",
               "s3cret", "-header", "Authorization: Bearer token-1", "-header", "Host: site.test",
               "-header", "Cookie: a=b", "-header", "X-Trace: mine"});
  EXPECT_EQ(r.out, "other");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(first.requests().size(), 1u);
  ASSERT_EQ(other.requests().size(), 1u);
  const std::string here = first.requests()[0];
  const std::string there = other.requests()[0];
  EXPECT_EQ(linesStartingWith(here, "Authorization:"),
            std::vector<std::string>{"Authorization: Bearer token-1"});
  EXPECT_EQ(linesStartingWith(here, "Host:"), std::vector<std::string>{"Host: site.test"});
  EXPECT_EQ(linesStartingWith(here, "Cookie:"), std::vector<std::string>{"Cookie: a=b"});
  EXPECT_EQ(linesStartingWith(there, "Authorization:"), std::vector<std::string>{});
  EXPECT_EQ(linesStartingWith(there, "Cookie:"), std::vector<std::string>{});
  EXPECT_EQ(linesStartingWith(there, "Host:"),
            std::vector<std::string>{"Host: 127.0.0.2:" + std::to_string(other.port())});
  EXPECT_EQ(linesStartingWith(there, "X-Trace:"), std::vector<std::string>{"X-Trace: mine"});
}

TEST(HttpRequestCli, BadHeadersAreRefusedBeforeAnyConnection) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string err;  // the one error line
  };
  const std::string kControl = "Error: Control character in -header value\n";
  const Case kCases[] = {
      {"CR LF in a value", {"-header", "X-A: 1\r\nX-Injected: 2"}, kControl},
      {"LF in a value", {"-header", "X-A: 1\nX-Injected: 2"}, kControl},
      {"CR at the end", {"-header", "X-A: 1\r"}, kControl},
      {"line break in the name", {"-header", "X-A\r\nX-Injected: 2"}, kControl},
      {"the second of two", {"-header", "X-A: 1", "-header", "X-B: \n"}, kControl},
      {"another control byte", {"-header", "X-A: a\x1B[31m"}, kControl},
      {"CR LF in the user agent",
       {"-user-agent", "Probe\r\nX-Injected: 2"},
       "Error: Control character in -user-agent value\n"},
      {"no colon", {"-header", "X-A 1"}, "Error: Invalid header [X-A 1]\n"},
      {"empty name", {"-header", ": 1"}, "Error: Invalid header [: 1]\n"},
      {"blank in the name", {"-header", "X A: 1"}, "Error: Invalid header [X A: 1]\n"},
      {"a framing header",
       {"-header", "Connection: keep-alive"},
       "Error: Invalid header [Connection: keep-alive]\n"},
      {"a value too long for the list",
       {"-header", "X-Long: " + std::string(1024, 'v')},
       "Error: Invalid header [X-Long: " + std::string(1024, 'v') + "]\n"},
      {"missing value", {"-header"}, "Error: Invalid header value\n"},
      {"an option instead of a value", {"-header", "-links"}, "Error: Invalid header value\n"},
      {"missing user agent", {"-user-agent"}, "Error: Invalid user-agent value\n"},
  };
  for (const Case& c : kCases) {
    ScriptedServer peer({{.bytes = "HTTP/1.0 200 OK\r\n\r\n<p>ok</p>"}}, 3000, 2);
    std::vector<std::string> args{"-url", peer.url("/"), "-silent", "-text"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult r = RunTool(args);
    EXPECT_EQ(r.err, c.err) << "case: " << c.name;
    EXPECT_EQ(r.out, "") << "case: " << c.name;
    EXPECT_EQ(r.status, 1) << "case: " << c.name;
    EXPECT_TRUE(peer.requests().empty()) << "case: " << c.name;
  }
}

}  // namespace
