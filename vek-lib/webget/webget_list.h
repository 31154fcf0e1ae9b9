// webget (inside the module): freeing a list of entries, the one way every list goes.
#pragma once

#include "vek-core/vek-core.h"

// Frees every entry of the list at *head (entries linked by `next`) and leaves it empty.
template <class Entry>
void WebGetList_Free(Entry** head) {
  constexpr const char* kListModule = "webget";
  Entry* entry = *head;
  while (entry != nullptr) {
    Entry* next = entry->next;
    Memory_FreeObject(&entry, kListModule, __LINE__);
    entry = next;
  }
  *head = nullptr;
}
