// batch: the crawl's frontier: seeds and their scopes, the addresses seen, robots.txt per site,
// and the queue the list run reads its next page from.
#include "batch/batch_crawl.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crawl/crawl.h"
#include "html/html.h"
#include "internet/internet.h"
#include "options/options.h"
#include "page/page.h"
#include "robots/robots.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {

constexpr const char* kModule = "batch";
constexpr char kCrawlTag[] = "BatchCrawlStruct (batch)";

constexpr int kRobotsRedirects = 5;  // Location hops followed for a robots.txt
constexpr char kRobotsPath[] = "/robots.txt";
constexpr int kUrlSize = kUrlLengthMaximum + 1;  // bytes of an address in the crawl's form

// The names of <meta name=...> whose content holds page-level robots directives for us.
constexpr const char* kRobotsMetaNames[] = {"robots", kRobotsProductToken};

struct Queued {
  std::string url;
  BatchCrawlEntry entry;
};

// A printed page (or a seed) whose links wait to be weighed, in page order: its final address,
// how its redirect went, and its links, of which `at` bytes are weighed.
struct Weighing {
  BatchCrawlEntry entry;
  std::string final;  // in the crawl's form; empty: none
  BatchRedirect redirect;
  bool read;  // fetched as HTML with every hop taken: its links count
  bool html;
  bool begun = false;  // the final address and the counts are done
  std::string links;
  std::size_t at = 0;
};

// "scheme://host[:port]" of an address in the crawl's form, and the path and query after it.
std::string_view originOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t path =
      scheme == std::string_view::npos ? url.size() : url.find('/', scheme + 3);
  return url.substr(0, path == std::string_view::npos ? url.size() : path);
}

}  // namespace

struct BatchCrawlStruct {
  const char* tag;
  const OptionsStruct* options;
  std::vector<CrawlScopeStruct*> scopes;  // one per seed, fixed before the workers start
  CrawlSeenStruct* seen;                  // every address queued, and every final address
  // Per origin, read once by whichever thread needs it first; a null entry is being read.
  std::unordered_map<std::string, RobotsStruct*> robots;
  std::deque<std::string> wanted;      // origins the writer waits on, for a worker to read
  std::mutex robotsLock;               // the map and `wanted`; the rules never change
  std::condition_variable robotsRead;  // an origin's rules came
  std::deque<Weighing> backlog;        // the writer's: pages whose links wait to be weighed
  std::vector<std::string> spare;      // link buffers of weighed pages, for the next ones
  std::string lastOrigin;              // the writer's: the origin it looked up last,
  const RobotsStruct* lastRules;       // and its rules
  std::deque<Queued> queue;                               // under the run's lock
  std::vector<Queued> staged;                             // the writer's, until published
  UrlStruct* url;      // reads a queued address's host for the host table
  long long admitted;  // addresses queued so far, for -max-pages
  BatchCrawlCounts counts;
};

