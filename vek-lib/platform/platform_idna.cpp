// platform: IDNA through libidn2, loaded on first use.
#include "platform/platform_idna.h"

#include <dlfcn.h>
#include <idn2.h>

#include <cstdlib>
#include <cstring>

namespace {

struct IdnaLibrary {
  decltype(&::idn2_to_ascii_8z) toAscii;
  decltype(&::idn2_free) release;
};

// Loaded once for the process and kept; null when the library or a function is missing.
const IdnaLibrary* library() {
  static const IdnaLibrary* const loaded = []() -> const IdnaLibrary* {
    void* handle = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static IdnaLibrary table{};
    table.toAscii =
        reinterpret_cast<decltype(&::idn2_to_ascii_8z)>(dlsym(handle, "idn2_to_ascii_8z"));
    table.release = reinterpret_cast<decltype(&::idn2_free)>(dlsym(handle, "idn2_free"));
    if (table.toAscii == nullptr || table.release == nullptr) return nullptr;
    return &table;
  }();
  return loaded;
}

}  // namespace

int Platform_DomainToAscii(const char* domain, char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return 0;
  out[0] = '\0';
  const IdnaLibrary* idn = library();
  if (domain == nullptr || idn == nullptr) return 0;
  char* result = nullptr;
  // Non-transitional UTS #46 processing keeps ß and ς as they are, as browsers do.
  if (idn->toAscii(domain, &result, IDN2_NONTRANSITIONAL) != IDN2_OK || result == nullptr) {
    if (result != nullptr) idn->release(result);
    return 0;
  }
  const std::size_t length = std::strlen(result);
  const bool fits = length < static_cast<std::size_t>(capacity);
  if (fits) std::memcpy(out, result, length + 1);
  idn->release(result);
  return fits ? 1 : 0;
}
