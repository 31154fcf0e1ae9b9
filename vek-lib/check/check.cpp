// check: the pages' link sets gathered, each distinct address checked once by workers that
// share -per-host, and the broken links written per page, with the summary and the report.
#include "check/check.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "check/check_probe.h"
#include "crawl/crawl.h"
#include "file/file.h"
#include "html/html.h"
#include "options/options.h"
#include "page/page.h"
#include "platform/platform_core.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {

constexpr const char* kModule = "check";
constexpr char kCheckTag[] = "CheckStruct (check)";

constexpr int kArenaBlock = 64 * 1024;  // bytes of one block of the address store
constexpr int kScratchSize = 1024;      // bytes of a JSON piece formatted at once
constexpr int kLineSize = 512;          // bytes of the summary line

constexpr const char* kReasonTexts[] = {
    "",                      // kNone
    "HTTP",                  // kStatus: followed by the status summary
    "Connection refused",    // kRefused
    "Connection reset",      // kReset
    "DNS lookup failed",     // kLookup
    "Timed out",             // kTimedOut
    "Too many redirects",    // kRedirects
    "TLS handshake failed",  // kTls
    "missing fragment",      // kFragment
    "Invalid URL",           // kInvalid
    "File not readable",     // kFile
    "Transfer failed",       // kTransfer
};
static_assert(std::size(kReasonTexts) == static_cast<std::size_t>(CheckReason::kEnd));

// What a distinct address is to the checker.
enum class TargetKind : unsigned char { kHttp, kFile, kSkipped, kExcluded, kInvalid, kKeptOut };

// One distinct address (fragment left out): its bytes live in the store, its result here.
struct Target {
  const char* url;
  int length;
  int host;  // its entry in the host table (http and file addresses), else -1
  int status;
  int words;  // a broken address's own words ("404 Not Found"): their entry in the word list;
              // -1: none
  CheckReason reason;
  TargetKind kind;
  bool judged;  // by a crawl's fetch: not requested again
};

// What a crawl's fetch of an address found.
struct Fetched {
  int status;
  CheckReason reason;
  std::string words;  // a broken address's own words; empty: none
};

// One link of a page: its address and its fragment (in the page's fragment text).
struct Link {
  int target;
  int fragment;  // offset in Page::fragments; -1: the link has no '#'
  int fragmentLength;
};

struct Page {
  std::string name;
  std::string address;  // its own address, the target its links' fragments point into
  std::vector<Link> links;
  std::string fragments;
  std::unordered_set<std::string> ids;
};

// Addresses waiting for one host, and its connections in use.
struct Host {
  std::vector<int> pending;  // targets, in the order they were added
  std::size_t next;          // the first not yet taken
  int active;
  bool ready;  // in the ready list
};