namespace {

// Reads the robots.txt of `key`, an origin whose entry this thread took: at most
// kRobotsMaximumBytes, kRobotsRedirects hops; the answer's status picks the rules.
const RobotsStruct* readRobots(BatchCrawlStruct* crawl, const std::string& key) {
  const std::string address = key + kRobotsPath;
  WebGetStruct* transfer = nullptr;
  WebGet_Create(&transfer);
  PageUrl_Configure(transfer, crawl->options, address.c_str(), 1);
  WebGet_SetFailOnErrorStatus(transfer, 0);  // a 4xx answer has a meaning of its own here
  WebGet_SetBufferCap(transfer, kRobotsMaximumBytes);
  WebGet_SetRedirectLimit(transfer, kRobotsRedirects);
  const int done = PageUrl_Run(transfer);
  int status = 0;
  WebGet_GetStatusCode(transfer, &status);
  // A redirect still pending after the hops is an answer (no usable file); any other failure,
  // a body cut short included, is none.
  if (done != 1 && !(status >= 300 && status < 400)) status = 0;
  const char* bytes = nullptr;
  int length = 0;
  WebGet_GetBuffer(transfer, &bytes, &length);
  RobotsStruct* rules = nullptr;
  Robots_CreateForStatus(&rules, status, bytes, length);
  WebGet_Delete(&transfer);
  {
    std::lock_guard<std::mutex> hold(crawl->robotsLock);
    crawl->robots[key] = rules;
  }
  crawl->robotsRead.notify_all();
  return rules;
}

// The rules of `origin`, on a worker: read now, on this thread, the first time it comes up (or
// when the writer asked for them and no worker took them yet); else waits for the thread that
// reads them.
const RobotsStruct* robotsOf(BatchCrawlStruct* crawl, std::string_view origin) {
  std::string key(origin);
  {
    std::unique_lock<std::mutex> hold(crawl->robotsLock);
    const auto found = crawl->robots.find(key);
    if (found == crawl->robots.end()) {
      crawl->robots.emplace(key, nullptr);
    } else {
      const auto asked = std::find(crawl->wanted.begin(), crawl->wanted.end(), key);
      if (asked == crawl->wanted.end()) {
        // The entry itself, not the iterator: another origin added meanwhile may rehash the map.
        RobotsStruct* const& rules = found->second;
        crawl->robotsRead.wait(hold, [&] { return rules != nullptr; });
        return rules;
      }
      crawl->wanted.erase(asked);
    }
  }
  return readRobots(crawl, key);
}

// The rules of `origin` for the writer, which never reads them itself: 1 with *rules, or 0 when
// they are still to come (asked of the workers the first time).
int knownRobots(BatchCrawlStruct* crawl, std::string_view origin, const RobotsStruct** rules) {
  if (crawl->lastRules != nullptr && origin == crawl->lastOrigin) {
    *rules = crawl->lastRules;
    return 1;
  }
  std::lock_guard<std::mutex> hold(crawl->robotsLock);
  const std::string key(origin);
  const auto found = crawl->robots.find(key);
  if (found == crawl->robots.end()) {
    crawl->robots.emplace(key, nullptr);
    crawl->wanted.push_back(key);
    return 0;
  }
  if (found->second == nullptr) return 0;
  crawl->lastOrigin = key;
  crawl->lastRules = found->second;
  *rules = found->second;
  return 1;
}

// Whether `rules` (of the origin `url` starts with) let the crawl fetch `url`, and the delay its
// site asks for.
bool rulesAllow(const RobotsStruct* rules, std::string_view url, int* delayMs) {
  const std::string_view origin = originOf(url);
  double seconds = 0;
  if (Robots_GetCrawlDelay(rules, &seconds) == 1 && seconds * 1000 > *delayMs) {
    *delayMs = static_cast<int>(seconds * 1000);
  }
  const std::string target(url.substr(origin.size()));
  return Robots_IsAllowed(rules, target.c_str()) == 1;
}

// The last checks of an address that is in scope and deep enough: new, within -max-pages,
// allowed by robots.txt. Staged when it passes. False, with nothing done, when robots.txt has
// the last word and its site's rules are still to come.
bool admit(BatchCrawlStruct* crawl, std::string_view url, int seed, int depth) {
  const int length = static_cast<int>(url.size());
  const bool full = crawl->options->maxPages > 0 && crawl->admitted >= crawl->options->maxPages;
  const RobotsStruct* rules = nullptr;
  if (crawl->options->robots == 1 && !full &&
      CrawlSeen_Contains(crawl->seen, url.data(), length) != 1 &&
      knownRobots(crawl, originOf(url), &rules) != 1) {
    return false;
  }
  int added = 0;
  if (CrawlSeen_Add(crawl->seen, url.data(), length, &added) != 1) {
    ++crawl->counts.outOfScope;  // too long to keep (or the set is full): never followed
    return true;
  }
  if (added != 1) {
    ++crawl->counts.duplicates;
    return true;
  }
  if (full) {
    ++crawl->counts.overLimit;
    return true;
  }
  BatchCrawlEntry entry{seed, depth, crawl->options->delayMs};
  if (rules != nullptr && !rulesAllow(rules, url, &entry.delayMs)) {
    ++crawl->counts.robots;
    return true;
  }
  ++crawl->admitted;
  crawl->staged.push_back(Queued{std::string(url), entry});
  return true;
}

// Weighs the links of the backlog's first page from where it stopped: false when it stops again
// for a site's robots.txt, true when the page is done (and taken off the backlog).
bool weighFirst(BatchCrawlStruct* crawl) {
  Weighing& page = crawl->backlog.front();
  int added = 0;
  if (!page.begun) {
    page.begun = true;
    // A redirect's final address is fetched now: it is not queued again.
    if (!page.final.empty()) {
      CrawlSeen_Add(crawl->seen, page.final.data(), static_cast<int>(page.final.size()), &added);
    }
    if (page.redirect == BatchRedirect::kRobots) ++crawl->counts.robots;
    if (page.redirect == BatchRedirect::kDuplicate) ++crawl->counts.duplicates;
    if (page.read && !page.html) ++crawl->counts.notHtml;
  }
  if (page.read && page.html) {
    const CrawlScopeStruct* scope = crawl->scopes[static_cast<std::size_t>(page.entry.seed)];
    const int depth = page.entry.depth + 1;
    char url[kUrlSize];
    while (page.at < page.links.size()) {
      const std::size_t end = page.links.find('\n', page.at);
      const std::string_view link(page.links.data() + page.at, end - page.at);
      // The link ends at its line end in `links`: a terminated copy for the scope check.
      std::memcpy(url, link.data(), link.size());
      url[link.size()] = '\0';
      if (CrawlScope_Contains(scope, url) != 1) {
        ++crawl->counts.outOfScope;
      } else if (depth > crawl->options->depth) {
        ++crawl->counts.tooDeep;
      } else if (!admit(crawl, link, page.entry.seed, depth)) {
        return false;
      }
      page.at = end + 1;
    }
  }
  page.links.clear();
  crawl->spare.push_back(std::move(page.links));
  crawl->backlog.pop_front();
  return true;
}

// 1 when a <meta> of the page gives us nofollow.
bool metaSaysNofollow(HtmlStruct* document) {
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    if (!Html_IsMemberName(document, member, "meta")) continue;
    const char* name = nullptr;
    int nameLength = 0;
    const char* content = nullptr;
    int contentLength = 0;
    if (!Html_FindMemberAttribute(document, member, "name", &name, &nameLength) ||
        !Html_FindMemberAttribute(document, member, "content", &content, &contentLength)) {
      continue;
    }
    for (const char* meta : kRobotsMetaNames) {
      if (Ascii_EqualNoCase(std::string_view(name, static_cast<std::size_t>(nameLength)),
                            std::string_view(meta)) &&
          Robots_SaysNofollow(
              std::string(content, static_cast<std::size_t>(contentLength)).c_str()) == 1) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

void BatchCrawl_Create(BatchCrawlStruct** crawl, const OptionsStruct* options) {
  VEK_CHECK_POINTER(crawl);
  VEK_CHECK_OBJECT(options, kOptionsTag);
  auto* made = new BatchCrawlStruct{};
  made->tag = kCrawlTag;
  made->options = options;
  CrawlSeen_Create(&made->seen);
  Url_Create(&made->url);
  *crawl = made;
}

void BatchCrawl_Delete(BatchCrawlStruct** crawl) {
  VEK_CHECK_POINTER(crawl);
  BatchCrawlStruct* c = *crawl;
  if (c == nullptr) return;
  VEK_CHECK_OBJECT(c, kCrawlTag);
  for (CrawlScopeStruct*& scope : c->scopes) CrawlScope_Delete(&scope);
  for (auto& [origin, rules] : c->robots) Robots_Delete(&rules);
  CrawlSeen_Delete(&c->seen);
  Url_Delete(&c->url);
  delete c;
  *crawl = nullptr;
}

int BatchCrawl_AddSeed(BatchCrawlStruct* crawl, const char* address, char* error) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  VEK_CHECK_POINTER(address);
  VEK_CHECK_POINTER(error);
  error[0] = '\0';
  char url[kUrlSize];
  CrawlScopeStruct* scope = nullptr;
  if (Crawl_NormalizeUrl(address, String_Length(address), nullptr, url, kUrlSize) != 1 ||
      CrawlScope_Create(&scope, crawl->options->scope, url) != 1) {
    String_Copy(error, "Error: Not an http or https address to crawl\n");
    return 0;
  }
  const int seed = static_cast<int>(crawl->scopes.size());
  crawl->scopes.push_back(scope);
  // Weighed like a link of a page before it: the site's robots.txt is read by a worker.
  Weighing& page = crawl->backlog.emplace_back();
  page.entry = BatchCrawlEntry{seed, -1, 0};
  page.redirect = BatchRedirect::kFollowed;
  page.read = true;
  page.html = true;
  page.links = std::string(url) + "\n";
  return 1;
}

int BatchCrawl_HasQueued(const BatchCrawlStruct* crawl) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  return crawl->queue.empty() ? 0 : 1;
}

int BatchCrawl_Next(BatchCrawlStruct* crawl, BatchSource* source, BatchCrawlEntry* entry) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  VEK_CHECK_POINTER(source);
  VEK_CHECK_POINTER(entry);
  *entry = BatchCrawlEntry{};
  if (crawl->queue.empty()) return 0;
  const Queued& next = crawl->queue.front();
  BatchSource_SetUrl(source, crawl->url, next.url.c_str(), static_cast<int>(next.url.size()));
  *entry = next.entry;
  crawl->queue.pop_front();
  return 1;
}

