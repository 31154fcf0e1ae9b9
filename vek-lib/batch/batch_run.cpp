// batch: the list run: the list read on the calling thread into a window of slots, pages loaded
// by page workers into their slots, and a writer that owns standard output and the progress
// line printing each page whole, in list order. See batch.h for the lock and the window.
#include "batch/batch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "batch/batch_crawl.h"
#include "batch/batch_sources.h"
#include "check/check.h"
#include "html/html.h"
#include "options/options.h"
#include "page/page.h"
#include "platform/platform_core.h"
#include "vek-core/vek-core.h"
#include "warc/warc.h"
#include "webget/webget.h"

namespace {

constexpr const char* kModule = "batch";

constexpr auto kProgressInterval = std::chrono::milliseconds(200);  // between two redraws
constexpr int kLineSize = 512;       // bytes of a progress or summary line
constexpr int kPipeBytes = 1 << 20;  // what standard output may hold when it is a pipe
constexpr std::size_t kGatherBytes = 64u << 10;  // pages' output gathered into one write

// A slot's life: the reader fills a free slot (pending, or done for a note), a worker loads it
// (running, then done), the writer prints it and frees it.
enum class SlotState { kFree, kPending, kRunning, kDone };

// One entry of the reorder window: a source on its way from the list to the output. Slot i
// serves the sources i, i + window, i + 2 window, ...; its buffers are kept from one to the next.
struct Slot {
  SlotState state;
  long long sequence;  // place in the list
  BatchSource source;
  int host;                  // index in the host table while running; 0: the local files
  PageOutputStruct* output;  // the page's lines, each begun with its source
  PageResult result;         // its error line, or a loaded page's notice
  bool failed;
  long long bytes;
};

// What a crawl keeps of a slot's page besides its pieces: where it stands in the crawl, what the
// transfer learnt, the links it leads to, and its own line (the status, or the -json page
// object), printed before its pieces. Owned like the slot's buffers.
class Run;
struct CrawlSlot {
  BatchCrawlEntry entry;
  BatchRedirect redirect;  // whether the page's transfer took every hop
  Run* run;                // for the redirect gate
  Slot* slot;
  PageFetchInfo info;
  std::string links;
  PageOutputStruct* head = nullptr;
  // -warc-out: the HTTP exchange of the page, as the transfer gave it.
  std::string request;
  std::string response;  // the header block
  std::string body;
};

using Clock = std::chrono::steady_clock;

// Connections in flight per host; entry 0 counts the pages read locally (files, archives).
struct Host {
  char key[kBatchHostKeySize];
  int active;
};

// Minutes and seconds ("12:05"), or hours too ("3:02:41").
int formatDuration(char* out, int capacity, double seconds) {
  const long long whole = seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
  if (whole >= 3600) {
    return String_Format(out, capacity, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                         whole % 60);
  }
  return String_Format(out, capacity, "%lld:%02lld", whole / 60, whole % 60);
}

class Run {
 public:
  Run(const OptionsStruct* options, CheckStruct* check, int jobs, int perHost, int localLimit,
      bool json, bool silent, BatchCrawlStruct* crawl, WarcWriterStruct* archive)
      : options_(options),
        check_(check),
        jobs_(jobs),
        perHost_(perHost),
        localLimit_(localLimit),
        window_(2 * jobs + 2),
        json_(json),
        silent_(silent),
        progress_(!silent && Debug_StderrIsTerminal() == 1),
        started_(Time_NowSeconds()),
        crawl_(crawl),
        archive_(archive),
        printer_(PageSteps_HasPrinter(options) == 1),
        weighing_(crawl != nullptr),
        advanceDue_(crawl != nullptr) {
    slots_ = static_cast<Slot*>(VEK_ALLOC(window_ * static_cast<int>(sizeof(Slot))));
    for (int i = 0; i < window_; ++i) {
      BatchSource_Init(&slots_[i].source);
      PageOutput_Create(&slots_[i].output, 0);
    }
    // A host per slot: a page waiting to claim its redirect holds one beyond the jobs.
    hosts_ = static_cast<Host*>(VEK_ALLOC((window_ + 1) * static_cast<int>(sizeof(Host))));
    // One pool for the run: a host's pages take turns on the connections it keeps open.
    WebGetPool_Create(&pool_, perHost);
    if (crawl_ != nullptr) {
      crawlSlots_.resize(static_cast<std::size_t>(window_));
      for (int i = 0; i < window_; ++i) {
        CrawlSlot& c = crawlSlots_[static_cast<std::size_t>(i)];
        PageOutput_Create(&c.head, 0);
        c.run = this;
        c.slot = &slots_[i];
      }
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    for (int i = 0; i < window_; ++i) {
      BatchSource_Free(&slots_[i].source);
      PageOutput_Delete(&slots_[i].output);
    }
    VEK_FREE(reinterpret_cast<void**>(&slots_), window_ * static_cast<int>(sizeof(Slot)));
    VEK_FREE(reinterpret_cast<void**>(&hosts_), (window_ + 1) * static_cast<int>(sizeof(Host)));
    WebGetPool_Delete(&pool_);
    for (CrawlSlot& c : crawlSlots_) PageOutput_Delete(&c.head);
  }

  // Failures before the run (a crawl's seeds), counted with the pages'. Before run().
  void addFailures(long long count) { failures_ += count; }

  // Reads every source from `reader` (a crawl: its queue) into the window while the workers load
  // them and the writer prints them; 1 when every page succeeded and standard output took
  // everything. 0 with an error line when the threads cannot be started.
  int run(BatchReaderStruct* reader) {
    PlatformThread* writer = nullptr;
    int started = 0;
    const bool writing = Platform_StartThread(&writer, &Run::writerEntry, this) == 1;
    {
      std::lock_guard<std::mutex> hold(lock_);
      workers_.reserve(static_cast<std::size_t>(jobs_ + window_));
      while (writing && started < jobs_ && startWorker()) ++started;
    }
    const bool running = writing && started > 0;
    if (running && crawl_ != nullptr) {
      std::unique_lock<std::mutex> hold(lock_);
      readerWake_.wait(hold, [&] { return listEnded_; });  // the writer reads the queue
    } else if (running) {
      readAll(reader);
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      listEnded_ = true;
      stopping_ = stopping_ || !running;
      workerWake_.notify_all();
      writerWake_.notify_all();
      claimWake_.notify_all();
    }
    // A worker may start a spare until it ends itself: the list is read again at each step.
    for (std::size_t i = 0;; ++i) {
      PlatformThread* worker = nullptr;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (i >= workers_.size()) break;
        worker = workers_[i];
      }
      Platform_JoinThread(&worker, kPlatformWaitForever);
    }
    if (writing) Platform_JoinThread(&writer, kPlatformWaitForever);
    if (!running) {
      VEK_MESSAGE("Error: Cannot start the page workers\n");
      return 0;
    }
    if (reader != nullptr) {
      skipped_ = BatchReader_GetSkipped(reader);
      archives_ = BatchReader_HasReadArchives(reader) == 1;
    }
    finish();
    return failures_ == 0 && !stdoutFailed_ && !archiveFailed_ ? 1 : 0;
  }