// Stable bytes for the addresses: blocks that never move, so views into them stay good.
class Store {
 public:
  std::string_view keep(std::string_view text) {
    if (text.size() > kArenaBlock / 4) {
      blocks_.emplace_back(new char[text.size()]);
      std::memcpy(blocks_.back().get(), text.data(), text.size());
      return {blocks_.back().get(), text.size()};
    }
    if (blocks_.empty() || used_ + text.size() > kArenaBlock) {
      current_ = new char[kArenaBlock];
      blocks_.emplace_back(current_);
      used_ = 0;
    }
    char* at = current_ + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* current_ = nullptr;
  std::size_t used_ = 0;
};

// -include and -exclude compiled.
struct Pattern {
  pcre2_code* code;
  bool include;
};

bool startsWith(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Ascii_ToLower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// "scheme://authority" of an http address, without user information: its host's key.
std::string_view hostKey(std::string_view url) {
  const std::size_t start = url.find("://");
  if (start == std::string_view::npos) return url;
  std::size_t end = url.find_first_of("/?#", start + 3);
  if (end == std::string_view::npos) end = url.size();
  return url.substr(0, end);
}

// A Markdown table cell: pipes escaped, line breaks none (addresses hold none).
std::string cell(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '|' || c == '\\' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

struct CheckStruct {
  const char* tag;
  const OptionsStruct* options;
  CheckAccept accept;
  std::vector<Pattern> patterns;
  pcre2_match_data* match;  // for the patterns, under the lock
  int jobs;
  int perHost;
  bool json;
  bool silent;
  double started;

  std::mutex lock;  // everything below while pages are added and while the workers run
  std::condition_variable wake;
  Store store;
  std::vector<Target> targets;
  std::unordered_map<std::string_view, int> byUrl;
  std::map<long long, Page> pages;  // by sequence: the output's order
  std::vector<Host> hosts;
  std::unordered_map<std::string_view, int> byHost;
  std::vector<int> ready;  // hosts with an address waiting and a connection free
  // The words of the failures, each kept once however many addresses failed with them.
  std::vector<std::string> words;
  std::unordered_map<std::string, int> wordIndex;
  long long left = 0;  // addresses not yet checked
  long long retried = 0;
  std::unordered_map<std::string, Fetched> fetched;  // a crawl's pages, by the crawl's form
  bool screened = false;                             // Check_Screen ran: a crawl's summary
  WebGetPoolStruct* pool = nullptr;

  // The target of `url` (no fragment), added on first sight. Under the lock.
  int targetOf(std::string_view url, bool valid) {
    const auto found = byUrl.find(url);
    if (found != byUrl.end()) return found->second;
    const std::string_view kept = store.keep(url);
    Target target{};
    target.url = kept.data();
    target.length = static_cast<int>(kept.size());
    target.host = -1;
    target.words = -1;
    target.reason = CheckReason::kNone;
    target.kind = TargetKind::kSkipped;
    if (!valid) {
      target.kind = TargetKind::kInvalid;
      target.reason = CheckReason::kInvalid;
    } else if (startsWith(url, "http://") || startsWith(url, "https://")) {
      target.kind = TargetKind::kHttp;
    } else if (startsWith(url, "file:")) {
      target.kind = TargetKind::kFile;
    }
    if ((target.kind == TargetKind::kHttp || target.kind == TargetKind::kFile) && excluded(url)) {
      target.kind = TargetKind::kExcluded;
    }
    const int index = static_cast<int>(targets.size());
    if (target.kind == TargetKind::kHttp || target.kind == TargetKind::kFile) {
      // Local files share one entry, as many at once as there are workers.
      const std::string_view key =
          target.kind == TargetKind::kFile ? std::string_view("file:") : hostKey(kept);
      auto host = byHost.find(key);
      if (host == byHost.end()) {
        host = byHost.emplace(store.keep(key), static_cast<int>(hosts.size())).first;
        hosts.push_back(Host{{}, 0, 0, false});
      }
      target.host = host->second;
    }
    targets.push_back(target);
    byUrl.emplace(kept, index);
    return index;
  }

  // The entry of a failure's `text` in the word list; -1 for none. Under the lock.
  int wordsIndex(const std::string& text) {
    if (text.empty()) return -1;
    const auto entry = wordIndex.emplace(text, static_cast<int>(words.size()));
    if (entry.second) words.push_back(text);
    return entry.first->second;
  }

  // Without -include every address is in; -exclude then takes out what it matches.
  bool excluded(std::string_view url) {
    bool anyInclude = false;
    bool included = false;
    for (const Pattern& p : patterns) {
      const bool hit = pcre2_match(p.code, reinterpret_cast<PCRE2_SPTR>(url.data()), url.size(), 0,
                                   0, match, nullptr) >= 0;
      if (p.include) {
        anyInclude = true;
        included = included || hit;
      } else if (hit) {
        return true;
      }
    }
    return anyInclude && !included;
  }
};

namespace {

// A host's connection limit: the files' entry takes as many as there are workers.
int hostLimit(const CheckStruct* c, bool file) {
  return file ? c->jobs : c->perHost;
}

// The next address for a worker, or -1 when none is left. Under the lock.
int take(CheckStruct* c) {
  while (!c->ready.empty()) {
    const int h = c->ready.back();
    Host& host = c->hosts[h];
    if (host.next >= host.pending.size()) {
      c->ready.pop_back();
      host.ready = false;
      continue;
    }
    const int index = host.pending[host.next++];
    ++host.active;
    const bool file = c->targets[index].kind == TargetKind::kFile;
    if (host.next >= host.pending.size() || host.active >= hostLimit(c, file)) {
      c->ready.pop_back();
      host.ready = false;
    }
    return index;
  }
  return -1;
}

void work(CheckStruct* c) {
  std::unique_lock<std::mutex> hold(c->lock);
  for (;;) {
    const int index = take(c);
    if (index < 0) {
      if (c->left == 0) return;
      c->wake.wait(hold);
      continue;
    }
    Target target = c->targets[index];
    hold.unlock();
    const std::string url(target.url, static_cast<std::size_t>(target.length));
    const CheckOutcome outcome =
        target.kind == TargetKind::kFile
            ? CheckProbe_File(url.c_str())
            : CheckProbe_Http(c->options, &c->accept, c->pool, url.c_str());
    hold.lock();
    Target& kept = c->targets[index];
    kept.status = outcome.status;
    kept.reason = outcome.reason;
    c->retried += outcome.retries;
    if (outcome.reason != CheckReason::kNone) kept.words = c->wordsIndex(outcome.text);
    Host& host = c->hosts[target.host];
    --host.active;
    if (!host.ready && host.next < host.pending.size()) {
      host.ready = true;
      c->ready.push_back(target.host);
    }
    --c->left;
    c->wake.notify_all();
  }
}

int workerEntry(void* check) {
  work(static_cast<CheckStruct*>(check));
  return 0;
}

// Where one run's output goes: lines to standard output, in large writes.
class Lines {
 public:
  Lines() { PageOutput_Create(&out_, 1); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  ~Lines() { PageOutput_Delete(&out_); }
  void write(std::string_view text) {
    PageOutput_Write(out_, text.data(), static_cast<int>(text.size()));
  }
  void json(std::string_view text) {
    PageJson_WriteString(text.data(), static_cast<int>(text.size()), scratch_, kScratchSize, out_,
                         [](void* out, const char* bytes, int length) {
                           PageOutput_Write(static_cast<PageOutputStruct*>(out), bytes, length);
                         });
  }
  bool flush() { return PageOutput_Flush(out_) == 1; }

 private:
  PageOutputStruct* out_ = nullptr;
  char scratch_[kScratchSize];
};

// One broken link as the run reports it.
struct Broken {
  std::string url;
  CheckReason reason;
  int status;
  std::string words;  // the REASON column
};

// The REASON column of a broken link.
std::string wordsOf(const CheckStruct* c, const Target& t, CheckReason reason) {
  const std::string* own = t.words >= 0 ? &c->words[static_cast<std::size_t>(t.words)] : nullptr;
  switch (reason) {
    case CheckReason::kStatus:
      return "HTTP " + (own != nullptr ? *own : std::to_string(t.status));
    case CheckReason::kTransfer:
    case CheckReason::kFile:
      if (own != nullptr) return *own;
      break;
    default:
      break;
  }
  return kReasonTexts[static_cast<int>(reason)];
}

bool writeReport(const char* path,
                 const std::vector<std::pair<const Page*, std::vector<Broken>>>& broken,
                 const std::string& totals) {
  std::string text = "# Broken links\n\n" + totals;
  if (broken.empty()) text += "No broken links.\n";
  for (const auto& [page, links] : broken) {
    text += "\n## " + cell(page->name) + "\n\n| URL | Reason |\n| --- | --- |\n";
    for (const Broken& b : links) text += "| " + cell(b.url) + " | " + cell(b.words) + " |\n";
  }
  char16_t wide[kFilePathSize + 1];
  String_Utf8ToWide(wide, path, kFilePathSize + 1);
  FileStruct* file = nullptr;
  File_Create(&file);
  bool written = File_Open(file, wide, kFileOpenWriteNew) == 1;
  for (std::size_t at = 0; written && at < text.size();) {
    int count = 0;
    const int piece = static_cast<int>(std::min<std::size_t>(text.size() - at, 1 << 20));
    written = File_Write(file, text.data() + at, piece, &count) == 1 && count > 0;
    at += static_cast<std::size_t>(count);
  }
  if (written) written = File_Close(file) == 1;
  const int error = written ? 0 : Platform_GetLastError();
  File_Delete(&file);
  if (!written) {
    char reason[128];
    if (error == 0 || Platform_GetErrorText(error, reason, sizeof reason) != 1) {
      String_Copy(reason, "Write failed");
    }
    // Said even with -silent, as every error line is.
    char line[kLineSize + kFilePathSize];
    const int length = String_Format(line, static_cast<int>(sizeof line),
                                     "Error: Cannot write the report [%s] [%s]\n", reason, path);
    Debug_Flush();
    if (length > 0) Debug_WriteStderr(line, length);
  }
  return written;
}

// Check_AddPage, with `valid` (null: all) saying which links the URL parser took.
void addPage(CheckStruct* c, long long sequence, const char* name, const char* address,
             const char* const* links, const bool* valid, int count, const char* const* ids,
             int idCount) {
  std::lock_guard<std::mutex> hold(c->lock);
  Page& page = c->pages[sequence];
  if (page.name.empty()) page.name = name;
  if (page.address.empty() && address != nullptr) page.address = address;
  page.links.reserve(page.links.size() + static_cast<std::size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    const std::string_view link(links[i]);
    const bool good = valid == nullptr || valid[i];
    // A link the parser refused is kept whole: it has no fragment to speak of.
    const std::size_t hash = good ? link.find('#') : std::string_view::npos;
    Link entry{0, -1, 0};
    if (hash != std::string_view::npos) {
      entry.fragment = static_cast<int>(page.fragments.size());
      entry.fragmentLength = static_cast<int>(link.size() - hash - 1);
      page.fragments.append(link.substr(hash + 1));
    }
    entry.target = c->targetOf(link.substr(0, hash), good);
    page.links.push_back(entry);
  }
  for (int i = 0; i < idCount; ++i) page.ids.emplace(ids[i]);
}

}  // namespace

const char* Check_ReasonText(CheckReason reason) {
  const int index = static_cast<int>(reason);
  return index >= 0 && index < static_cast<int>(CheckReason::kEnd) ? kReasonTexts[index] : "";
}

int Check_Create(CheckStruct** check, const OptionsStruct* options, char* error) {
  VEK_CHECK_POINTER(check);
  VEK_CHECK_OBJECT(options, kOptionsTag);
  VEK_CHECK_POINTER(error);
  *check = nullptr;
  error[0] = '\0';
  auto owned = std::make_unique<CheckStruct>();
  CheckStruct* c = owned.get();
  c->tag = kCheckTag;
  c->options = options;
  c->accept.count = 0;
  if (options->accept[0] != '\0' && CheckAccept_Parse(&c->accept, options->accept) != 1) {
    String_Format(error, kCheckErrorSize, "Error: Invalid accept list [%s]\n", options->accept);
    return 0;
  }
  c->match = nullptr;
  const char* cursor = nullptr;
  const char* pattern = nullptr;
  int include = 0;
  bool good = true;
  while (good && Options_NextPattern(options, &cursor, &pattern, &include) == 1) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern),
                                         PCRE2_ZERO_TERMINATED, PCRE2_UTF, &code, &offset, nullptr);
    if (compiled == nullptr) {
      PCRE2_UCHAR text[256];
      pcre2_get_error_message(code, text, sizeof text);
      String_Format(error, kCheckErrorSize, "Error: Invalid %s expression [%s] (%s at %d)\n",
                    include == 1 ? "include" : "exclude", pattern,
                    reinterpret_cast<const char*>(text), static_cast<int>(offset));
      good = false;
      break;
    }
    c->patterns.push_back(Pattern{compiled, include == 1});
  }
  if (!c->patterns.empty()) c->match = pcre2_match_data_create(1, nullptr);
  c->jobs = options->jobs > 0 ? options->jobs : kOptionsDefaultJobs;
  c->perHost = options->perHost;
  c->json = Options_Has(options, OptionId::kJson) == 1;
  c->silent = Options_Has(options, OptionId::kSilent) == 1;
  c->started = Time_NowSeconds();
  *check = owned.release();
  if (!good) {
    Check_Delete(check);
    return 0;
  }
  return 1;
}

void Check_Delete(CheckStruct** check) {
  VEK_CHECK_POINTER(check);
  CheckStruct* c = *check;
  if (c == nullptr) return;
  VEK_CHECK_OBJECT(c, kCheckTag);
  for (Pattern& p : c->patterns) pcre2_code_free(p.code);
  if (c->match != nullptr) pcre2_match_data_free(c->match);
  if (c->pool != nullptr) WebGetPool_Delete(&c->pool);
  delete c;
  *check = nullptr;
}

void Check_AddPage(CheckStruct* check, long long sequence, const char* name, const char* address,
                   const char* const* links, int count, const char* const* ids, int idCount) {
  VEK_CHECK_OBJECT(check, kCheckTag);
  VEK_CHECK_POINTER(name);
  addPage(check, sequence, name, address, links, nullptr, count, ids, idCount);
}

void Check_VisitPage(void* check, const PageVisit* visit) {
  auto* c = static_cast<CheckStruct*>(check);
  VEK_CHECK_OBJECT(c, kCheckTag);
  VEK_CHECK_POINTER(visit);
  struct Found {
    std::vector<std::string> links;
    std::vector<bool> valid;
  } found;
  PageSteps_ForEachAddress(visit->document, visit->absolute, &found,
                           [](void* context, const char* url, int resolved) {
                             auto* f = static_cast<Found*>(context);
                             f->links.emplace_back(url);
                             f->valid.push_back(resolved == 1);
                           });
  // Ids, and the names of anchors, are what a fragment may point at.
  std::vector<std::string> ids;
  char value[kUrlLengthMaximum + 1];
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(visit->document, &member); more;
       more = Html_GetNextMember(visit->document, member, &member)) {
    if (Html_GetMemberAttribute(visit->document, member, "id", value, kUrlLengthMaximum) == 1 &&
        value[0] != '\0') {
      ids.emplace_back(value);
    }
    if (Html_IsMemberName(visit->document, member, "a") &&
        Html_GetMemberAttribute(visit->document, member, "name", value, kUrlLengthMaximum) == 1 &&
        value[0] != '\0') {
      ids.emplace_back(value);
    }
  }
  std::vector<const char*> links;
  links.reserve(found.links.size());
  for (const std::string& link : found.links) links.push_back(link.c_str());
  std::unique_ptr<bool[]> valid(new bool[found.valid.size() + 1]);
  for (std::size_t i = 0; i < found.valid.size(); ++i) valid[i] = found.valid[i];
  std::vector<const char*> idTexts;
  idTexts.reserve(ids.size());
  for (const std::string& id : ids) idTexts.push_back(id.c_str());
  // The page's own address is where its fragments are looked for.
  addPage(c, visit->sequence, visit->name, visit->absolute->address, links.data(), valid.get(),
          static_cast<int>(links.size()), idTexts.data(), static_cast<int>(idTexts.size()));
}

