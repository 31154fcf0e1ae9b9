// URL object: parsing, user information, splitting, composing and resolving references.
#include <gtest/gtest.h>

#include <string>

#include "common/owned.h"
#include "internet/internet.h"

namespace {

using Url = Owned<UrlStruct, Url_Delete>;

Url newUrl() {
  UrlStruct* url = nullptr;
  EXPECT_EQ(Url_Create(&url), 1);
  return Url(url);
}

// Concatenation by appending (operator+ on temporaries draws false overlap warnings here).
template <class... T>
std::string join(const T&... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}

Url parsed(const char* text) {
  Url url = newUrl();
  EXPECT_EQ(Url_Parse(url.get(), text), 1);
  return Url(url.release());
}

TEST(Url, NewObjectHoldsTheLoopbackDefaults) {
  Url url = newUrl();
  EXPECT_STREQ(url->scheme, "http");
  EXPECT_STREQ(url->host, "localhost");
  EXPECT_EQ(url->port, 80);
  EXPECT_STREQ(url->path, "/");
  EXPECT_STREQ(url->text, "http://localhost/");
  EXPECT_STREQ(url->resource, "");
  EXPECT_STREQ(url->query, "");
  EXPECT_STREQ(url->fragment, "");
  const char* user = nullptr;
  const char* password = nullptr;
  EXPECT_EQ(Url_GetUserInfo(url.get(), &user, &password), 0);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
}

TEST(Url, DeleteNullsThePointer) {
  UrlStruct* url = nullptr;
  ASSERT_EQ(Url_Create(&url), 1);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(Url_Delete(&url), 1);
  EXPECT_EQ(url, nullptr);
}

struct ParseCase {
  const char* name;
  const char* input;
  const char* scheme;
  const char* host;
  int port;
  const char* resource;
  const char* path;
  const char* query;
  const char* fragment;
  const char* text;
};

// The standard parser's reading; the scheme field keeps the letters as written.
constexpr ParseCase kParseCases[] = {
    {"all parts", "http://server:8080/a/b.html?x=1#top", "http", "server", 8080,
     "/a/b.html?x=1#top", "/a/b.html", "?x=1", "#top", "http://server:8080/a/b.html?x=1#top"},
    {"scheme letters as written, text lower-cased", "HTTPS://server/", "HTTPS", "server", 443,
     "/", "/", "", "", "https://server/"},
    {"other scheme without a port has port 0", "ftp://server/x", "ftp", "server", 0, "/x", "/x",
     "", "", "ftp://server/x"},
    {"host lower-cased, dot segments removed", "http://SeRvEr/a/./b/../c", "http", "server", 80,
     "/a/c", "/a/c", "", "", "http://server/a/c"},
    {"IPv4 in another number form", "http://0x7f.1/", "http", "127.0.0.1", 80, "/", "/", "", "",
     "http://127.0.0.1/"},
    {"host only gets the path /", "http://server", "http", "server", 80, "/", "/", "", "",
     "http://server/"},
    {"query right after the host", "http://server?x", "http", "server", 80, "/?x", "/", "?x", "",
     "http://server/?x"},
    {"fragment right after the host", "http://server#f", "http", "server", 80, "/#f", "/", "",
     "#f", "http://server/#f"},
    {"empty query kept", "http://server/p?", "http", "server", 80, "/p?", "/p", "?", "",
     "http://server/p?"},
    {"empty port is the scheme's", "http://server:/", "http", "server", 80, "/", "/", "", "",
     "http://server/"},
    {"default port written", "http://server:80/x", "http", "server", 80, "/x", "/x", "", "",
     "http://server/x"},
    {"IPv6 literal with a port", "http://[::1]:8080/x", "http", "[::1]", 8080, "/x", "/x", "", "",
     "http://[::1]:8080/x"},
    {"IPv6 literal compressed", "https://[2001:DB8:0:0::7]/", "https", "[2001:db8::7]", 443, "/",
     "/", "", "", "https://[2001:db8::7]/"},
    {"blanks and controls at the ends dropped", "  http://server/x  \r\n", "http", "server", 80,
     "/x", "/x", "", "", "http://server/x"},
    {"tab and line feed in the path dropped", "http://server/a\tb\nc", "http", "server", 80,
     "/abc", "/abc", "", "", "http://server/abc"},
    {"blank in the path encoded", "http://s/a b", "http", "s", 80, "/a%20b", "/a%20b", "", "",
     "http://s/a%20b"},
    {"other scheme keeps its host", "svn+ssh.v-2://server/", "svn+ssh.v-2", "server", 0, "/", "/",
     "", "", "svn+ssh.v-2://server/"},
    {"'#' before '?'", "http://s/a#b?c", "http", "s", 80, "/a#b?c", "/a", "", "#b?c",
     "http://s/a#b?c"},
    {"'@' in the path is not user information", "http://host/a@b", "http", "host", 80, "/a@b",
     "/a@b", "", "", "http://host/a@b"},
    {"opaque path", "mailto:someone@example.com", "mailto", "", 0, "someone@example.com",
     "someone@example.com", "", "", "mailto:someone@example.com"},
};

// Texts the parser refuses: the scheme stays as written for the error that names it, the host
// read before a bad port stays with kUrlPortBeyond, everything else is empty.
constexpr ParseCase kRefusedCases[] = {
    {"no scheme", "server/x", "", "", 0, "", "", "", "", ""},
    {"path only", "/go?to=http://other/", "", "", 0, "", "", "", "", ""},
    {"scheme must start with a letter", "1http://server/", "", "", 0, "", "", "", "", ""},
    {"empty input", "", "", "", 0, "", "", "", "", ""},
    {"port without digits", "http://server:abc/", "http", "server", 65536, "", "", "", "", ""},
    {"port past 16 bits", "http://server:4294967377/", "http", "server", 65536, "", "", "", "",
     ""},
    {"port with a sign", "HTTP://server:-1/", "HTTP", "server", 65536, "", "", "", "", ""},
    {"unclosed IPv6 literal", "http://[::1:80/", "http", "", 0, "", "", "", "", ""},
    {"blank in the host", "http://exa mple/", "http", "", 0, "", "", "", "", ""},
    {"host written with an escape", "http://local%68ost/", "http", "", 0, "", "", "", "", ""},
    {"user information without a host", "http://u@:80/", "http", "", 0, "", "", "", "", ""},
    {"line break inside the host", "http://127.0.0.1\r\nX: 1/", "http", "", 0, "", "", "", "", ""},
};

void expectFields(const UrlStruct* url, const ParseCase& c) {
  EXPECT_STREQ(url->scheme, c.scheme) << "case: " << c.name;
  EXPECT_STREQ(url->host, c.host) << "case: " << c.name;
  EXPECT_EQ(url->port, c.port) << "case: " << c.name;
  EXPECT_STREQ(url->resource, c.resource) << "case: " << c.name;
  EXPECT_STREQ(url->path, c.path) << "case: " << c.name;
  EXPECT_STREQ(url->query, c.query) << "case: " << c.name;
  EXPECT_STREQ(url->fragment, c.fragment) << "case: " << c.name;
  EXPECT_STREQ(url->text, c.text) << "case: " << c.name;
}

TEST(Url, ParseSetsEveryField) {
  for (const ParseCase& c : kParseCases) expectFields(parsed(c.input).get(), c);
}

TEST(Url, ParseOfARefusedTextLeavesOnlyWhatNamesTheFault) {
  for (const ParseCase& c : kRefusedCases) {
    Url url = parsed("https://u:p@old:9/a?b#c");
    Url_Parse(url.get(), c.input);
    expectFields(url.get(), c);
    EXPECT_EQ(url->hasUserInfo, 0) << "case: " << c.name;
  }
}

struct UserInfoCase {
  const char* name;
  const char* input;
  int present;
  const char* user;
  const char* password;
  const char* host;
  int port;
  const char* text;
};

constexpr UserInfoCase kUserInfoCases[] = {
    {"user and password", "http://user:pw@host/", 1, "user", "pw", "host", 80, "http://host/"},
    {"user and password before a port", "http://user:pw@host:8080/x", 1, "user", "pw", "host", 8080,
     "http://host:8080/x"},
    {"password is not a port", "http://user:123@host", 1, "user", "123", "host", 80,
     "http://host/"},
    {"user only", "http://user@host/", 1, "user", "", "host", 80, "http://host/"},
    {"empty user information is none", "http://@host/", 0, "", "", "host", 80, "http://host/"},
    {"host after the last '@'", "http://u:p@ss@host/", 1, "u", "p@ss", "host", 80, "http://host/"},
    {"percent-decoded", "http://u%40x:p%3Aw%25@host/", 1, "u@x", "p:w%", "host", 80,
     "http://host/"},
    {"colon in the password kept", "http://u:a:b@host/", 1, "u", "a:b", "host", 80, "http://host/"},
    {"broken escapes kept", "http://a%zz:%4@host/", 1, "a%zz", "%4", "host", 80, "http://host/"},
    {"escaped NUL kept", "http://a%00b:pw@host/", 1, "a%00b", "pw", "host", 80, "http://host/"},
    {"'u:' is a scheme, the rest its path", "u:p@host/x", 0, "", "", "", 0, "u:p@host/x"},
    {"'@' in the query is not user information", "http://host/?a=b@c", 0, "", "", "host", 80,
     "http://host/?a=b@c"},
    {"none", "http://host/", 0, "", "", "host", 80, "http://host/"},
};

TEST(Url, UserInformationStaysOutOfHostPortAndText) {
  for (const UserInfoCase& c : kUserInfoCases) {
    Url url = parsed(c.input);
    const char* user = nullptr;
    const char* password = nullptr;
    EXPECT_EQ(Url_GetUserInfo(url.get(), &user, &password), c.present) << "case: " << c.name;
    EXPECT_STREQ(user, c.user) << "case: " << c.name;
    EXPECT_STREQ(password, c.password) << "case: " << c.name;
    EXPECT_STREQ(url->host, c.host) << "case: " << c.name;
    EXPECT_EQ(url->port, c.port) << "case: " << c.name;
    EXPECT_STREQ(url->text, c.text) << "case: " << c.name;
    Url_Compose(url.get());
    if (c.present) {
      EXPECT_EQ(std::string(url->text).find('@'), std::string::npos) << "case: " << c.name;
    }
  }
}

TEST(Url, ParseCutsOverLongFieldsAndNeverOverruns) {
  {
    // A host cut to its field would name another server: it is refused instead.
    Url url = parsed(join("http://", std::string(300, 'h'), ":81/x").c_str());
    EXPECT_STREQ(url->host, "");
    EXPECT_EQ(url->port, 0);
    EXPECT_STREQ(url->text, "");
  }
  {
    Url url = parsed(join(std::string(40, 's'), "://host/").c_str());
    EXPECT_EQ(std::string(url->scheme), std::string(31, 's'));
    EXPECT_STREQ(url->host, "host");
  }
  {
    // Within the limit as given, beyond it once the blanks are encoded: the text is cut to
    // its field, so that a caller can tell.
    const std::string blanks(650, ' ');
    const std::string query = join("?", std::string(150, 'q'));
    std::string path = "/";
    for (int i = 0; i < 650; ++i) path += "%20";
    Url url = parsed(join("http://h/", blanks, query).c_str());
    EXPECT_STREQ(url->host, "h");
    EXPECT_EQ(std::string(url->path), path);
    EXPECT_EQ(std::string(url->query), query);
    EXPECT_EQ(std::string(url->text), join("http://h", path, query).substr(0, kUrlTextSize - 1));
  }
  {
    Url url = parsed(join("http://h/", std::string(kUrlLengthMaximum, 'p')).c_str());
    EXPECT_STREQ(url->host, "") << "an address longer than the limit is none";
    EXPECT_STREQ(url->text, "");
  }
  const std::string longUser(300, 'u');
  {
    Url url = parsed(join("http://", longUser, ":", longUser, "@host/").c_str());
    EXPECT_STREQ(url->host, "host");
    EXPECT_EQ(std::string(url->user), std::string(255, 'u'));
    EXPECT_EQ(std::string(url->password), std::string(255, 'u'));
    EXPECT_STREQ(url->text, "http://host/");
  }
  {
    // User information longer than the user field still never shows in the text.
    const std::string secret(2000, 's');
    Url url = parsed(join("http://u:", secret, "@host/x").c_str());
    EXPECT_STREQ(url->host, "host");
    EXPECT_STREQ(url->text, "http://host/x");
  }
}

TEST(Url, ParseAcceptsTextFromTheObjectItself) {
  Url url = parsed("http://server:81/a?b#c");
  Url_Parse(url.get(), url->text);
  EXPECT_STREQ(url->host, "server");
  EXPECT_EQ(url->port, 81);
  EXPECT_STREQ(url->resource, "/a?b#c");
  EXPECT_STREQ(url->text, "http://server:81/a?b#c");
}

struct ComposeCase {
  const char* name;
  const char* input;
  int port;  // set before composing; -1 keeps the parsed one
  const char* resource;
  const char* text;
};

constexpr ComposeCase kComposeCases[] = {
    {"empty path becomes /", "http://server", -1, "/", "http://server/"},
    {"other port shown", "http://server/", 8080, "/", "http://server:8080/"},
    {"default port hidden", "http://server:80/x", -1, "/x", "http://server/x"},
    {"https default port hidden", "https://server:443/", -1, "/", "https://server/"},
    {"https on port 80 shown", "https://server:80/", -1, "/", "https://server:80/"},
    {"other scheme always shows its port", "ftp://server:2121/x", -1, "/x",
     "ftp://server:2121/x"},
    {"other scheme without port shows 0", "ftp://server/x", -1, "/x", "ftp://server:0/x"},
    {"query and fragment joined", "http://s/p?q#f", -1, "/p?q#f", "http://s/p?q#f"},
    {"query only", "http://s?q", -1, "/?q", "http://s/?q"},
};

TEST(Url, ComposeRebuildsResourceAndText) {
  for (const ComposeCase& c : kComposeCases) {
    Url url = parsed(c.input);
    if (c.port >= 0) url->port = c.port;
    EXPECT_EQ(Url_Compose(url.get()), 1) << "case: " << c.name;
    EXPECT_STREQ(url->resource, c.resource) << "case: " << c.name;
    EXPECT_STREQ(url->text, c.text) << "case: " << c.name;
  }
}

TEST(Url, DefaultPorts) {
  struct Case {
    const char* scheme;
    int result;
    int port;
  };
  constexpr Case kCases[] = {{"http", 1, 80}, {"HtTp", 1, 80}, {"https", 1, 443}, {"HTTPS", 1, 443},
                             {"ftp", 0, 0},   {"", 0, 0},      {"http ", 0, 0},   {"httpss", 0, 0}};
  Url url = newUrl();
  for (const Case& c : kCases) {
    int port = -1;
    EXPECT_EQ(Url_GetDefaultPort(url.get(), c.scheme, &port), c.result) << "case: " << c.scheme;
    EXPECT_EQ(port, c.port) << "case: " << c.scheme;
  }
  EXPECT_EQ(Url_IsDefaultPort(parsed("http://s/").get()), 1);
  EXPECT_EQ(Url_IsDefaultPort(parsed("http://s:8080/").get()), 0);
  EXPECT_EQ(Url_IsDefaultPort(parsed("ftp://s/").get()), 0);
}

// The scheme test the driver uses to decide whether an address names its own scheme.
TEST(Url, SchemeLength) {
  struct Case {
    const char* text;
    int found;
    int length;
  };
  constexpr Case kCases[] = {
      {"http://host/", 1, 4}, {"HTTPS://host/", 1, 5}, {"a+b-c.9:rest", 1, 7},
      {"x:", 1, 1},           {"http", 0, 0},          {"", 0, 0},
      {":x", 0, 0},           {"9http:", 0, 0},        {"+a:", 0, 0},
      {"ht tp:", 0, 0},       {"host/a:b", 0, 0},
  };
  for (const Case& c : kCases) {
    int length = -1;
    EXPECT_EQ(Url_GetSchemeLength(c.text, &length), c.found) << "case: " << c.text;
    EXPECT_EQ(length, c.length) << "case: " << c.text;
  }
}

TEST(Url, Getters) {
  Url url = parsed("http://server:8080/a?b");
  const char* text = nullptr;
  const char* host = nullptr;
  const char* resource = nullptr;
  int port = 0;
  EXPECT_EQ(Url_GetText(url.get(), &text), 1);
  EXPECT_STREQ(text, "http://server:8080/a?b");
  EXPECT_EQ(Url_GetHost(url.get(), &host), 1);
  EXPECT_STREQ(host, "server");
  EXPECT_EQ(Url_GetPort(url.get(), &port), 1);
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(Url_GetResource(url.get(), &resource), 1);
  EXPECT_STREQ(resource, "/a?b");
  Url empty = parsed("   ");
  EXPECT_EQ(Url_GetText(empty.get(), &text), 0);
  EXPECT_STREQ(text, "");
}

TEST(Url, SetResourceSplitsAndKeepsPartsItDoesNotFind) {
  struct Case {
    const char* name;
    const char* resource;
    const char* path;
    const char* query;
    const char* fragment;
  };
  constexpr Case kCases[] = {
      {"all three", "/a?x#y", "/a", "?x", "#y"},
      {"no query keeps the old one", "/a#y", "/a", "?q", "#y"},
      {"no fragment keeps the old one", "/a?x", "/a", "?x", "#f"},
      {"neither", "/a", "/a", "?q", "#f"},
      {"'#' before '?'", "/a#b?c", "/a#b", "?q", "#b?c"},
      {"empty query", "/a?", "/a", "?", "#f"},
  };
  for (const Case& c : kCases) {
    Url url = parsed("http://s/p?q#f");
    EXPECT_EQ(Url_SetResource(url.get(), c.resource), 1) << "case: " << c.name;
    EXPECT_STREQ(url->resource, c.resource) << "case: " << c.name;
    EXPECT_STREQ(url->path, c.path) << "case: " << c.name;
    EXPECT_STREQ(url->query, c.query) << "case: " << c.name;
    EXPECT_STREQ(url->fragment, c.fragment) << "case: " << c.name;
  }
}

TEST(Url, SetQueryAndSetFragment) {
  struct Case {
    const char* name;
    const char* query;
    const char* expectedQuery;
    const char* expectedFragment;
  };
  constexpr Case kCases[] = {
      {"question mark added", "y", "?y", "#f"},
      {"question mark kept", "?y", "?y", "#f"},
      {"fragment moved out", "?y#z", "?y", "#z"},
      {"empty text", "", "?", "#f"},
  };
  for (const Case& c : kCases) {
    Url url = parsed("http://s/p?q#f");
    EXPECT_EQ(Url_SetQuery(url.get(), c.query), 1) << "case: " << c.name;
    EXPECT_STREQ(url->query, c.expectedQuery) << "case: " << c.name;
    EXPECT_STREQ(url->fragment, c.expectedFragment) << "case: " << c.name;
    EXPECT_STREQ(url->path, "/p") << "case: " << c.name;
    EXPECT_STREQ(url->resource, "/p?q#f") << "case: " << c.name;
  }
  Url url = parsed("http://s/p?q#f");
  const std::string full(kUrlQuerySize - 1, 'x');  // with the added '?' one byte too many
  Url_SetQuery(url.get(), full.c_str());
  EXPECT_STREQ(url->query, "?");
  const std::string fits = join("?", std::string(kUrlQuerySize - 2, 'x'));
  Url_SetQuery(url.get(), fits.c_str());
  EXPECT_EQ(std::string(url->query), fits);

  Url_SetFragment(url.get(), join("#", std::string(100, 'g')).c_str());
  EXPECT_EQ(std::string(url->fragment), join("#", std::string(46, 'g')));
  Url_SetQuery(url.get(), url->query);  // its own query as the new one
  EXPECT_EQ(std::string(url->query), fits);
}

struct ResolveCase {
  const char* name;
  const char* base;
  const char* reference;
  const char* text;
};

constexpr char kRfcBase[] = "http://a/b/c/d;p?q";

// RFC 3986 section 5.4 as the standard parser reads it, and what it adds; the text is composed
// from the fields.
constexpr ResolveCase kResolveCases[] = {
    {"rfc g", kRfcBase, "g", "http://a/b/c/g"},
    {"rfc ./g", kRfcBase, "./g", "http://a/b/c/g"},
    {"rfc g/", kRfcBase, "g/", "http://a/b/c/g/"},
    {"rfc /g", kRfcBase, "/g", "http://a/g"},
    {"rfc //g", kRfcBase, "//g", "http://g/"},
    {"rfc ?y", kRfcBase, "?y", "http://a/b/c/d;p?y"},
    {"rfc g?y", kRfcBase, "g?y", "http://a/b/c/g?y"},
    {"rfc #s", kRfcBase, "#s", "http://a/b/c/d;p?q#s"},
    {"rfc g#s", kRfcBase, "g#s", "http://a/b/c/g#s"},
    {"rfc g?y#s", kRfcBase, "g?y#s", "http://a/b/c/g?y#s"},
    {"rfc ;x", kRfcBase, ";x", "http://a/b/c/;x"},
    {"rfc g;x", kRfcBase, "g;x", "http://a/b/c/g;x"},
    {"rfc g;x?y#s", kRfcBase, "g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"rfc empty", kRfcBase, "", "http://a/b/c/d;p?q"},
    {"rfc .", kRfcBase, ".", "http://a/b/c/"},
    {"rfc ./", kRfcBase, "./", "http://a/b/c/"},
    {"rfc ..", kRfcBase, "..", "http://a/b/"},
    {"rfc ../", kRfcBase, "../", "http://a/b/"},
    {"rfc ../g", kRfcBase, "../g", "http://a/b/g"},
    {"rfc ../..", kRfcBase, "../..", "http://a/"},
    {"rfc ../../", kRfcBase, "../../", "http://a/"},
    {"rfc ../../g", kRfcBase, "../../g", "http://a/g"},
    {"rfc ../../../g", kRfcBase, "../../../g", "http://a/g"},
    {"rfc ../../../../g", kRfcBase, "../../../../g", "http://a/g"},
    {"rfc /./g", kRfcBase, "/./g", "http://a/g"},
    {"rfc /../g", kRfcBase, "/../g", "http://a/g"},
    {"rfc g.", kRfcBase, "g.", "http://a/b/c/g."},
    {"rfc .g", kRfcBase, ".g", "http://a/b/c/.g"},
    {"rfc g..", kRfcBase, "g..", "http://a/b/c/g.."},
    {"rfc ..g", kRfcBase, "..g", "http://a/b/c/..g"},
    {"rfc ./../g", kRfcBase, "./../g", "http://a/b/g"},
    {"rfc ./g/.", kRfcBase, "./g/.", "http://a/b/c/g/"},
    {"rfc g/./h", kRfcBase, "g/./h", "http://a/b/c/g/h"},
    {"rfc g/../h", kRfcBase, "g/../h", "http://a/b/c/h"},
    {"rfc g;x=1/./y", kRfcBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"rfc g;x=1/../y", kRfcBase, "g;x=1/../y", "http://a/b/c/y"},
    {"rfc g?y/./x", kRfcBase, "g?y/./x", "http://a/b/c/g?y/./x"},
    {"rfc g?y/../x", kRfcBase, "g?y/../x", "http://a/b/c/g?y/../x"},
    {"rfc g#s/./x", kRfcBase, "g#s/./x", "http://a/b/c/g#s/./x"},
    {"rfc g#s/../x", kRfcBase, "g#s/../x", "http://a/b/c/g#s/../x"},
    {"rfc http:g (same scheme, old form)", kRfcBase, "http:g", "http://a/b/c/g"},

    {"path does not inherit query or fragment", "http://server/old?q#f", "/new",
     "http://server/new"},
    {"query drops the fragment", "http://server/p?q#f", "?y", "http://server/p?y"},
    {"fragment keeps the query", "http://server/p?q#f", "#g", "http://server/p?q#g"},
    {"relative file", "http://server/dir/p.html", "x.html", "http://server/dir/x.html"},
    {"'/' in the query is not a directory", "http://server/dir/p?a=b/c", "x.html",
     "http://server/dir/x.html"},
    {"'/' in the fragment is not a directory", "http://server/dir/p#a/b", "x.html",
     "http://server/dir/x.html"},
    {"dot segments removed", "http://server/dir/p", "../x", "http://server/x"},
    {"network path names the host", "http://server/dir/p", "//other/x", "http://other/x"},
    {"network path takes its own port", "http://server:8080/p", "//other/x", "http://other/x"},
    {"network path with a port", "http://server/p", "//other:81/x", "http://other:81/x"},
    {"'://' in a query is not a scheme", "http://server/p", "/go?to=http://other/",
     "http://server/go?to=http://other/"},
    {"absolute URL replaces everything", "http://server:8080/p?q#f", "https://other/x",
     "https://other/x"},
    {"absolute URL loses dot segments", "http://server/", "http://other/a/../b/./c",
     "http://other/b/c"},
    {"absolute URL on its default port", "http://server/", "http://other:80/x", "http://other/x"},
    {"absolute URL without path", "http://server/p", "http://other", "http://other/"},
    {"host lower-cased, scheme letters kept", "http://server/", "HTTP://Other/x",
     "HTTP://other/x"},
    {"backslash is a slash", "http://server/a/b", "..\\c\\d", "http://server/c/d"},
    {"blank encoded, tab dropped", "http://server/a/", "x y\tz", "http://server/a/x%20yz"},
    {"encoded dot segments", "http://server/a/b/", "%2e%2E/c", "http://server/a/c"},
    {"base without path", "http://server", "x", "http://server/x"},
    {"base port kept for a path", "http://server:8080/a/b", "c", "http://server:8080/a/c"},
    {"base path split before '#'", "http://s/a#b/c?d", "x", "http://s/x"},
    {"colon in a later segment is a path", "http://s/d/p", "./a:b", "http://s/d/a:b"},
};

TEST(Url, ResolveFollowsRfc3986) {
  for (const ResolveCase& c : kResolveCases) {
    Url url = parsed(c.base);
    EXPECT_EQ(Url_Resolve(url.get(), c.reference), 1) << "case: " << c.name;
    EXPECT_STREQ(url->text, c.text) << "case: " << c.name;
  }
}

TEST(Url, ResolveSetsTheParts) {
  Url url = parsed("http://server:8080/old?q#f");
  Url_Resolve(url.get(), "//other/new/x?y#z");
  EXPECT_STREQ(url->scheme, "http");
  EXPECT_STREQ(url->host, "other");
  EXPECT_EQ(url->port, 80);
  EXPECT_STREQ(url->path, "/new/x");
  EXPECT_STREQ(url->query, "?y");
  EXPECT_STREQ(url->fragment, "#z");
  EXPECT_STREQ(url->resource, "/new/x?y#z");

  // A scheme without a host cannot be reached: the host is left empty, not guessed.
  Url other = parsed("http://server/p");
  Url_Resolve(other.get(), "mailto:someone");
  EXPECT_STREQ(other->scheme, "mailto");
  EXPECT_STREQ(other->host, "");
  EXPECT_EQ(other->port, 0);
  EXPECT_STREQ(other->path, "someone");
}

TEST(Url, ResolveTakesUserInformationOnlyWithANewHost) {
  const char* user = nullptr;
  const char* password = nullptr;
  Url url = parsed("http://u:p@server/dir/a");
  Url_Resolve(url.get(), "b");
  EXPECT_EQ(Url_GetUserInfo(url.get(), &user, &password), 1);
  EXPECT_STREQ(user, "u");
  EXPECT_STREQ(password, "p");
  EXPECT_STREQ(url->text, "http://server/dir/b");

  Url_Resolve(url.get(), "//x:y%21@other/");
  EXPECT_EQ(Url_GetUserInfo(url.get(), &user, &password), 1);
  EXPECT_STREQ(user, "x");
  EXPECT_STREQ(password, "y!");
  EXPECT_STREQ(url->host, "other");
  EXPECT_STREQ(url->text, "http://other/");

  Url_Resolve(url.get(), "http://third/");
  EXPECT_EQ(Url_GetUserInfo(url.get(), &user, &password), 0);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
}

TEST(Url, ResolveAcceptsTextFromTheObjectItself) {
  Url url = parsed("http://server/a/b?q");
  Url_Resolve(url.get(), url->path);
  EXPECT_STREQ(url->text, "http://server/a/b");
  Url_Resolve(url.get(), url->text);
  EXPECT_STREQ(url->text, "http://server/a/b");
  Url_Resolve(url.get(), url->path + 3);  // "b", a relative path
  EXPECT_STREQ(url->text, "http://server/a/b");
}

TEST(Url, ResolveStaysBoundedOnHostileReferences) {
  struct Case {
    const char* name;
    std::string reference;
  };
  std::string deep;
  for (int i = 0; i < 1500; ++i) deep += "a/";
  std::string climb;
  for (int i = 0; i < 1500; ++i) climb += "../";
  const Case kCases[] = {
      {"long relative path", std::string(5000, 'x')},
      {"long absolute path", join("/", std::string(5000, 'x'))},
      {"deep path", deep},
      {"climbing past the root", join(climb, "g")},
      {"deep then climbing back", join(deep, climb, "g")},
      {"long query", join("?", std::string(5000, 'q'))},
      {"long fragment", join("#", std::string(5000, 'f'))},
      {"long host", join("//", std::string(5000, 'h'), "/x")},
      {"long scheme", join(std::string(5000, 's'), "://h/")},
      {"long user information", join("//", std::string(5000, 'u'), "@h/")},
      {"slashes only", std::string(5000, '/')},
      {"dots only", std::string(5000, '.')},
  };
  for (const Case& c : kCases) {
    Url url = parsed("http://server/d/p");
    Url_Resolve(url.get(), c.reference.c_str());
    // Each of these is longer than any address, so none resolves.
    EXPECT_STREQ(url->host, "") << "case: " << c.name;
    EXPECT_EQ(url->port, 0) << "case: " << c.name;
    EXPECT_TRUE(std::string(url->text).ends_with("://:0/")) << "case: " << c.name;
  }
  // References within the limit resolve exactly.
  Url url = parsed("http://server/d/p");
  Url_Resolve(url.get(), join(climb.substr(0, 1998), "g").c_str());
  EXPECT_STREQ(url->text, "http://server/g");
  Url_Resolve(url.get(), join(deep.substr(0, 600), climb.substr(0, 1200), "h").c_str());
  EXPECT_STREQ(url->text, "http://server/h");
  // A base path merged with a long relative path.
  Url longBase = parsed(join("http://server/", std::string(1000, 'b'), "/p").c_str());
  Url_Resolve(longBase.get(), join(std::string(1000, 'x'), "/../y").c_str());
  EXPECT_EQ(std::string(longBase->path), join("/", std::string(1000, 'b'), "/y"));
}

// A reference the parser refuses leaves the fields as Url_Parse does, composed again; a
// relative one keeps the scheme.
TEST(Url, ResolveOfARefusedReference) {
  struct Case {
    const char* name;
    const char* reference;
    const char* scheme;
    const char* host;
    int port;
    const char* text;
  };
  constexpr Case kCases[] = {
      {"bad port", "//other:99999/", "http", "other", 65536, "http://other:65536/"},
      {"bad host, scheme as written", "HTTPS://exa mple/", "HTTPS", "", 0, "HTTPS://:0/"},
      {"unclosed literal", "http://[::1/x", "http", "", 0, "http://:0/"},
      {"tab inside a network path's host", "//a\tb/", "http", "", 0, "http://:0/"},
  };
  for (const Case& c : kCases) {
    Url url = parsed("http://u:p@server/d/p");
    EXPECT_EQ(Url_Resolve(url.get(), c.reference), 1) << "case: " << c.name;
    EXPECT_STREQ(url->scheme, c.scheme) << "case: " << c.name;
    EXPECT_STREQ(url->host, c.host) << "case: " << c.name;
    EXPECT_EQ(url->port, c.port) << "case: " << c.name;
    EXPECT_STREQ(url->text, c.text) << "case: " << c.name;
    EXPECT_EQ(url->hasUserInfo, 0) << "case: " << c.name;
  }
}

constexpr char kPointerAssert[] = "ASSERT: Invalid pointer `'\n\t@ internet, Line [0-9]+";

TEST(UrlDeathTest, MisuseIsFatal) {
  EXPECT_EXIT(Url_Parse(nullptr, "x"), testing::ExitedWithCode(1), kPointerAssert);
  Url url = newUrl();
  EXPECT_EXIT(Url_Parse(url.get(), nullptr), testing::ExitedWithCode(1), kPointerAssert);
  EXPECT_EXIT(Url_Resolve(url.get(), nullptr), testing::ExitedWithCode(1), kPointerAssert);
  EXPECT_EXIT(Url_GetUserInfo(url.get(), nullptr, nullptr), testing::ExitedWithCode(1),
              kPointerAssert);
  UrlStruct wrong{};
  wrong.tag = "UrlStruct (internet)";  // same text, other address
  EXPECT_EXIT(Url_Compose(&wrong), testing::ExitedWithCode(1),
              "Unexpected type pointer `0x[0-9A-F]+'\n\tUrlStruct \\(internet\\) !=\n\t"
              "UrlStruct \\(internet\\) @ Line [0-9]+");
}

}  // namespace
