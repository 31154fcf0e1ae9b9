// Runs a piece of a test with the diagnostics started and returns what reached standard output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vek-core/vek-core.h"

namespace vek_test {

// Starts the diagnostics on `flags` (and the log `logName`, if any), runs `body` while standard
// output is captured, then stops them again.
template <class Fn>
std::string captured(std::uint32_t flags, Fn body, const char16_t* logName = nullptr) {
  Debug_Start(logName, flags);
  testing::internal::CaptureStdout();
  body();
  std::string out = testing::internal::GetCapturedStdout();
  Debug_Start(nullptr, 0);
  Debug_Stop();
  return out;
}

}  // namespace vek_test
