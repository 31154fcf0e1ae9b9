// batch: the crawl's frontier: seeds and their scopes, the addresses seen, robots.txt per site,
// and the queue the list run reads its next page from.
#include "batch/batch_crawl.h"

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
  std::mutex robotsLock;               // the map; the rules themselves never change
  std::condition_variable robotsRead;  // an origin's rules came
  std::deque<Queued> queue;                               // under the run's lock
  std::vector<Queued> staged;                             // the writer's, until published
  UrlStruct* url;      // reads a queued address's host for the host table
  long long admitted;  // addresses queued so far, for -max-pages
  BatchCrawlCounts counts;
};

namespace {

// The robots.txt rules of `origin`, read the first time it comes up: at most
// kRobotsMaximumBytes, kRobotsRedirects hops; the answer's status picks the rules.
const RobotsStruct* robotsOf(BatchCrawlStruct* crawl, std::string_view origin) {
  std::string key(origin);
  {
    std::unique_lock<std::mutex> hold(crawl->robotsLock);
    const auto found = crawl->robots.find(key);
    if (found != crawl->robots.end()) {
      crawl->robotsRead.wait(hold, [&] { return found->second != nullptr; });
      return found->second;
    }
    crawl->robots.emplace(key, nullptr);  // this thread reads it
  }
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

// Whether robots.txt lets the crawl fetch `url`, and the delay its site asks for.
bool robotsAllow(BatchCrawlStruct* crawl, std::string_view url, int* delayMs) {
  *delayMs = crawl->options->delayMs;
  if (crawl->options->robots != 1) return true;
  const std::string_view origin = originOf(url);
  const RobotsStruct* rules = robotsOf(crawl, origin);
  double seconds = 0;
  if (Robots_GetCrawlDelay(rules, &seconds) == 1 && seconds * 1000 > *delayMs) {
    *delayMs = static_cast<int>(seconds * 1000);
  }
  const std::string target(url.substr(origin.size()));
  return Robots_IsAllowed(rules, target.c_str()) == 1;
}

// The last checks of an address that is in scope and deep enough: new, within -max-pages,
// allowed by robots.txt. Staged when it passes.
void admit(BatchCrawlStruct* crawl, std::string_view url, int seed, int depth) {
  int added = 0;
  if (CrawlSeen_Add(crawl->seen, url.data(), static_cast<int>(url.size()), &added) != 1) {
    ++crawl->counts.outOfScope;  // too long to keep (or the set is full): never followed
    return;
  }
  if (added != 1) {
    ++crawl->counts.duplicates;
    return;
  }
  if (crawl->options->maxPages > 0 && crawl->admitted >= crawl->options->maxPages) {
    ++crawl->counts.overLimit;
    return;
  }
  BatchCrawlEntry entry{seed, depth, 0};
  if (!robotsAllow(crawl, url, &entry.delayMs)) {
    ++crawl->counts.robots;
    return;
  }
  ++crawl->admitted;
  crawl->staged.push_back(Queued{std::string(url), entry});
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
  admit(crawl, url, seed, 0);
  BatchCrawl_Publish(crawl);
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
  return robotsAllow(crawl, form, &delayMs) ? BatchRedirect::kFollowed : BatchRedirect::kRobots;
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
                      BatchRedirect redirect, const BatchCrawlEntry* entry,
                      const std::string& links) {
  VEK_CHECK_OBJECT(crawl, kCrawlTag);
  VEK_CHECK_POINTER(info);
  VEK_CHECK_POINTER(entry);
  char url[kUrlSize];
  int added = 0;
  // A redirect's final address is fetched now: it is not queued again.
  if (info->final[0] != '\0' &&
      Crawl_NormalizeUrl(info->final, String_Length(info->final), nullptr, url, kUrlSize) == 1) {
    CrawlSeen_Add(crawl->seen, url, String_Length(url), &added);
  }
  if (redirect == BatchRedirect::kRobots) ++crawl->counts.robots;
  if (redirect == BatchRedirect::kDuplicate) ++crawl->counts.duplicates;
  if (!fetched || redirect != BatchRedirect::kFollowed) return;
  if (info->html != 1) {
    ++crawl->counts.notHtml;
    return;
  }
  const CrawlScopeStruct* scope = crawl->scopes[static_cast<std::size_t>(entry->seed)];
  const int depth = entry->depth + 1;
  std::size_t at = 0;
  while (at < links.size()) {
    const std::size_t end = links.find('\n', at);
    const std::string_view link(links.data() + at, end - at);
    at = end + 1;
    // The link ends at its line end in `links`: a terminated copy for the scope check.
    std::memcpy(url, link.data(), link.size());
    url[link.size()] = '\0';
    if (CrawlScope_Contains(scope, url) != 1) {
      ++crawl->counts.outOfScope;
    } else if (depth > crawl->options->depth) {
      ++crawl->counts.tooDeep;
    } else {
      admit(crawl, link, entry->seed, depth);
    }
  }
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
