// file: the file stream object and the path services.
#include "file/file.h"

#include "platform/platform_file.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "file";

constexpr char16_t kSeparator = u'/';
// UTF-8 needs at most three bytes per UTF-16 code unit (a surrogate pair takes four for two).
constexpr int kSystemPathSize = (kFilePathSize - 1) * 3 + 1;

using SystemPath = char[kSystemPathSize];

// Encodes a wide path as UTF-8 for the system, joining surrogate pairs into one character so
// that names outside the basic plane reach the system as written. A lone surrogate is encoded
// as its own unit. At most kFilePathSize - 1 code units are read.
void toSystemPath(const char16_t* path, SystemPath& out) {
  int used = 0;
  int units = 0;
  for (int i = 0; i < kFilePathSize - 1 && path[i] != 0; i += units) {
    used += String_EncodeUtf8(path + i, kFilePathSize - 1 - i, Utf16Surrogates::kPairs, out + used,
                              &units);
  }
  out[used] = 0;
}

PlatformFileRequest fileRequest(std::uint32_t flags) {
  PlatformFileRequest request{};
  if (flags & kFileRead) {
    request.access = PlatformFileAccess::kRead;
  } else if (flags & kFileWrite) {
    request.access = PlatformFileAccess::kWrite;
  } else if (flags & kFileReadWrite) {
    request.access = PlatformFileAccess::kReadWrite;
  } else {
    request.access = PlatformFileAccess::kRead;
  }
  request.append = (flags & kFileAppend) != 0;
  request.create = (flags & kFileCreate) != 0;
  request.truncate = (flags & kFileTruncate) != 0;
  request.writable = (flags & kFileWritable) != 0;
  return request;
}

int createDirectory(const char16_t* path) {
  char16_t local[kFilePathSize];
  String_CopyNW(local, path, kFilePathSize);
  int length = String_LengthW(local);
  if (length == 0) return 0;
  if (File_IsDirectory(local)) return 1;

  // The parent: everything before the last separator, once a trailing one is dropped; the root
  // keeps its separator. A path without a separator is relative and cannot be created here.
  char16_t parent[kFilePathSize];
  String_CopyNW(parent, local, kFilePathSize);
  int parentLength = length;
  if (parent[parentLength - 1] == kSeparator) parent[--parentLength] = 0;
  const char16_t* last = nullptr;
  if (parentLength > 0) String_FindLastCharW(parent, kSeparator, &last);
  if (last == nullptr) return 0;
  const int cut = static_cast<int>(last - parent);
  parent[cut == 0 ? 1 : cut] = 0;
  if (!createDirectory(parent)) return 0;

  if (local[length - 1] != kSeparator) String_AppendNW(local, u"/", kFilePathSize);
  SystemPath system;
  toSystemPath(local, system);
  if (Platform_MakeDirectory(system)) return 1;
  const int error = Platform_GetLastError();  // before the message's own calls
  VEK_MESSAGE("Error: Cannot create directory (%d) [%s]\n", error, system);
  return 0;
}

}  // namespace

int File_Create(FileStruct** file) {
  VEK_CHECK_POINTER(file);
  *file = nullptr;
  FileStruct* created = VEK_NEW(FileStruct);
  created->tag = kFileTag;
  *file = created;
  return 1;
}

int File_Delete(FileStruct** file) {
  VEK_CHECK_POINTER(file);
  VEK_CHECK_OBJECT(*file, kFileTag);
  if (File_IsOpen(*file)) File_Close(*file);
  VEK_DELETE(file);
  return 1;
}

int File_Open(FileStruct* file, const char16_t* path, std::uint32_t flags) {
  VEK_CHECK_OBJECT(file, kFileTag);
  VEK_CHECK_POINTER(path);
  if (File_IsOpen(file)) File_Close(file);

  const PlatformFileRequest request = fileRequest(flags);
  char16_t resolved[kFilePathSize];
  File_ResolvePath(path, resolved, kFilePathSize);
  if (!(flags & kFileRead)) {
    char16_t directory[kFilePathSize];
    // A directory that cannot be made shows up as the open's own failure.
    if (File_GetDirectoryPart(resolved, directory, kFilePathSize)) File_CreateDirectory(directory);
  }

  SystemPath system;
  toSystemPath(path, system);
  int descriptor = 0;
  if (!Platform_OpenFile(system, &request, &descriptor)) return 0;
  file->descriptor = descriptor;
  String_CopyNW(file->path, resolved, kFilePathSize);
  return 1;
}

