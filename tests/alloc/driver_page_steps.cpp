// The driver's page steps, built into this test so that allocation failures are forced along
// the very code the tool runs (the driver is an executable, not a library).
#include "../../main/page_steps.cpp"