 private:
  Slot& slotOf(long long sequence) { return slots_[sequence % window_]; }
  CrawlSlot& crawlSlotOf(const Slot& slot) {
    return crawlSlots_[static_cast<std::size_t>(&slot - slots_)];
  }

  // Wake-ups state changes owe: a worker for each page that became pending, the writer, the
  // reader.
  struct Owed {
    int workers = 0;
    bool writer = false;
    bool reader = false;
  };

  // Gives the wake-ups `owed` holds and clears it; best after the lock is let go, so that the
  // threads do not wake only to wait for it.
  void wake(Owed* owed) {
    for (int i = 0; i < owed->workers && i < jobs_; ++i) workerWake_.notify_one();
    if (owed->writer) writerWake_.notify_one();
    if (owed->reader) readerWake_.notify_one();
    *owed = Owed{};
  }

  // The one place a slot changes state; an illegal change is the fatal stop. Wakes the thread
  // that waits for the new state, or with `owed` adds it there for the caller to wake. Under
  // the lock.
  void setState(Slot& slot, SlotState to, Owed* owed = nullptr) {
    const SlotState from = slot.state;
    const bool legal = (from == SlotState::kFree && (to == SlotState::kPending ||
                                                      to == SlotState::kDone)) ||
                       (from == SlotState::kPending && to == SlotState::kRunning) ||
                       (from == SlotState::kRunning && to == SlotState::kDone) ||
                       (from == SlotState::kDone && to == SlotState::kFree);
    if (!legal) VEK_FATAL("Illegal slot state change");
    slot.state = to;
    Owed now;
    Owed* wakes = owed != nullptr ? owed : &now;
    switch (to) {
      case SlotState::kPending:
        ++pending_;
        ++wakes->workers;
        break;
      case SlotState::kRunning:
        --pending_;
        break;
      case SlotState::kDone:
        if (slot.sequence == emitNext_) wakes->writer = true;
        break;
      case SlotState::kFree:
        if (crawl_ == nullptr) wakes->reader = true;  // a crawl's writer fills it itself
        break;
    }
    if (owed == nullptr) wake(&now);
  }