int File_Close(FileStruct* file) {
  VEK_CHECK_OBJECT(file, kFileTag);
  file->path[0] = 0;
  if (file->descriptor != 0) Platform_CloseFile(file->descriptor);
  file->descriptor = 0;
  return 1;
}

int File_IsOpen(const FileStruct* file) {
  VEK_CHECK_OBJECT(file, kFileTag);
  return file->descriptor != 0 ? 1 : 0;
}

int File_Read(FileStruct* file, void* buffer, int length, int* count) {
  VEK_CHECK_OBJECT(file, kFileTag);
  VEK_CHECK_POINTER(count);
  *count = 0;
  if (file->descriptor == 0) return 0;  // descriptor 0 would be standard input
  return Platform_ReadFile(file->descriptor, buffer, length, count);
}

int File_Write(FileStruct* file, const void* data, int length, int* count) {
  VEK_CHECK_OBJECT(file, kFileTag);
  VEK_CHECK_POINTER(count);
  *count = -1;
  if (file->descriptor == 0) return 0;
  int written = 0;
  if (!Platform_WriteFile(file->descriptor, data, length, &written)) return 0;
  *count = written;
  return 1;
}

int File_Seek(FileStruct* file, std::int64_t offset, int origin) {
  VEK_CHECK_OBJECT(file, kFileTag);
  if (file->descriptor == 0) return 0;
  std::int64_t position = 0;
  return Platform_SeekFile(file->descriptor, offset, origin, &position);
}

int File_GetSizeByPath(const char16_t* path, std::int64_t* size) {
  VEK_CHECK_POINTER(path);
  VEK_CHECK_POINTER(size);
  *size = 0;
  SystemPath system;
  toSystemPath(path, system);
  PlatformPathInfo info;
  if (!Platform_StatPath(system, &info)) return 0;
  *size = info.size;
  return 1;
}

int File_Exists(const char16_t* path) {
  VEK_CHECK_POINTER(path);
  SystemPath system;
  toSystemPath(path, system);
  PlatformPathInfo info;
  return Platform_StatPath(system, &info) || info.accessDenied ? 1 : 0;
}

int File_IsDirectory(const char16_t* path) {
  VEK_CHECK_POINTER(path);
  if (path[0] == 0) return 0;
  SystemPath system;
  toSystemPath(path, system);
  PlatformPathInfo info;
  return Platform_StatPath(system, &info) && info.isDirectory ? 1 : 0;
}

int File_ResolvePath(const char16_t* path, char16_t* out, int capacity) {
  VEK_CHECK_POINTER(path);
  VEK_CHECK_POINTER(out);
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (path[0] == kSeparator) {
    String_CopyNW(out, path, capacity);
    return 1;
  }
  if (!Process_GetCurrentDirectory(out, capacity)) {
    String_CopyNW(out, path, capacity);
    return 0;
  }
  // A path too long for the rest of the buffer is not appended: the directory alone stays.
  String_AppendNW(out, path, capacity);
  return 1;
}

int File_GetDirectoryPart(const char16_t* path, char16_t* out, int capacity) {
  VEK_CHECK_POINTER(path);
  VEK_CHECK_POINTER(out);
  if (capacity <= 0) return 0;
  out[0] = 0;
  const char16_t* last = nullptr;
  if (path[0] == 0 || !String_FindLastCharW(path, kSeparator, &last)) return 1;
  const int length = static_cast<int>(last - path) + 1;
  if (length >= capacity) return 0;
  String_CopyNW(out, path, length + 1);
  return 1;
}

int File_CreateDirectory(const char16_t* path) {
  VEK_CHECK_POINTER(path);
  return createDirectory(path);
}
