// The driver's page steps (placeholder until the HTML document lands).
#include "page_steps.h"

int PageSteps_Run(const char16_t* /*line*/) { return 0; }
