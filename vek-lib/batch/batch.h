// batch: many pages in one run: the sources of a list (files, addresses, web archives) loaded
// and printed concurrently, each page's output whole and in list order, with progress.
#pragma once

struct OptionsStruct;

// 1 when the run's `options` ask for a run over many pages (-list or -warc), else 0.
int Batch_IsRequested(const OptionsStruct* options);

// Runs the page steps for every source of the -list file (- : standard input), or for every page
// of the -warc archive, as the run's `options` ask: -jobs pages in flight, -per-host connections
// to one host, each page's lines begun with its source and a tab (with -json a "source" field),
// one error line per failed page, progress on a terminal and a summary line unless -silent.
// Returns 1 when every page succeeded; 0 when one failed, when standard output failed, or after
// one error line when the list or archive cannot be opened.
int Batch_Run(const OptionsStruct* options);