  // The list's sources into the window, in order; waits while the window is full.
  void readAll(BatchReaderStruct* reader) {
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock_);
        readerWake_.wait(hold, [&] {
          return stopping_ || slotOf(readNext_).state == SlotState::kFree;
        });
        if (stopping_) return;
        slot = &slotOf(readNext_);
      }
      // The slot is free: no other thread touches it until it is pending.
      if (BatchReader_Next(reader, &slot->source) != 1) return;
      std::lock_guard<std::mutex> hold(lock_);
      slot->sequence = readNext_++;
      slot->bytes = 0;
      // A note has nothing to load: its error line is ready.
      slot->failed = slot->source.kind == BatchSourceKind::kNote;
      setState(*slot, slot->failed ? SlotState::kDone : SlotState::kPending);
    }
  }

  // A crawl's queue into the window, in order, from the writer as the pages it prints feed it
  // (no thread in between). The crawl has ended when the queue is empty, nothing waits to be
  // weighed and every page read is printed; also when the run stops. Under the lock.
  void fillFromQueue(Owed* owed) {
    while (!stopping_ && slotOf(readNext_).state == SlotState::kFree &&
           BatchCrawl_HasQueued(crawl_) == 1) {
      Slot& slot = slotOf(readNext_);
      BatchCrawl_Next(crawl_, &slot.source, &crawlSlotOf(slot).entry);
      slot.sequence = readNext_++;
      slot.bytes = 0;
      slot.failed = false;
      setState(slot, SlotState::kPending, owed);
    }
    if (!listEnded_ && (stopping_ || (emitNext_ == readNext_ && !weighing_))) {
      listEnded_ = true;
      workerWake_.notify_all();
      readerWake_.notify_one();
    }
  }

  // The host entry for a pending page, or -1 when its host has no room. Under the lock.
  int hostFor(const Slot& slot) {
    if (slot.source.kind != BatchSourceKind::kUrl) {
      return hosts_[0].active < localLimit_ ? 0 : -1;
    }
    int unused = -1;
    for (int i = 1; i <= window_; ++i) {
      if (hosts_[i].active == 0) {
        if (unused < 0) unused = i;
        continue;
      }
      if (String_Compare(hosts_[i].key, slot.source.hostKey) == 1) {
        return hosts_[i].active < perHost_ ? i : -1;
      }
    }
    if (unused > 0) String_CopyN(hosts_[unused].key, slot.source.hostKey, kBatchHostKeySize);
    return unused;
  }

  // The first pending page in list order whose host has room (and, in a crawl that waits
  // between requests, whose host's turn has come), now running; null when none, with *wake the
  // earliest turn still to come (unchanged when none). Under the lock.
  Slot* pick(Clock::time_point* wake) {
    const Clock::time_point now = Clock::now();
    for (long long sequence = emitNext_; sequence < readNext_ && pending_ > 0; ++sequence) {
      Slot& slot = slotOf(sequence);
      if (slot.state != SlotState::kPending) continue;
      const int delayMs = crawl_ != nullptr ? crawlSlotOf(slot).entry.delayMs : 0;
      Clock::time_point* turn = nullptr;
      if (delayMs > 0) {
        turn = &hostTurns_[slot.source.hostKey];
        if (*turn > now) {
          if (*turn < *wake) *wake = *turn;
          continue;
        }
      }
      const int host = hostFor(slot);
      if (host < 0) continue;
      if (turn != nullptr) *turn = now + std::chrono::milliseconds(delayMs);
      slot.host = host;
      ++hosts_[host].active;
      setState(slot, SlotState::kRunning);
      return &slot;
    }
    return nullptr;
  }

  // One more page worker; false when no thread can be started. Under the lock.
  bool startWorker() {
    PlatformThread* worker = nullptr;
    if (Platform_StartThread(&worker, &Run::workerEntry, this) != 1) return false;
    workers_.push_back(worker);
    return true;
  }

  static int workerEntry(void* run) {
    static_cast<Run*>(run)->work();
    return 0;
  }

  void work() {
    HtmlStruct* document = nullptr;
    Html_Create(&document);  // one page buffer per worker, reused page after page
    std::string origin;      // a robots.txt the writer waits for
    Owed owed;               // wake-ups this worker owes, given once it lets the lock go
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      Clock::time_point wake = Clock::time_point::max();
      Slot* slot = active_ < jobs_ ? pick(&wake) : nullptr;
      // Pages first: a robots.txt holds back only the links still to be weighed.
      if (slot == nullptr && crawl_ != nullptr && active_ < jobs_ &&
          BatchCrawl_TakeWantedRobots(crawl_, &origin) == 1) {
        ++active_;
        ++busy_;
        hold.unlock();
        this->wake(&owed);
        BatchCrawl_ReadRobots(crawl_, origin);
        hold.lock();
        --active_;
        --busy_;
        robotsCame();
        continue;
      }
      if (slot == nullptr && (owed.workers > 0 || owed.writer || owed.reader)) {
        hold.unlock();
        this->wake(&owed);
        hold.lock();
        continue;
      }
      if (slot == nullptr) {
        if (listEnded_ && pending_ == 0) break;
        if (wake != Clock::time_point::max()) {
          workerWake_.wait_until(hold, wake);  // a host's turn comes
        } else {
          workerWake_.wait(hold);
        }
        continue;
      }
      const bool skip = stopping_;
      ++active_;
      ++busy_;
      hold.unlock();
      this->wake(&owed);
      if (skip) {
        PageOutput_Reset(slot->output, nullptr, 0);
        slot->result = PageResult{};
      } else {
        load(document, *slot);
      }
      hold.lock();
      --active_;
      --busy_;
      --hosts_[slot->host].active;
      setState(*slot, SlotState::kDone, &owed);
      // A page that waited for this host's room, or for a worker, is this worker's own next:
      // the others need waking only to end.
      if (listEnded_ && pending_ == 0) workerWake_.notify_all();
    }
    hold.unlock();
    this->wake(&owed);
    Html_Delete(&document);
  }

  // Loads and prints one page into its slot's output.
  void load(HtmlStruct* document, Slot& slot) {
    BatchSource& source = slot.source;
    // JSON lines name their source in a field of their own.
    PageOutput_Reset(slot.output, source.prefix, json_ ? 0 : source.prefixLength);
    PageSource page{};
    page.kind = source.kind == BatchSourceKind::kFile  ? PageSourceKind::kFile
                : source.kind == BatchSourceKind::kUrl ? PageSourceKind::kUrl
                                                       : PageSourceKind::kBuffer;
    page.text = source.text;
    page.bytes = source.body;
    page.length = source.bodyLength;
    page.contentType = source.contentType[0] != '\0' ? source.contentType : nullptr;
    page.recordId = source.recordId[0] != '\0' ? source.recordId : nullptr;
    page.date = source.date[0] != '\0' ? source.date : nullptr;
    page.pool = pool_;
    if (check_ != nullptr) {
      page.visitor = &Check_VisitPage;
      page.visitorContext = check_;
      page.sequence = slot.sequence;
    }
    CrawlSlot* crawled = crawl_ != nullptr ? &crawlSlotOf(slot) : nullptr;
    if (crawled != nullptr) {
      page.info = &crawled->info;
      crawled->request.clear();
      crawled->response.clear();
      crawled->body.clear();
      crawled->redirect = BatchRedirect::kFollowed;
      page.redirect = &Run::gateRedirect;
      page.redirectContext = crawled;
      if (archive_ != nullptr) {
        page.exchange = &Run::keepExchange;
        page.exchangeContext = crawled;
      }
    }
    slot.failed = PageSteps_RunSource(document, options_, &page, slot.output, &slot.result,
                                      &slot.bytes) != 1;
    if (crawled != nullptr) {
      loadCrawled(document, slot, *crawled);
      // The crawl's fetch is the check of its address: no second request.
      if (check_ != nullptr && (crawled->info.status > 0 || crawled->info.webError != 0)) {
        Check_AddFetched(check_, source.text, &crawled->info);
      }
    }
    if (slot.output->full == 1 && !slot.failed) {
      PageResult_Fail(&slot.result, "Error: Page output longer than %d bytes\n",
                      kPageOutputMaximum);
      slot.failed = true;
    }
    PageOutput_EndLine(slot.output);
  }

  // A crawled page: its own line (the status or error; with -json the page object), and the
  // links it leads to when the transfer brought it.
  void loadCrawled(HtmlStruct* document, const Slot& slot, CrawlSlot& crawled) {
    PageFetchInfo& info = crawled.info;
    const bool fetched = info.status > 0 && info.error[0] == '\0';
    // A page that failed before its transfer (an address too long) says why in its result.
    if (!fetched && info.error[0] == '\0') {
      String_CopyN(info.error, slot.result.error, kPageFetchErrorSize);
      const int length = String_Length(info.error);
      if (length > 0 && info.error[length - 1] == '\n') info.error[length - 1] = '\0';
    }
    crawled.links.clear();
    // A refused redirect's body is the redirect's, not a page of the site.
    if (fetched && crawled.redirect == BatchRedirect::kFollowed) {
      BatchCrawl_CollectLinks(crawl_, document, options_, &info, &crawled.entry, &crawled.links);
    }
    PageOutputStruct* head = crawled.head;
    const BatchSource& source = slot.source;
    PageOutput_Reset(head, source.prefix, json_ ? 0 : source.prefixLength);
    if (check_ != nullptr) {
      return;  // the broken links are the output
    } else if (json_) {
      const PageJsonPage line{source.text, info.final[0] != '\0' ? info.final : source.text,
                              info.status, fetched ? nullptr : info.error, crawled.entry.depth};
      char scratch[kPageJsonScratchMinimum * 16];
      PageJson_WritePage(&line, scratch, sizeof scratch, head, &Run::writeHead);
    } else if (!printer_) {
      char status[16];
      const int length = String_Format(status, sizeof status, "%d", info.status);
      if (fetched) {
        PageOutput_Write(head, status, length);
      } else {
        PageOutput_Write(head, info.error, String_Length(info.error));
      }
      PageOutput_EndLine(head);
    }
  }

  // A crawled page's redirect hop: refused, before its request, when robots.txt keeps its
  // target out or the target was seen before (queued, fetched, or an earlier hop: so a URL is
  // requested at most once a run). The page's line then shows the redirect's own status, and
  // its JSON object that status at the redirecting address; it leads to no links.
  static int gateRedirect(void* context, const char* url) {
    auto* crawled = static_cast<CrawlSlot*>(context);
    Run& run = *crawled->run;
    if (run.options_->robots == 1) {
      crawled->redirect = BatchCrawl_JudgeRedirect(run.crawl_, url);
      std::lock_guard<std::mutex> hold(run.lock_);
      run.robotsCame();  // perhaps the rules the writer waits for
    }
    if (crawled->redirect == BatchRedirect::kFollowed && !run.claimRedirect(*crawled->slot, url)) {
      crawled->redirect = BatchRedirect::kDuplicate;
    }
    return crawled->redirect == BatchRedirect::kFollowed ? 1 : 0;
  }

  // Claims a redirect target for the page in `slot` once every page before it is printed and
  // weighed, so the seen set is the one a run with one job has: the output is the same whatever
  // -jobs. Meanwhile the worker lends its place (and a spare is started when no worker is free),
  // so the pages before it always get one. False when the target was seen before.
  bool claimRedirect(const Slot& slot, const char* url) {
    std::unique_lock<std::mutex> hold(lock_);
    --active_;
    if (busy_ == static_cast<int>(workers_.size())) startWorker();
    workerWake_.notify_one();
    ++claimWaiting_;
    claimWake_.wait(hold,
                    [&] { return stopping_ || (emitNext_ == slot.sequence && !weighing_); });
    --claimWaiting_;
    ++active_;
    return stopping_ || BatchCrawl_ClaimRedirect(crawl_, url) == 1;
  }

  static void keepExchange(void* context, const char* request, int requestLength,
                           const char* head, int headLength, const char* body, int bodyLength) {
    auto* crawled = static_cast<CrawlSlot*>(context);
    crawled->request.assign(request, static_cast<std::size_t>(requestLength));
    crawled->response.assign(head, static_cast<std::size_t>(headLength));
    crawled->body.assign(body, static_cast<std::size_t>(bodyLength));
  }

  static void writeHead(void* head, const char* bytes, int length) {
    PageOutput_Write(static_cast<PageOutputStruct*>(head), bytes, length);
  }

  static int writerEntry(void* run) {
    static_cast<Run*>(run)->write();
    return 0;
  }

  // The writer: each page in list order as soon as it is done, and the progress line between
  // pages. The only thread that writes standard output and standard error during the run.
  void write() {
    Owed owed;  // wake-ups the writer owes, given before it waits
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (owed.workers > 0 || owed.writer || owed.reader) {
        hold.unlock();
        wake(&owed);
        hold.lock();
      }
      const auto ready = [&] {
        return advanceDue_ ||
               (emitNext_ < readNext_ && slotOf(emitNext_).state == SlotState::kDone) ||
               (listEnded_ && emitNext_ == readNext_);
      };
      if (!ready() && !gathered_.empty()) {  // the pages gathered go out before a wait
        hold.unlock();
        const bool written = flushOut();
        hold.lock();
        if (!written) {
          stopping_ = true;  // the rest is skipped
          readerWake_.notify_one();
          claimWake_.notify_all();
        }
        continue;
      }
      if (progress_) {
        // The only timed wait: the redraw of the progress line, not a wake-up.
        writerWake_.wait_for(hold, kProgressInterval, ready);
      } else {
        writerWake_.wait(hold, ready);
      }
      if (!ready()) {
        known_ = readNext_;
        ended_ = listEnded_;
        hold.unlock();
        drawProgress();
        hold.lock();
        continue;
      }
      if (advanceDue_) {  // a robots.txt came: the links that waited for it go on
        advanceDue_ = false;
        weighing_ = true;
        hold.unlock();
        const bool weighed = BatchCrawl_Advance(crawl_) == 1;
        hold.lock();
        settleWeighing(weighed);
        fillFromQueue(&owed);
        continue;
      }
      if (emitNext_ == readNext_) break;  // the list ended and everything is out
      Slot& slot = slotOf(emitNext_);
      known_ = readNext_;
      ended_ = listEnded_;
      hold.unlock();
      wake(&owed);
      const bool written = emit(slot);
      bool weighed = true;
      if (crawl_ != nullptr) {
        // In page order, so the queue, and with it the output, is the same whatever -jobs.
        CrawlSlot& crawled = crawlSlotOf(slot);
        const bool fetched = crawled.info.status > 0 && crawled.info.error[0] == '\0';
        BatchCrawl_Weigh(crawl_, &crawled.info, fetched, crawled.redirect, &crawled.entry,
                         &crawled.links);
        weighed = BatchCrawl_Advance(crawl_) == 1;
        // The archive takes the pages in the order they are printed.
        if (archive_ != nullptr && fetched && !crawled.response.empty() && !archiveFailed_ &&
            Warc_WriteExchange(archive_, crawled.info.final, crawled.request.data(),
                               static_cast<int>(crawled.request.size()), crawled.response.data(),
                               static_cast<int>(crawled.response.size()), crawled.body.data(),
                               static_cast<int>(crawled.body.size())) != 1) {
          archiveFailed_ = true;
          VEK_MESSAGE("Error: Cannot write the archive [%s]\n", options_->warcOut);
        }
      }
      hold.lock();
      if (crawl_ != nullptr) settleWeighing(weighed);
      if (!written) {
        stopping_ = true;  // the rest is skipped
        readerWake_.notify_one();
        claimWake_.notify_all();
      }
      setState(slot, SlotState::kFree);
      ++emitNext_;
      if (claimWaiting_ > 0) claimWake_.notify_all();
      if (crawl_ != nullptr) fillFromQueue(&owed);
    }
    hold.unlock();
    flushOut();
  }

  // After the writer weighed (`weighed`: everything; else it waits for a robots.txt, asked of
  // the workers): the addresses that passed go to the queue. Under the lock.
  void settleWeighing(bool weighed) {
    weighing_ = !weighed;
    BatchCrawl_Publish(crawl_);
    if (!weighed) workerWake_.notify_all();
    if (claimWaiting_ > 0) claimWake_.notify_all();
  }

  // A robots.txt came: the writer weighs again what waited for it. Under the lock.
  void robotsCame() {
    advanceDue_ = true;
    writerWake_.notify_one();
  }

  // One page: the progress line cleared, the page's lines, its error or notice line, the
  // progress line drawn again, all from this thread so no two share a line. False when
  // standard output failed now.
  bool emit(Slot& slot) {
    const PageOutputStruct& output = *slot.output;
    const bool note = slot.source.kind == BatchSourceKind::kNote;
    bool written = true;
    clearProgress();
    if (crawl_ != nullptr) {
      const PageOutputStruct& head = *crawlSlotOf(slot).head;
      if (head.used > 0 && !stdoutFailed_ && !gatherOut(head.bytes, head.used)) written = false;
    }
    if (!slot.failed && output.used > 0 && !stdoutFailed_ &&
        !gatherOut(output.bytes, output.used)) {
      written = false;
    }
    const char* line = note          ? slot.source.note
                       : slot.failed ? (slot.result.error[0] != '\0' ? slot.result.error
                                                                      : "Error: Page failed\n")
                                     : slot.result.notice;
    // A crawl's own line already tells the status or the transfer's error, unless pieces are
    // printed as a list prints them; a failure after the transfer keeps its error line. Under
    // -check a broken link tells of a page reached by a link (a seed's error still goes out, as
    // no link tells of it).
    const bool told =
        crawl_ != nullptr && !note &&
        (check_ != nullptr ? crawlSlotOf(slot).entry.depth > 0
                           : (json_ || !printer_) &&
                                 (!slot.failed || crawlSlotOf(slot).info.error[0] != '\0'));
    if (line[0] != '\0' && !told) {
      if (!flushOut()) written = false;  // the pages before it go out first
      Debug_WriteStderr(slot.source.prefix, slot.source.prefixLength);
      Debug_WriteStderr(line, String_Length(line));
    }
    if (!note) ++pages_;
    if (!note && slot.source.kind == BatchSourceKind::kUrl) ++addresses_;
    if (slot.failed) ++failures_;
    bytes_ += slot.bytes;
    drawProgress();
    return written;
  }

  // Adds a page's output to what goes out in one write; the whole of it goes out at once when it
  // does not fit, or when a progress line shares the terminal. False when standard output
  // failed now. Writer only.
  bool gatherOut(const char* bytes, int length) {
    const auto size = static_cast<std::size_t>(length);
    if (gathered_.size() + size > kGatherBytes && !flushOut()) return false;
    if (progress_ || size > kGatherBytes) {
      if (Debug_WriteStdout(bytes, length) == 1) return true;
      stdoutFailed_ = true;
      return false;
    }
    gathered_.append(bytes, size);
    return true;
  }

  // Writes what was gathered: false when standard output failed now. Writer only.
  bool flushOut() {
    if (gathered_.empty()) return true;
    const bool written =
        !stdoutFailed_ && Debug_WriteStdout(gathered_.data(), static_cast<int>(gathered_.size())) == 1;
    gathered_.clear();
    if (!written && !stdoutFailed_) {
      stdoutFailed_ = true;
      return false;
    }
    return written;
  }

  // The progress line, redrawn in place at most every kProgressInterval. Writer only.
  void drawProgress() {
    if (!progress_) return;
    const double time = Time_NowSeconds();
    if (shown_ && time - drawn_ < std::chrono::duration<double>(kProgressInterval).count()) {
      return;
    }
    drawn_ = time;
    const double elapsed = time - started_;
    const double rate = elapsed > 0 ? static_cast<double>(pages_) / elapsed : 0;
    char clock[32];
    formatDuration(clock, sizeof clock, elapsed);
    char text[kLineSize];
    int used = String_Format(
        text, sizeof text, "\r%lld of %lld%s pages, %lld failed, %.1f pages/s, %.1f MB, %s",
        pages_, known_, ended_ ? "" : "+", failures_, rate, static_cast<double>(bytes_) / 1e6,
        clock);
    if (ended_ && rate > 0 && used > 0) {
      char left[32];
      formatDuration(left, sizeof left, static_cast<double>(known_ - pages_) / rate);
      used += String_Format(text + used, static_cast<int>(sizeof text) - used, ", %s left", left);
    }
    if (used <= 0) return;
    Debug_WriteStderr(text, used);
    Debug_WriteStderr("\x1b[K", 3);  // the rest of a longer line drawn before
    shown_ = true;
  }

  // Takes the progress line off the screen before other lines go out. Writer only.
  void clearProgress() {
    if (!shown_) return;
    Debug_WriteStderr("\r\x1b[K", 4);
    shown_ = false;
  }

  void finish() {
    clearProgress();
    if (silent_) return;
    char text[kLineSize];
    int used = 0;
    if (crawl_ != nullptr) {
      const BatchCrawlCounts counts = BatchCrawl_GetCounts(crawl_);
      used = String_Format(text, sizeof text,
                           "Summary: %lld pages, %lld failed, %lld not HTML, %lld kept out by "
                           "robots.txt, %lld out of scope, %lld beyond the depth, %lld past "
                           "-max-pages, %lld duplicates skipped, %.2f seconds",
                           pages_, failures_, counts.notHtml, counts.robots, counts.outOfScope,
                           counts.tooDeep, counts.overLimit, counts.duplicates,
                           Time_NowSeconds() - started_);
    } else {
      used = String_Format(text, sizeof text,
                           "Summary: %lld pages, %lld failed, %lld bytes, %.2f seconds", pages_,
                           failures_, bytes_, Time_NowSeconds() - started_);
    }
    // Only a run that fetched addresses has connections to tell of.
    int opened = 0;
    int resumed = 0;
    if (addresses_ > 0 && used > 0 && WebGetPool_GetCounts(pool_, &opened, &resumed) == 1) {
      used += String_Format(text + used, static_cast<int>(sizeof text) - used,
                            ", %d connections (%d resumed)", opened, resumed);
    }
    if (archives_ && used > 0) {
      used += String_Format(text + used, static_cast<int>(sizeof text) - used,
                            ", %lld records skipped", skipped_);
    }
    if (used <= 0) return;
    text[used++] = '\n';
    Debug_WriteStderr(text, used);
  }

  const OptionsStruct* options_;
  CheckStruct* check_;  // null: the pages are printed
  const int jobs_;
  const int perHost_;
  const int localLimit_;  // pages read locally at once
  const int window_;      // sources between the next to print and the next to read
  const bool json_;
  const bool silent_;
  const bool progress_;  // standard error is a terminal and -silent is absent
  const double started_;
  BatchCrawlStruct* crawl_;  // a crawl's frontier; null for a list or archive
  WarcWriterStruct* archive_;  // -warc-out; null: none
  const bool printer_;       // the options print pieces of each page
  bool weighing_;            // a crawl's links wait to be weighed (seeds at first): under the lock
  bool advanceDue_;          // the writer is to weigh them again: under the lock
  std::vector<CrawlSlot> crawlSlots_;  // a crawl's, one per slot

  // The one lock: the slots' states, the window's ends, the host table and the flags below.
  std::mutex lock_;
  std::condition_variable readerWake_;  // a slot was freed, or the run stops
  std::condition_variable workerWake_;  // a page to load, a host with room, or the end
  std::condition_variable writerWake_;  // the next page to print is done, or the end
  std::condition_variable claimWake_;   // a page was printed: a redirect may be claimed
  std::vector<PlatformThread*> workers_;  // every page worker started, spares included
  int active_ = 0;        // workers loading a page, less those waiting to claim a redirect
  int busy_ = 0;          // workers loading a page
  int claimWaiting_ = 0;  // workers waiting to claim a redirect
  Slot* slots_ = nullptr;
  Host* hosts_ = nullptr;
  WebGetPoolStruct* pool_ = nullptr;  // the run's persistent connections, shared by the workers
  long long readNext_ = 0;  // the next sequence the reader fills
  long long emitNext_ = 0;  // the next sequence to print
  int pending_ = 0;
  bool listEnded_ = false;
  bool stopping_ = false;  // standard output failed: the rest is skipped
  std::unordered_map<std::string, Clock::time_point> hostTurns_;  // a crawl's next start per host

  // The writer's own (and, after the threads are joined, the caller's).
  long long pages_ = 0;
  long long failures_ = 0;
  long long bytes_ = 0;
  long long addresses_ = 0;  // pages fetched from addresses, failed ones included
  long long known_ = 0;  // sources read so far, as of the last look under the lock
  bool ended_ = false;   // the list had ended, as of the last look
  double drawn_ = 0;
  bool shown_ = false;
  bool stdoutFailed_ = false;
  std::string gathered_;  // pages' output not yet written
  bool archiveFailed_ = false;  // a write to -warc-out failed: the archive is left as it was
  long long skipped_ = 0;
  bool archives_ = false;
};

