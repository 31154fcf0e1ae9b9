// batch (inside the module): a crawl's frontier: the seeds, then the links of the pages printed,
// each address once, breadth first, inside its seed's scope and its site's robots.txt.
#pragma once

#include <string>

#include "batch/batch_sources.h"
#include "check/check.h"

struct BatchCrawlStruct;
struct HtmlStruct;
struct OptionsStruct;
struct PageFetchInfo;

// Where a queued address stands in the crawl.
struct BatchCrawlEntry {
  int seed;     // the seed whose scope it is in
  int depth;    // links followed from the seed
  int delayMs;  // between the starts of two requests to its host (-delay, Crawl-delay)
};

// What became of a page's redirect: followed, or refused before its request because
// robots.txt keeps the target out or the target was already seen.
enum class BatchRedirect { kFollowed, kRobots, kDuplicate };

// The crawl's figures for the summary line.
struct BatchCrawlCounts {
  long long robots;      // addresses robots.txt keeps out
  long long outOfScope;  // links outside their seed's scope (other schemes included)
  long long tooDeep;     // links beyond -depth
  long long duplicates;  // links to addresses already queued or fetched
  long long overLimit;   // links past -max-pages
  long long notHtml;     // pages fetched whose type is no HTML, so not read for links
};

// A crawl for the run's `options` (-depth, -max-pages, -scope, -robots, -delay) into *crawl;
// cannot fail.
void BatchCrawl_Create(BatchCrawlStruct** crawl, const OptionsStruct* options);
// Frees the crawl, its queue and its robots.txt rules, nulling *crawl; null does nothing.
void BatchCrawl_Delete(BatchCrawlStruct** crawl);
// Adds the seed `address`, to be weighed (and queued, or counted as a duplicate or kept out by
// robots.txt) by BatchCrawl_Advance: 1; 0 with one error line (line end included) in `error` of
// kBatchNoteSize bytes when it is no http or https address. Before the run's threads.
int BatchCrawl_AddSeed(BatchCrawlStruct* crawl, const char* address, char* error);
// 1 when an address waits in the queue, else 0.
int BatchCrawl_HasQueued(const BatchCrawlStruct* crawl);
// The first queued address into `source` (an address source) and *entry: 1, or 0 when the
// queue is empty.
int BatchCrawl_Next(BatchCrawlStruct* crawl, BatchSource* source, BatchCrawlEntry* entry);
// The links the loaded page in `document` leads to, in page order, each in the crawl's URL form
// and ended by a line end, into *links (emptied first). None when the page is no HTML (counted
// by BatchCrawl_Weigh), its final address left its seed's scope, or it says nofollow. Safe from
// any worker: it reads only what the seeds fixed.
void BatchCrawl_CollectLinks(const BatchCrawlStruct* crawl, HtmlStruct* document,
                             const OptionsStruct* options, const PageFetchInfo* info,
                             const BatchCrawlEntry* entry, std::string* links);
// Whether a page's transfer may follow a redirect to `url` (absolute): kRobots when the
// robots.txt of its site keeps it out (read first, on this thread, when no other thread reads
// it), else kFollowed. Safe from any worker.
BatchRedirect BatchCrawl_JudgeRedirect(BatchCrawlStruct* crawl, const char* url);
// Marks the redirect target `url` (absolute) seen: 1 when it was new, 0 when it was seen or
// queued before (the hop is then refused; a target the crawl cannot keep counts as new). Only
// while nothing is weighed or claimed at once: the run calls it in page order, once everything
// before the page is weighed.
int BatchCrawl_ClaimRedirect(BatchCrawlStruct* crawl, const char* url);
// In page order, from the writer: adds the printed page to the pages BatchCrawl_Advance weighs:
// its final address, its `redirect` (counted when refused) and its `links` (from
// BatchCrawl_CollectLinks, taken: *links is left empty). `fetched`: the transfer succeeded.
void BatchCrawl_Weigh(BatchCrawlStruct* crawl, const PageFetchInfo* info, bool fetched,
                      BatchRedirect redirect, const BatchCrawlEntry* entry, std::string* links);
// From the writer, which never waits on the network: weighs the seeds and pages added, in
// order, marking their final addresses seen and their links against the scope, the depth, the
// addresses seen, -max-pages and robots.txt. 1 when all are weighed; 0 when it stopped at a site
// whose robots.txt is still to come (asked of the workers: BatchCrawl_TakeWantedRobots), to go
// on once it came. What passes waits for BatchCrawl_Publish.
int BatchCrawl_Advance(BatchCrawlStruct* crawl);
// An origin whose robots.txt the writer waits for into *origin, for the calling worker to read
// (BatchCrawl_ReadRobots): 1, or 0 when none waits.
int BatchCrawl_TakeWantedRobots(BatchCrawlStruct* crawl, std::string* origin);
// Reads the robots.txt of `origin` (taken with BatchCrawl_TakeWantedRobots) on this thread.
void BatchCrawl_ReadRobots(BatchCrawlStruct* crawl, const std::string& origin);
// Moves the addresses BatchCrawl_Weigh let pass to the end of the queue; under the run's lock.
void BatchCrawl_Publish(BatchCrawlStruct* crawl);
// What the crawl makes of a link -check is about to request, `url` absolute: kKeptOut when the
// robots.txt read for its site disallows it (a site whose robots.txt was not read keeps nothing
// out), kOutOfScope when `scoped` and no seed's scope holds it, else kCheck. Never fetches;
// after the run's threads.
CheckVerdict BatchCrawl_Judge(const BatchCrawlStruct* crawl, const char* url, bool scoped);
// The figures so far; cannot fail.
BatchCrawlCounts BatchCrawl_GetCounts(const BatchCrawlStruct* crawl);
