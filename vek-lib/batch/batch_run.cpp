// batch: the list run: the list read on the calling thread, pages loaded and printed by page
// workers into captures, and each page's capture written whole, in list order.
#include "batch/batch.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "batch/batch_sources.h"
#include "html/html.h"
#include "options/options.h"
#include "page/page.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "batch";

constexpr int kDefaultJobs = 8;
constexpr int kMaximumJobs = kOptionsMaximumJobs;
constexpr double kProgressInterval = 0.2;  // seconds between two redraws of the progress line
constexpr int kLineSize = 256;             // bytes of a progress, summary or error line
constexpr int kPipeBytes = 1 << 20;        // what standard output may hold when it is a pipe

enum class SlotState { kFree, kPending, kRunning, kDone };

// One entry of the reorder window: a source on its way from the list to the output. Slot i
// serves the sources i, i + window, i + 2 window, ...; its buffers are kept from one to the next.
struct Slot {
  SlotState state;
  long long sequence;  // place in the list
  BatchSource source;
  int host;  // index in the host table while running; 0: the local files
  PageOutputStruct* output;  // the page's lines, each begun with its source
  PageResult result;         // its error line, or a loaded page's notice
  bool failed;
  long long bytes;
};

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
  Run(const OptionsStruct* options, int jobs, int perHost, int localLimit, bool json, bool silent)
      : options_(options),
        jobs_(jobs),
        perHost_(perHost),
        localLimit_(localLimit),
        window_(2 * jobs + 2),
        json_(json),
        silent_(silent),
        progress_(!silent && Debug_StderrIsTerminal() == 1),
        sharedScreen_(progress_ && Debug_StdoutIsTerminal() == 1),
        started_(Time_NowSeconds()) {
    slots_ = static_cast<Slot*>(VEK_ALLOC(window_ * static_cast<int>(sizeof(Slot))));
    for (int i = 0; i < window_; ++i) {
      BatchSource_Init(&slots_[i].source);
      PageOutput_Create(&slots_[i].output, 0);
    }
    hosts_ = static_cast<Host*>(VEK_ALLOC((jobs_ + 1) * static_cast<int>(sizeof(Host))));
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    for (int i = 0; i < window_; ++i) {
      BatchSource_Free(&slots_[i].source);
      PageOutput_Delete(&slots_[i].output);
    }
    VEK_FREE(reinterpret_cast<void**>(&slots_), window_ * static_cast<int>(sizeof(Slot)));
    VEK_FREE(reinterpret_cast<void**>(&hosts_), (jobs_ + 1) * static_cast<int>(sizeof(Host)));
  }

  // Reads every source from `reader` into the window while the workers load them; 1 when every
  // page succeeded and standard output took everything.
  int run(BatchReaderStruct* reader) {
    std::thread workers[kMaximumJobs];
    for (int i = 0; i < jobs_; ++i) workers[i] = std::thread([this] { work(); });
    readAll(reader);
    for (int i = 0; i < jobs_; ++i) workers[i].join();
    {
      // Everything is out: only the skipped-record count may still be read here.
      std::unique_lock<std::mutex> hold(lock_);
      emitReady(hold);
    }
    skipped_ = BatchReader_GetSkipped(reader);
    archives_ = BatchReader_HasReadArchives(reader) == 1;
    finish();
    return failures_ == 0 && !stdoutFailed_ ? 1 : 0;
  }

 private:
  Slot& slotOf(long long sequence) { return slots_[sequence % window_]; }

  // The list's sources into the window, in order; waits while the window is full.
  void readAll(BatchReaderStruct* reader) {
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock_);
        while (slotOf(readNext_).state != SlotState::kFree && !stopping_) {
          if (progress_) {
            hold.unlock();
            drawProgress(false);
            hold.lock();
          }
          readerWaiting_ = true;
          readerWake_.wait_for(hold, std::chrono::milliseconds(200));
          readerWaiting_ = false;
        }
        if (stopping_) break;
        slot = &slotOf(readNext_);
      }
      // The slot is free: no other thread touches it until it is pending.
      if (BatchReader_Next(reader, &slot->source) != 1) break;
      std::unique_lock<std::mutex> hold(lock_);
      slot->sequence = readNext_++;
      slot->failed = false;
      slot->bytes = 0;
      if (slot->source.kind == BatchSourceKind::kNote) {
        slot->state = SlotState::kDone;  // nothing to load: its error line is ready
        slot->failed = true;
        emitReady(hold);
      } else {
        slot->state = SlotState::kPending;
        ++pending_;
        if (idleWorkers_ > 0) workerWake_.notify_one();
      }
    }
    std::unique_lock<std::mutex> hold(lock_);
    listEnded_ = true;
    workerWake_.notify_all();
  }

  // The host entry for a pending page, or -1 when its host has no room. Called under the lock.
  int hostFor(const Slot& slot) {
    if (slot.source.kind != BatchSourceKind::kUrl) {
      return hosts_[0].active < localLimit_ ? 0 : -1;
    }
    int unused = -1;
    for (int i = 1; i <= jobs_; ++i) {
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

  // The first pending page in list order whose host has room; null when none. Under the lock.
  Slot* pick() {
    for (long long sequence = emitNext_; sequence < readNext_; ++sequence) {
      Slot& slot = slotOf(sequence);
      if (slot.state != SlotState::kPending) continue;
      const int host = hostFor(slot);
      if (host < 0) continue;
      slot.host = host;
      ++hosts_[host].active;
      slot.state = SlotState::kRunning;
      --pending_;
      return &slot;
    }
    return nullptr;
  }

  void work() {
    HtmlStruct* document = nullptr;
    Html_Create(&document);  // one page buffer per worker, reused page after page
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      Slot* slot = pick();
      if (slot == nullptr) {
        if (listEnded_ && pending_ == 0) break;
        ++idleWorkers_;
        workerWake_.wait(hold);
        --idleWorkers_;
        continue;
      }
      const bool skip = stopping_;
      hold.unlock();
      if (skip) {
        PageOutput_Reset(slot->output, nullptr, 0);
        slot->result = PageResult{};
      } else {
        load(document, *slot);
      }
      hold.lock();
      --hosts_[slot->host].active;
      slot->state = SlotState::kDone;
      // A host has room again: a page that waited for it may go now.
      if (pending_ > 0 && idleWorkers_ > 0) workerWake_.notify_all();
      emitReady(hold);
    }
    hold.unlock();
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
    slot.failed = PageSteps_RunSource(document, options_, &page, slot.output, &slot.result,
                                      &slot.bytes) != 1;
    if (slot.output->full == 1 && !slot.failed) {
      PageResult_Fail(&slot.result, "Error: Page output longer than %d bytes\n",
                      kPageOutputMaximum);
      slot.failed = true;
    }
    PageOutput_EndLine(slot.output);
  }

  // Writes the pages that are done, in list order, from the next one to print on. One thread
  // at a time prints; the others leave their pages to it. Called under the lock.
  void emitReady(std::unique_lock<std::mutex>& hold) {
    if (emitting_) return;
    emitting_ = true;
    for (;;) {
      Slot& slot = slotOf(emitNext_);
      if (emitNext_ >= readNext_ || slot.state != SlotState::kDone) break;
      hold.unlock();
      emit(slot);
      hold.lock();
      slot.state = SlotState::kFree;
      ++emitNext_;
      // The reader refills the window half a window at a time: fewer wake-ups than one a page.
      if (readerWaiting_ && (readNext_ - emitNext_ <= window_ / 2 || stopping_)) {
        readerWake_.notify_one();
      }
    }
    emitting_ = false;
  }

  // One page's output, or its error line; a loaded page's notice.
  void emit(Slot& slot) {
    const PageOutputStruct& output = *slot.output;
    const bool note = slot.source.kind == BatchSourceKind::kNote;
    if (!slot.failed && output.used > 0 && !stdoutFailed_) {
      if (sharedScreen_) {
        std::lock_guard<std::mutex> hold(stderrLock_);
        clearProgress();
      }
      if (Debug_WriteStdout(output.bytes, output.used) != 1) {
        stdoutFailed_ = true;
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
      }
    }
    {
      std::lock_guard<std::mutex> hold(stderrLock_);
      clearProgress();
      if (note) {
        writeErrorLine(slot.source.prefix, slot.source.prefixLength, slot.source.note);
      } else if (slot.failed) {
        writeErrorLine(slot.source.prefix, slot.source.prefixLength,
                       slot.result.error[0] != '\0' ? slot.result.error : "Error: Page failed\n");
      } else if (slot.result.notice[0] != '\0') {
        writeErrorLine(slot.source.prefix, slot.source.prefixLength, slot.result.notice);
      }
      if (!note) ++pages_;
      if (slot.failed) ++failures_;
      bytes_ += slot.bytes;
    }
    drawProgress(false);
  }

  void writeErrorLine(const char* prefix, int prefixLength, const char* message) {
    Debug_WriteStderr(prefix, prefixLength);
    Debug_WriteStderr(message, String_Length(message));
  }

  // The progress line, redrawn in place at most every kProgressInterval unless `now`.
  void drawProgress(bool now) {
    if (!progress_) return;
    const double time = Time_NowSeconds();
    std::lock_guard<std::mutex> hold(stderrLock_);
    if (!now && time - drawn_ < kProgressInterval) return;
    drawn_ = time;
    long long known = 0;
    bool ended = false;
    {
      std::lock_guard<std::mutex> state(lock_);
      known = readNext_;
      ended = listEnded_;
    }
    const double elapsed = time - started_;
    const double rate = elapsed > 0 ? static_cast<double>(pages_) / elapsed : 0;
    char clock[32];
    formatDuration(clock, sizeof clock, elapsed);
    char text[kLineSize];
    int used = String_Format(
        text, sizeof text, "\r%lld of %lld%s pages, %lld failed, %.1f pages/s, %.1f MB, %s", pages_,
        known, ended ? "" : "+", failures_, rate, static_cast<double>(bytes_) / 1e6, clock);
    if (ended && rate > 0 && used > 0) {
      char left[32];
      formatDuration(left, sizeof left, static_cast<double>(known - pages_) / rate);
      used += String_Format(text + used, static_cast<int>(sizeof text) - used, ", %s left", left);
    }
    if (used <= 0) return;
    Debug_WriteStderr(text, used);
    Debug_WriteStderr("\x1b[K", 3);  // the rest of a longer line drawn before
    shown_ = true;
  }

  // Takes the progress line off the screen before other lines go to standard error. Under
  // stderrLock_.
  void clearProgress() {
    if (!shown_) return;
    Debug_WriteStderr("\r\x1b[K", 4);
    shown_ = false;
  }

  void finish() {
    if (progress_) {
      std::lock_guard<std::mutex> hold(stderrLock_);
      clearProgress();
    }
    if (silent_) return;
    char text[kLineSize];
    int used = String_Format(text, sizeof text,
                             "Summary: %lld pages, %lld failed, %lld bytes, %.2f seconds", pages_,
                             failures_, bytes_, Time_NowSeconds() - started_);
    if (archives_ && used > 0) {
      used += String_Format(text + used, static_cast<int>(sizeof text) - used,
                            ", %lld records skipped", skipped_);
    }
    if (used <= 0) return;
    text[used++] = '\n';
    Debug_WriteStderr(text, used);
  }

  const OptionsStruct* options_;
  const int jobs_;
  const int perHost_;
  const int localLimit_;  // pages read locally at once
  const int window_;      // sources between the next to print and the next to read
  const bool json_;
  const bool silent_;
  const bool progress_;      // standard error is a terminal and -silent is absent
  const bool sharedScreen_;  // standard output goes to a terminal too: the line must go first
  const double started_;

  std::mutex lock_;                     // the window, the host table and the flags below
  std::condition_variable readerWake_;  // a half-empty window, or the end
  std::condition_variable workerWake_;  // a page to load, or the end
  bool readerWaiting_ = false;
  int idleWorkers_ = 0;
  Slot* slots_ = nullptr;
  Host* hosts_ = nullptr;
  long long readNext_ = 0;  // the next sequence the reader fills
  long long emitNext_ = 0;  // the next sequence to print
  int pending_ = 0;
  bool listEnded_ = false;
  bool emitting_ = false;
  bool stopping_ = false;  // standard output failed: the rest is skipped

  std::mutex stderrLock_;  // the lines on standard error and the counters below
  long long pages_ = 0;
  long long failures_ = 0;
  long long bytes_ = 0;
  double drawn_ = 0;
  bool shown_ = false;
  bool stdoutFailed_ = false;  // written by the printing thread only
  long long skipped_ = 0;
  bool archives_ = false;
};

}  // namespace

int Batch_IsRequested(const OptionsStruct* options) {
  VEK_CHECK_OBJECT(options, kOptionsTag);
  return options->list[0] != '\0' ? 1 : 0;
}

int Batch_Run(const OptionsStruct* options) {
  VEK_CHECK_OBJECT(options, kOptionsTag);
  const bool list = Options_Has(options, OptionId::kList) == 1;
  const int jobs = options->jobs > 0 ? options->jobs : kDefaultJobs;
  // Pages read locally keep the cores busy; more of them at once only share the same cores.
  int localLimit = jobs;
  if (options->jobs == 0) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    localLimit = cores > 0 && cores < jobs ? cores : jobs;
  }
  BatchReaderStruct* reader = nullptr;
  if (!BatchReader_Open(&reader, options->list, list)) return 0;
  // Whole pages go out one write each: a pipe that holds several of them keeps the printing
  // worker from waiting on the reader at every page.
  Debug_WidenStdoutPipe(kPipeBytes);
  Run batch(options, jobs, options->perHost, localLimit, Options_Has(options, OptionId::kJson) == 1,
            Options_Has(options, OptionId::kSilent) == 1);
  const int result = batch.run(reader);
  BatchReader_Close(&reader);
  return result;
}