void BatchCrawl_CollectLinks(const BatchCrawlStruct* crawl, HtmlStruct* document,
                             const OptionsStruct* options, const PageFetchInfo* info,
                             const BatchCrawlEntry* entry, std::string* links) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(info);
  VEK_CHECK_POINTER(entry);
  VEK_CHECK_POINTER(links);
  links->clear();
  char url[kUrlSize];
  // A redirect out of the seed's scope was followed for its status alone.
  if (info->html != 1 ||
      Crawl_NormalizeUrl(info->final, String_Length(info->final), nullptr, url, kUrlSize) != 1 ||
      CrawlScope_Contains(crawl->scopes[static_cast<std::size_t>(entry->seed)], url) != 1 ||
      Robots_SaysNofollow(info->robotsTag) == 1 || metaSaysNofollow(document)) {
    return;
  }
  // The base is the final address, or the page's first <base href> (-base goes not with -crawl).
  PageAbsolute absolute;
  PageAbsolute_Prepare(&absolute, document, options, info->final, nullptr);
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    char* name = nullptr;
    if (Html_GetMemberName(document, member, &name) != 1) continue;
    const char* attribute = Crawl_IsFollowedLink(name, "href") == 1  ? "href"
                            : Crawl_IsFollowedLink(name, "src") == 1 ? "src"
                                                                     : nullptr;
    const char* value = nullptr;
    int length = 0;
    if (attribute == nullptr ||
        !Html_FindMemberAttribute(document, member, attribute, &value, &length)) {
      continue;
    }
    const char* resolved = PageAbsolute_Resolve(&absolute, value, length);
    if (resolved != absolute.href ||
        Crawl_NormalizeUrl(resolved, String_Length(resolved), nullptr, url, kUrlSize) != 1) {
      continue;
    }
    links->append(url);
    links->push_back('\n');
  }
}

