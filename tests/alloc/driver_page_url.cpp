// The driver's URL branch, built into this test with the page steps that call it.
#include "../../main/page_url.cpp"
