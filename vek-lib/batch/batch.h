// batch: many pages in one run: the sources of a list (files, addresses, web archives) loaded
// and printed concurrently, each page's output whole and in list order, with progress; and a
// crawl, the same run reading its sources from a queue that the printed pages extend.
#pragma once

struct CheckStruct;
struct OptionsStruct;

// How the run works. The calling thread reads the list into a window of 2 * jobs + 2 slots;
// -jobs page workers load the pending slots in list order (as their host has room); one writer
// prints each done slot in list order and frees it. Threads come from the platform layer.
//
// Locks: one lock guards the slots' states, the window's ends and the host table; a slot's
// buffers belong to the one thread whose state it is in (free: the reader, running: its worker,
// done: the writer), which uses them outside the lock. The only lock taken while it is held is
// the crawl's lock of its robots.txt rules, which never waits for it (the page steps'
// diagnostics take the debug lock only outside it). A thread woken by a state change is woken
// after the lock is let go.
//
// A crawl: the seeds, then each printed page's links, are weighed by the writer in page order
// (scope, depth, seen, -max-pages, robots.txt) and what passes is queued, so the queue's order,
// and the output's, does not depend on which worker finished first. The writer never waits on
// the network: a site's robots.txt is read by a worker, and only the weighing waits for it. The
// writer itself fills the window from the queue; the crawl ends when the queue is empty, nothing
// waits to be weighed and every page read is printed. A page's redirect is followed only when
// its target is allowed and new, decided once every page before it is printed (the worker waits
// without counting against -jobs), so no address is requested twice.
//
// Head of line: the reader is at most one window ahead of the next page to print, so a slow page
// holds up at most 2 * jobs + 1 pages behind it, done and kept whole in memory, before the reader
// waits for it.

// 1 when the run's `options` ask for a run over many pages (-list, -warc or -crawl), else 0.
int Batch_IsRequested(const OptionsStruct* options);

// Runs the page steps for every source of the -list file (- : standard input), or for every page
// of the -warc archive, as the run's `options` ask: -jobs pages in flight, -per-host connections
// to one host, each page's lines begun with its source and a tab (with -json a "source" field),
// one error line per failed page, progress on a terminal and a summary line unless -silent.
// With -crawl, the -url or -list addresses are seeds and the pages they lead to follow, each with
// its own line (status, error or -json page object) as the options ask.
// Returns 1 when every page succeeded; 0 when one failed, when standard output failed, or after
// one error line when the list or archive cannot be opened. With a `check` (null: none) each
// loaded page's links go to it (Check_VisitPage, in list order) and nothing of the page is
// printed.
int Batch_Run(const OptionsStruct* options, CheckStruct* check = nullptr);