BatchRedirect BatchCrawl_JudgeRedirect(BatchCrawlStruct* crawl, const char* url) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  VEK_CHECK_POINTER(url);
  char form[kUrlSize];
  if (Crawl_NormalizeUrl(url, String_Length(url), nullptr, form, kUrlSize) != 1) {
    return BatchRedirect::kFollowed;  // the transfer's own checks refuse it
  }
  int delayMs = 0;
  return rulesAllow(robotsOf(crawl, originOf(form)), form, &delayMs)
             ? BatchRedirect::kFollowed
             : BatchRedirect::kRobots;
}

int BatchCrawl_ClaimRedirect(BatchCrawlStruct* crawl, const char* url) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  VEK_CHECK_POINTER(url);
  char form[kUrlSize];
  int added = 1;
  if (Crawl_NormalizeUrl(url, String_Length(url), nullptr, form, kUrlSize) == 1 &&
      CrawlSeen_Add(crawl->seen, form, String_Length(form), &added) != 1) {
    added = 1;
  }
  return added;
}

void BatchCrawl_Weigh(BatchCrawlStruct* crawl, const PageFetchInfo* info, bool fetched,
                      BatchRedirect redirect, const BatchCrawlEntry* entry, std::string* links) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  VEK_CHECK_POINTER(info);
  VEK_CHECK_POINTER(entry);
  VEK_CHECK_POINTER(links);
  Weighing& page = crawl->backlog.emplace_back();
  page.entry = *entry;
  page.redirect = redirect;
  page.read = fetched && redirect == BatchRedirect::kFollowed;
  page.html = info->html == 1;
  char url[kUrlSize];
  if (info->final[0] != '\0' &&
      Crawl_NormalizeUrl(info->final, String_Length(info->final), nullptr, url, kUrlSize) == 1) {
    page.final = url;
  }
  // The caller keeps a spent buffer in place of the links, for its next page.
  if (!crawl->spare.empty()) {
    page.links = std::move(crawl->spare.back());
    crawl->spare.pop_back();
  }
  page.links.swap(*links);
  links->clear();
}

