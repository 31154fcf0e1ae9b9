// The driver's page steps: load one page from a file or a URL and print what the switches ask.
#pragma once

// Runs the page steps for the whole command line `line`. Returns 1 when a page was loaded and
// its pieces printed with no requested source (in, url) failing, else 0; the driver exits with
// status 0 for 1 and status 1 for 0.
int PageSteps_Run(const char16_t* line);
