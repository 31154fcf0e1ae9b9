// vek-assert: the checks every module makes on its arguments and the fatal stop they end in.
// It sits below every other module and uses none of them; the module that owns the message
// sinks installs the stop that writes there.
#pragma once

// A stop writes `message` where the process's messages go and ends the process with status 1;
// `module` and `line` name the check that failed.
using AssertStop = void (*)(const char* module, int line, const char* message);

// Makes `stop` the fatal stop of every check; null restores the plain one (the message on
// standard error, then exit status 1). A stop that returns is followed by the plain one.
// Cannot fail; 1.
int Assert_SetStop(AssertStop stop);

// The fatal stop with `message` as it is; never returns.
[[noreturn, gnu::cold]] void Assert_Fatal(const char* module, int line, const char* message);
// The fatal stop for a null pointer at the check in `module` at `line`; never returns.
[[noreturn, gnu::cold]] void Assert_Pointer(const char* module, int line);
// The fatal stop for an object whose type tag `actual` is not `expected`; never returns.
[[noreturn, gnu::cold]] void Assert_Type(const void* object, const char* actual,
                                         const char* expected, const char* module, int line);

// Checks in one line each, naming the file's kModule and the line of the check.
#define VEK_CHECK_POINTER(pointer)                               \
  do {                                                           \
    if ((pointer) == nullptr) Assert_Pointer(kModule, __LINE__); \
  } while (0)

#define VEK_CHECK_OBJECT(object, expectedTag)                                 \
  do {                                                                        \
    if ((object) == nullptr) Assert_Pointer(kModule, __LINE__);               \
    if ((object)->tag != (expectedTag)) {                                     \
      Assert_Type((object), (object)->tag, (expectedTag), kModule, __LINE__); \
    }                                                                         \
  } while (0)

#define VEK_FATAL(message) Assert_Fatal(kModule, __LINE__, (message))
