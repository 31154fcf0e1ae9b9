// file: file streams over platform descriptors, and path services (resolve, exists, directory
// part, size, recursive directory creation). Paths are wide (UTF-16) texts of at most
// kFilePathSize code units with the terminator.
#pragma once

#include <cstdint>
#include <type_traits>

#include "vek-core/vek-core.h"

inline constexpr char kFileTag[] = "FileStruct (file)";

// Code units of a path, terminator included: the limit vek-core keeps for process paths and
// lock names, which lie below this module.
inline constexpr int kFilePathSize = kPathSize;

// Open flags for File_Open.
inline constexpr std::uint32_t kFileRead = 0x001;
inline constexpr std::uint32_t kFileWrite = 0x002;      // when kFileRead is clear
inline constexpr std::uint32_t kFileBinary = 0x004;     // no effect on this platform
inline constexpr std::uint32_t kFileText = 0x008;       // no effect on this platform
inline constexpr std::uint32_t kFileCreate = 0x010;     // create when missing
inline constexpr std::uint32_t kFileTruncate = 0x020;   // empty an existing file
inline constexpr std::uint32_t kFileReadable = 0x040;   // a created file may be read (always)
inline constexpr std::uint32_t kFileWritable = 0x080;   // a created file may be written
inline constexpr std::uint32_t kFileReadWrite = 0x100;  // when kFileRead and kFileWrite are clear
inline constexpr std::uint32_t kFileAppend = 0x200;     // every write goes to the end

// The flags of this system's callers: reading a page, writing a download afresh, resuming one.
inline constexpr std::uint32_t kFileOpenReadBinary = kFileRead | kFileBinary | kFileReadable;
inline constexpr std::uint32_t kFileOpenWriteResume =
    kFileWrite | kFileBinary | kFileCreate | kFileWritable;
inline constexpr std::uint32_t kFileOpenWriteNew = kFileOpenWriteResume | kFileTruncate;
// The sets keep the numbers they have always had.
static_assert(kFileOpenReadBinary == 0x45 && kFileOpenWriteNew == 0xB6 &&
              kFileOpenWriteResume == 0x96);

// One file; open exactly when `descriptor` is not 0. Closing releases the descriptor directly.
struct FileStruct {
  const char* tag;
  int descriptor;                // 0 while closed
  char16_t path[kFilePathSize];  // the resolved path of the open file; empty while closed
};
static_assert(std::is_standard_layout_v<FileStruct> && std::is_trivial_v<FileStruct>);

// Allocates a closed file object into *file; cannot fail: 1.
int File_Create(FileStruct** file);
// Closes the file when open, frees the object and nulls *file. 1.
int File_Delete(FileStruct** file);
// Opens `path` with the open flags; an open file is closed first. Unless kFileRead is set, the
// missing directories of the path are created first. 1, or 0 with the object closed.
int File_Open(FileStruct* file, const char16_t* path, std::uint32_t flags);
// Empties the path and releases the descriptor. 1.
int File_Close(FileStruct* file);
// 1 when the file is open.
int File_IsOpen(const FileStruct* file);
// One read of at most `length` bytes; *count gets the number read (0 at the end). 1, or 0 with
// *count 0 on an error or a closed file.
int File_Read(FileStruct* file, void* buffer, int length, int* count);
// One write of `length` bytes; *count gets the number written (possibly fewer). 1, or 0 with
// *count -1 on an error or a closed file.
int File_Write(FileStruct* file, const void* data, int length, int* count);
// Moves the position by `offset` from the start (0), the current position (1) or the end (2).
// 1, or 0 when the system refuses (a negative position, a closed file, another origin).
int File_Seek(FileStruct* file, std::int64_t offset, int origin);

// The size of the file at `path` into *size (0 for a directory). 1, or 0 with *size 0 when
// nothing is there.
int File_GetSizeByPath(const char16_t* path, std::int64_t* size);
// 1 when something exists at `path`, or the system refused to look for lack of access.
int File_Exists(const char16_t* path);
// 1 when `path` names a directory; 0 for the empty text, a missing path or another kind.
int File_IsDirectory(const char16_t* path);
// An absolute path ("/...") is copied, cut to fit `out` of `capacity` code units with the
// terminator; a relative one follows the current directory (which alone stays when both do not
// fit). 1, or 0 with a copy of `path` when the current directory is unknown (nothing written for
// a capacity of 0 or less).
int File_ResolvePath(const char16_t* path, char16_t* out, int capacity);
// Everything of `path` up to and including its last "/" (empty when there is none). 1, or 0
// with `out` empty when that does not fit `capacity` code units with the terminator.
int File_GetDirectoryPart(const char16_t* path, char16_t* out, int capacity);
// Creates the absolute directory `path` and every missing parent. 1 when it exists afterwards;
// 0 for an empty or relative path and when the system refuses (with a message).
int File_CreateDirectory(const char16_t* path);