int BatchCrawl_Advance(BatchCrawlStruct* crawl) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  while (!crawl->backlog.empty()) {
    if (!weighFirst(crawl)) return 0;
  }
  return 1;
}

int BatchCrawl_TakeWantedRobots(BatchCrawlStruct* crawl, std::string* origin) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  VEK_CHECK_POINTER(origin);
  std::lock_guard<std::mutex> hold(crawl->robotsLock);
  if (crawl->wanted.empty()) return 0;
  origin->swap(crawl->wanted.front());
  crawl->wanted.pop_front();
  return 1;
}

void BatchCrawl_ReadRobots(BatchCrawlStruct* crawl, const std::string& origin) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  readRobots(crawl, origin);
}

void BatchCrawl_Publish(BatchCrawlStruct* crawl) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  for (Queued& next : crawl->staged) crawl->queue.push_back(std::move(next));
  crawl->staged.clear();
}

CheckVerdict BatchCrawl_Judge(const BatchCrawlStruct* crawl, const char* url, bool scoped) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  VEK_CHECK_POINTER(url);
  char form[kUrlSize];
  if (Crawl_NormalizeUrl(url, String_Length(url), nullptr, form, kUrlSize) != 1) {
    return scoped ? CheckVerdict::kOutOfScope : CheckVerdict::kCheck;
  }
  if (scoped) {
    bool inside = false;
    for (const CrawlScopeStruct* scope : crawl->scopes) {
      inside = inside || CrawlScope_Contains(scope, form) == 1;
    }
    if (!inside) return CheckVerdict::kOutOfScope;
  }
  const std::string_view origin = originOf(form);
  const auto rules = crawl->robots.find(std::string(origin));
  if (rules == crawl->robots.end() || rules->second == nullptr) return CheckVerdict::kCheck;
  const std::string target(std::string_view(form).substr(origin.size()));
  return Robots_IsAllowed(rules->second, target.c_str()) == 1 ? CheckVerdict::kCheck
                                                              : CheckVerdict::kKeptOut;
}

BatchCrawlCounts BatchCrawl_GetCounts(const BatchCrawlStruct* crawl) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  return crawl->counts;
}
