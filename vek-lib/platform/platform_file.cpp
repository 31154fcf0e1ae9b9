// platform: files and paths on POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>

#include "platform/platform_file.h"

namespace {

// The lowest number a moved descriptor may take: 0 to 2 belong to the standard streams even
// when they are closed, and 0 means "closed" to the file module.
constexpr int kFirstFreeDescriptor = 3;

int openFlags(const PlatformFileRequest& request) {
  int flags = O_CLOEXEC;
  switch (request.access) {
    case PlatformFileAccess::kRead:
      flags |= O_RDONLY;
      break;
    case PlatformFileAccess::kWrite:
      flags |= O_WRONLY;
      break;
    case PlatformFileAccess::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  if (request.append) flags |= O_APPEND;
  if (request.create) flags |= O_CREAT;
  if (request.truncate) flags |= O_TRUNC;
  return flags;
}

// Files the open creates are always readable, as on systems whose permissions only know
// "read-only" and "read-write"; a write-only file would lock its owner out.
mode_t createMode(const PlatformFileRequest& request) {
  mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
  if (request.writable) mode |= S_IWUSR | S_IWGRP | S_IWOTH;
  return mode;
}

}  // namespace

int Platform_OpenFile(const char* path, const PlatformFileRequest* request, int* descriptor) {
  *descriptor = 0;
  int fd;
  do {
    fd = ::open(path, openFlags(*request), createMode(*request));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  struct stat status;
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return 0;
  }
  if (fd < kFirstFreeDescriptor) {
    // Standard input was closed, so the open took its number; move it out of the way.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
    const int saved = errno;
    ::close(fd);
    if (moved < 0) {
      errno = saved;
      return 0;
    }
    fd = moved;
  }
  *descriptor = fd;
  return 1;
}

int Platform_ReadFile(int descriptor, void* buffer, int length, int* count) {
  *count = 0;
  if (length < 0) {
    errno = EINVAL;
    return 0;
  }
  ssize_t got;
  do {
    got = ::read(descriptor, buffer, static_cast<size_t>(length));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return 0;
  *count = static_cast<int>(got);
  return 1;
}

int Platform_WriteFile(int descriptor, const void* data, int length, int* count) {
  *count = 0;
  if (length < 0) {
    errno = EINVAL;
    return 0;
  }
  ssize_t put;
  do {
    put = ::write(descriptor, data, static_cast<size_t>(length));
  } while (put < 0 && errno == EINTR);
  if (put < 0) return 0;
  *count = static_cast<int>(put);
  return 1;
}

int Platform_SeekFile(int descriptor, std::int64_t offset, int origin, std::int64_t* position) {
  *position = -1;
  int whence;
  switch (origin) {
    case 0:
      whence = SEEK_SET;
      break;
    case 1:
      whence = SEEK_CUR;
      break;
    case 2:
      whence = SEEK_END;
      break;
    default:
      errno = EINVAL;
      return 0;
  }
  const off_t moved = ::lseek(descriptor, static_cast<off_t>(offset), whence);
  if (moved < 0) return 0;
  *position = static_cast<std::int64_t>(moved);
  return 1;
}

int Platform_CloseFile(int descriptor) {
  // Linux releases the number even when close reports EINTR, so it is never retried.
  if (::close(descriptor) == 0) return 1;
  return errno == EBADF ? 0 : 1;
}

int Platform_StatPath(const char* path, PlatformPathInfo* info) {
  *info = PlatformPathInfo{};
  struct stat status;
  if (::stat(path, &status) != 0) {
    info->accessDenied = errno == EACCES;
    return 0;
  }
  info->exists = true;
  info->isDirectory = S_ISDIR(status.st_mode);
  info->size = S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : 0;
  return 1;
}

int Platform_MakeDirectory(const char* path) {
  return ::mkdir(path, 0777) == 0 || errno == EEXIST ? 1 : 0;
}
