// batch: many pages in one run: the sources of a list (files, addresses, web archives) loaded
// and printed concurrently, each page's output whole and in list order, with progress.
#pragma once

struct CheckStruct;
struct OptionsStruct;

// How the run works. The calling thread reads the list into a window of 2 * jobs + 2 slots;
// -jobs page workers load the pending slots in list order (as their host has room); one writer
// prints each done slot in list order and frees it. Threads come from the platform layer.
//
// Locks: one lock guards the slots' states, the window's ends and the host table; a slot's
// buffers belong to the one thread whose state it is in (free: the reader, running: its worker,
// done: the writer), which uses them outside the lock. No other lock is taken while it is held
// (the page steps' diagnostics take the debug lock only outside it), so there is no lock order.
//
// Head of line: the reader is at most one window ahead of the next page to print, so a slow page
// holds up at most 2 * jobs + 1 pages behind it, done and kept whole in memory, before the reader
// waits for it.

// 1 when the run's `options` ask for a run over many pages (-list or -warc), else 0.
int Batch_IsRequested(const OptionsStruct* options);

// Runs the page steps for every source of the -list file (- : standard input), or for every page
// of the -warc archive, as the run's `options` ask: -jobs pages in flight, -per-host connections
// to one host, each page's lines begun with its source and a tab (with -json a "source" field),
// one error line per failed page, progress on a terminal and a summary line unless -silent.
// Returns 1 when every page succeeded; 0 when one failed, when standard output failed, or after
// one error line when the list or archive cannot be opened. With a `check` (null: none) each
// loaded page's links go to it (Check_VisitPage, in list order) and nothing of the page is
// printed.
int Batch_Run(const OptionsStruct* options, CheckStruct* check = nullptr);