// One error line about a seed: its text, a tab and the line.
void seedError(const char* prefix, int prefixLength, const char* line) {
  Debug_WriteStderr(prefix, prefixLength);
  Debug_WriteStderr(line, String_Length(line));
}

// A crawl: the seeds (-url, or the addresses of the -list) queued first, each with its scope and
// its robots.txt; then the list run reads the crawl's queue, which the pages it prints feed.
int crawlRun(const OptionsStruct* options, CheckStruct* check, int jobs) {
  // The archive first: a run that cannot keep its pages fetches none.
  WarcWriterStruct* archive = nullptr;
  if (options->warcOut[0] != '\0' && Warc_CreateWriter(options->warcOut, &archive) != 1) {
    VEK_MESSAGE("Error: Cannot create the archive [%s]\n", options->warcOut);
    return 0;
  }
  BatchCrawlStruct* crawl = nullptr;
  BatchCrawl_Create(&crawl, options);
  long long failures = 0;
  char error[kBatchNoteSize];
  if (options->url[0] != '\0') {
    if (BatchCrawl_AddSeed(crawl, options->url, error) != 1) {
      seedError(options->url, String_Length(options->url), "\t");
      seedError("", 0, error);
      ++failures;
    }
  } else {
    BatchReaderStruct* reader = nullptr;
    if (!BatchReader_Open(&reader, options->list, true)) {
      BatchCrawl_Delete(&crawl);
      Warc_DeleteWriter(&archive);
      return 0;
    }
    auto* source = static_cast<BatchSource*>(VEK_ALLOC(static_cast<int>(sizeof(BatchSource))));
    BatchSource_Init(source);
    while (BatchReader_Next(reader, source) == 1) {
      const char* line = nullptr;
      if (source->kind == BatchSourceKind::kNote) {
        line = source->note;
      } else if (source->kind != BatchSourceKind::kUrl) {
        line = "Error: -crawl follows addresses, not files or archives\n";
      } else if (BatchCrawl_AddSeed(crawl, source->text, error) != 1) {
        line = error;
      }
      if (line != nullptr) {
        seedError(source->prefix, source->prefixLength, line);
        ++failures;
      }
    }
    BatchSource_Free(source);
    VEK_FREE(reinterpret_cast<void**>(&source), static_cast<int>(sizeof(BatchSource)));
    BatchReader_Close(&reader);
  }
  Debug_WidenStdoutPipe(kPipeBytes);
  int result = 0;
  {
    Run batch(options, check, jobs, options->perHost, jobs,
              Options_Has(options, OptionId::kJson) == 1,
              Options_Has(options, OptionId::kSilent) == 1, crawl, archive);
    batch.addFailures(failures);
    result = batch.run(nullptr);
  }
  if (check != nullptr) {
    struct Gate {
      const BatchCrawlStruct* crawl;
      bool scoped;
    } gate{crawl, options->checkScope == 1};
    Check_Screen(check, [](void* context, const char* url) {
      const auto* g = static_cast<const Gate*>(context);
      return BatchCrawl_Judge(g->crawl, url, g->scoped);
    }, &gate);
  }
  Warc_DeleteWriter(&archive);
  BatchCrawl_Delete(&crawl);
  return result;
}

}  // namespace