void Check_AddFetched(CheckStruct* check, const char* url, const PageFetchInfo* info) {
  VEK_CHECK_OBJECT(check, kCheckTag);
  VEK_CHECK_POINTER(url);
  VEK_CHECK_POINTER(info);
  Fetched f{info->status, CheckReason::kNone, {}};
  // With -fail an error status ends the transfer: the status still says what the link is worth.
  const bool failed =
      info->error[0] != '\0' && !(info->webError == kWebGetErrorStatus && info->status > 0);
  if (failed) {
    f.reason = CheckProbe_Failure(info->webError, info->socketError);
    f.words = info->error;
  } else if (CheckAccept_Allows(&check->accept, info->status) != 1) {
    f.reason = CheckReason::kStatus;
    f.words = info->summary;
  }
  std::lock_guard<std::mutex> hold(check->lock);
  check->fetched.emplace(url, std::move(f));
}

void Check_Screen(CheckStruct* check, CheckGate gate, void* context) {
  VEK_CHECK_OBJECT(check, kCheckTag);
  VEK_CHECK_POINTER(gate);
  std::lock_guard<std::mutex> hold(check->lock);
  check->screened = true;
  char form[kUrlLengthMaximum + 1];
  for (Target& t : check->targets) {
    if (t.kind != TargetKind::kHttp || t.judged) continue;
    if (Crawl_NormalizeUrl(t.url, t.length, nullptr, form, sizeof form) == 1) {
      const auto found = check->fetched.find(form);
      if (found != check->fetched.end()) {
        t.judged = true;
        t.status = found->second.status;
        t.reason = found->second.reason;
        t.words = t.reason != CheckReason::kNone ? check->wordsIndex(found->second.words) : -1;
        continue;
      }
    }
    const std::string url(t.url, static_cast<std::size_t>(t.length));
    switch (gate(context, url.c_str())) {
      case CheckVerdict::kCheck:
        break;
      case CheckVerdict::kKeptOut:
        t.kind = TargetKind::kKeptOut;
        break;
      case CheckVerdict::kOutOfScope:
        t.kind = TargetKind::kExcluded;
        break;
    }
  }
}

