// The driver's -absolute resolution, built into this test with the page steps that call it.
#include "../../main/page_absolute.cpp"
