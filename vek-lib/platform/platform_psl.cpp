// platform: the Public Suffix List through libpsl, loaded on first use.
#include "platform/platform_psl.h"

#include <dlfcn.h>
#include <libpsl.h>

#include <cstring>

namespace {

struct PslLibrary {
  decltype(&::psl_registrable_domain) registrableDomain;
  const psl_ctx_t* context;  // kept for the process: the list is read once
};

// Loaded once for the process and kept; null when the library, a function or the list is missing.
const PslLibrary* library() {
  static const PslLibrary* const loaded = []() -> const PslLibrary* {
    void* handle = dlopen("libpsl.so.5", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    const auto latest = reinterpret_cast<decltype(&::psl_latest)>(dlsym(handle, "psl_latest"));
    const auto builtin = reinterpret_cast<decltype(&::psl_builtin)>(dlsym(handle, "psl_builtin"));
    static PslLibrary table{};
    table.registrableDomain = reinterpret_cast<decltype(&::psl_registrable_domain)>(
        dlsym(handle, "psl_registrable_domain"));
    if (table.registrableDomain == nullptr || builtin == nullptr) return nullptr;
    // The system's file when it is newer than the copy built into the library.
    if (latest != nullptr) table.context = latest(nullptr);
    if (table.context == nullptr) table.context = builtin();
    if (table.context == nullptr) return nullptr;
    return &table;
  }();
  return loaded;
}

}  // namespace

int Platform_RegistrableDomain(const char* host, char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return 0;
  out[0] = '\0';
  const PslLibrary* psl = library();
  if (host == nullptr || psl == nullptr) return 0;
  // The answer points into `host` itself: nothing to free.
  const char* domain = psl->registrableDomain(psl->context, host);
  if (domain == nullptr) return 0;
  const std::size_t length = std::strlen(domain);
  if (length >= static_cast<std::size_t>(capacity)) return 0;
  std::memcpy(out, domain, length + 1);
  return 1;
}