int Check_Run(CheckStruct* check) {
  VEK_CHECK_OBJECT(check, kCheckTag);
  CheckStruct* c = check;
  WebGetPool_Create(&c->pool, c->perHost);
  for (std::size_t i = 0; i < c->targets.size(); ++i) {
    const Target& t = c->targets[i];
    if ((t.kind == TargetKind::kHttp || t.kind == TargetKind::kFile) && !t.judged) {
      c->hosts[static_cast<std::size_t>(t.host)].pending.push_back(static_cast<int>(i));
      ++c->left;
    }
  }
  for (std::size_t h = 0; h < c->hosts.size(); ++h) {
    c->hosts[h].ready = true;
    c->ready.push_back(static_cast<int>(h));
  }
  // Workers take hosts from the back of the ready list: the first host first.
  std::reverse(c->ready.begin(), c->ready.end());
  const long long work = c->left;
  const int wanted = static_cast<int>(work < c->jobs ? work : c->jobs);
  std::vector<PlatformThread*> workers(static_cast<std::size_t>(wanted), nullptr);
  int started = 0;
  while (started < wanted &&
         Platform_StartThread(&workers[static_cast<std::size_t>(started)], &workerEntry, c) == 1) {
    ++started;
  }
  if (started == 0 && wanted > 0) {
    VEK_MESSAGE("Error: Cannot start the link checkers\n");
    return 0;
  }
  for (int i = 0; i < started; ++i) {
    Platform_JoinThread(&workers[static_cast<std::size_t>(i)], kPlatformWaitForever);
  }

  // The pages the run parsed, by their own address, for the fragment check.
  std::unordered_map<std::string_view, const Page*> byAddress;
  for (const auto& [sequence, page] : c->pages) {
    if (!page.address.empty()) byAddress.emplace(page.address, &page);
  }
  long long found = 0;
  long long broken = 0;
  long long skipped = 0;
  long long excluded = 0;
  long long checked = 0;
  long long keptOut = 0;
  for (const Target& t : c->targets) {
    keptOut += t.kind == TargetKind::kKeptOut ? 1 : 0;
    skipped += t.kind == TargetKind::kSkipped ? 1 : 0;
    excluded += t.kind == TargetKind::kExcluded ? 1 : 0;
    checked += t.kind == TargetKind::kHttp || t.kind == TargetKind::kFile ? 1 : 0;
  }
  std::vector<std::pair<const Page*, std::vector<Broken>>> report;
  const bool reporting = c->options->report[0] != '\0';
  Lines lines;
  for (const auto& [sequence, page] : c->pages) {
    std::unordered_set<std::string> seen;
    std::vector<Broken> pageBroken;
    for (const Link& link : page.links) {
      ++found;
      const Target& t = c->targets[static_cast<std::size_t>(link.target)];
      CheckReason reason = t.kind == TargetKind::kHttp || t.kind == TargetKind::kFile ||
                                   t.kind == TargetKind::kInvalid
                               ? t.reason
                               : CheckReason::kNone;
      const std::string_view fragment =
          link.fragment < 0 ? std::string_view()
                            : std::string_view(page.fragments)
                                  .substr(static_cast<std::size_t>(link.fragment),
                                          static_cast<std::size_t>(link.fragmentLength));
      const std::string_view url(t.url, static_cast<std::size_t>(t.length));
      if (reason == CheckReason::kNone && !fragment.empty() &&
          (t.kind == TargetKind::kHttp || t.kind == TargetKind::kFile)) {
        const auto target = byAddress.find(url);
        if (target != byAddress.end()) {
          const auto& ids = target->second->ids;
          // As written, or percent-decoded as browsers look ids up.
          if (ids.count(std::string(fragment)) == 0 &&
              ids.count(CheckProbe_PercentDecode(fragment)) == 0) {
            reason = CheckReason::kFragment;
          }
        }
      }
      if (reason == CheckReason::kNone) continue;
      std::string full(url);
      if (link.fragment >= 0) full.append("#").append(fragment);
      if (!seen.insert(full).second) continue;
      ++broken;
      Broken b{std::move(full), reason, t.status, wordsOf(c, t, reason)};
      if (c->json) {
        lines.write("{\"kind\":\"broken\",\"source\":");
        lines.json(page.name);
        lines.write(",\"url\":");
        lines.json(b.url);
        if (reason == CheckReason::kStatus) {
          lines.write(",\"status\":" + std::to_string(b.status) + "}\n");
        } else {
          lines.write(",\"error\":");
          lines.json(b.words);
          lines.write("}\n");
        }
      } else {
        lines.write(page.name);
        lines.write("\t");
        lines.write(b.url);
        lines.write("\t");
        lines.write(b.words);
        lines.write("\n");
      }
      // Only a report keeps the broken links past their line.
      if (reporting) pageBroken.push_back(std::move(b));
    }
    if (!pageBroken.empty()) report.emplace_back(&page, std::move(pageBroken));
  }
  const bool written = lines.flush();
  // Only a crawl has robots.txt to keep addresses out.
  char kept[64] = "";
  if (c->screened) String_Format(kept, sizeof kept, "%lld kept out by robots.txt, ", keptOut);
  char text[kLineSize];
  String_Format(text, sizeof text,
                "Check: %lld links, %lld distinct URLs, %lld checked, %lld broken, %lld skipped, "
                "%lld excluded, %s%lld retried, %.2f seconds\n",
                found, static_cast<long long>(c->targets.size()), checked, broken, skipped,
                excluded, kept, c->retried, Time_NowSeconds() - c->started);
  if (!c->silent) Debug_WriteStderr(text, String_Length(text));
  bool reported = true;
  if (reporting) {
    char totals[kLineSize];
    if (c->screened) {
      String_Format(totals, sizeof totals,
                    "| Links | Distinct URLs | Checked | Broken | Skipped | Excluded | Kept out by "
                    "robots.txt | Retried |\n"
                    "| ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n"
                    "| %lld | %lld | %lld | %lld | %lld | %lld | %lld | %lld |\n",
                    found, static_cast<long long>(c->targets.size()), checked, broken, skipped,
                    excluded, keptOut, c->retried);
    } else {
      String_Format(totals, sizeof totals,
                    "| Links | Distinct URLs | Checked | Broken | Skipped | Excluded | Retried |\n"
                    "| ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n"
                    "| %lld | %lld | %lld | %lld | %lld | %lld | %lld |\n",
                    found, static_cast<long long>(c->targets.size()), checked, broken, skipped,
                    excluded, c->retried);
    }
    reported = writeReport(c->options->report, report, totals);
  }
  return broken == 0 && written && reported ? 1 : 0;
}
