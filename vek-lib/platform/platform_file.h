// platform: files and paths on POSIX descriptors, under the file module. Paths are UTF-8.
// Results follow platform_core.h: 1, or 0 with the error number from Platform_GetLastError.
// Nothing here prints. Interrupted calls are retried. Descriptors handed out are never 0, so 0
// can mean "closed", and are closed on exec.
#pragma once

#include <cstdint>

#include "platform/platform_core.h"

enum class PlatformFileAccess : std::uint8_t { kRead, kWrite, kReadWrite };

struct PlatformFileRequest {
  PlatformFileAccess access;
  bool append;    // every write goes to the end
  bool create;    // create the file when it is missing
  bool truncate;  // empty an existing file
  bool writable;  // a file the open creates may be written; it may always be read
};

// Opens `path`; 1 with the descriptor, or 0 with it 0. A directory is refused (EISDIR) so that
// reading it cannot pass for an empty file.
int Platform_OpenFile(const char* path, const PlatformFileRequest* request, int* descriptor);
// One read of at most `length` bytes: 1 with the count (0 at the end), or 0 with it 0.
int Platform_ReadFile(int descriptor, void* buffer, int length, int* count);
// One write of at most `length` bytes: 1 with the count taken, or 0 with it 0.
int Platform_WriteFile(int descriptor, const void* data, int length, int* count);
// Moves the position by `offset` from the start (0), the current position (1) or the end (2):
// 1 with the new position, or 0 with it -1.
int Platform_SeekFile(int descriptor, std::int64_t offset, int origin, std::int64_t* position);
// Releases the descriptor; 0 (EBADF) when it was not open. It is released even when the close
// reports an error, so it must not be closed again.
int Platform_CloseFile(int descriptor);

struct PlatformPathInfo {
  bool exists;        // the path names something
  bool accessDenied;  // the system refused to look (EACCES)
  bool isDirectory;
  std::int64_t size;  // bytes of a regular file, else 0
};

// What `path` names (stat, following links); 1 when it exists, else 0 with *info telling
// whether access was denied.
int Platform_StatPath(const char* path, PlatformPathInfo* info);
// Creates one directory (mode 0777 less the umask); 1 when made or already there (EEXIST).
int Platform_MakeDirectory(const char* path);