int Batch_IsRequested(const OptionsStruct* options) {
  VEK_CHECK_OBJECT(options, kOptionsTag);
  return options->list[0] != '\0' || Options_Has(options, OptionId::kCrawl) == 1 ? 1 : 0;
}

int Batch_Run(const OptionsStruct* options, CheckStruct* check) {
  VEK_CHECK_OBJECT(options, kOptionsTag);
  const bool list = Options_Has(options, OptionId::kList) == 1;
  const int jobs = options->jobs > 0 ? options->jobs : kOptionsDefaultJobs;
  // Pages read locally keep the cores busy; more of them at once only share the same cores.
  int localLimit = jobs;
  if (options->jobs == 0) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    localLimit = cores > 0 && cores < jobs ? cores : jobs;
  }
  if (Options_Has(options, OptionId::kCrawl) == 1) return crawlRun(options, check, jobs);
  BatchReaderStruct* reader = nullptr;
  if (!BatchReader_Open(&reader, options->list, list)) return 0;
  // Whole pages go out one write each: a pipe that holds several of them keeps the printing
  // worker from waiting on the reader at every page.
  Debug_WidenStdoutPipe(kPipeBytes);
  Run batch(options, check, jobs, options->perHost, localLimit,
            Options_Has(options, OptionId::kJson) == 1,
            Options_Has(options, OptionId::kSilent) == 1, nullptr, nullptr);
  const int result = batch.run(reader);
  BatchReader_Close(&reader);
  return result;
}
