// socket: the Windows Sockets error names, the mapping of system error numbers onto them and
// the thread's last socket error.
#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/platform_socket.h"
#include "socket/socket.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "socket";

// One row of the name table: a socket error number and the message text Socket_GetErrorName
// returns for it.
struct ErrorName {
  int number;
  const char* text;
};

// Sorted by number for the binary search.
constexpr ErrorName kErrorNames[] = {
    {kSocketErrorInterrupted, "Interrupted system call"},
    {kSocketErrorBadFile, "Bad file number"},
    {kSocketErrorAccessDenied, "Permission denied"},
    {kSocketErrorBadAddress, "Bad address"},
    {kSocketErrorInvalidArgument, "Invalid argument"},
    {kSocketErrorTooManySockets, "Too many open sockets"},
    {kSocketErrorWouldBlock, "Operation would block"},
    {kSocketErrorInProgress, "Operation now in progress"},
    {kSocketErrorAlreadyInProgress, "Operation already in progress"},
    {kSocketErrorNotSocket, "Socket operation on non-socket"},
    {kSocketErrorNoDestination, "Destination address required"},
    {kSocketErrorMessageTooLong, "Message too long"},
    {kSocketErrorWrongProtocolType, "Protocol wrong type for socket"},
    {kSocketErrorBadProtocolOption, "Bad protocol option"},
    {kSocketErrorProtocolNotSupported, "Protocol not supported"},
    {kSocketErrorSocketTypeNotSupported, "Socket type not supported"},
    {kSocketErrorNotSupported, "Operation not supported on socket"},
    {kSocketErrorProtocolFamilyNotSupported, "Protocol family not supported"},
    {kSocketErrorAddressFamilyNotSupported, "Address family not supported"},
    {kSocketErrorAddressInUse, "Address already in use"},
    {kSocketErrorAddressNotAvailable, "Can't assign requested address"},
    {kSocketErrorNetworkDown, "Network is down"},
    {kSocketErrorNetworkUnreachable, "Network is unreachable"},
    {kSocketErrorNetworkReset, "Net connection reset"},
    {kSocketErrorConnectionAborted, "Software caused connection abort"},
    {kSocketErrorConnectionReset, "Connection reset by peer"},
    {kSocketErrorNoBufferSpace, "No buffer space available"},
    {kSocketErrorAlreadyConnected, "Socket is already connected"},
    {kSocketErrorNotConnected, "Socket is not connected"},
    {kSocketErrorShutdown, "Can't send after socket shutdown"},
    {kSocketErrorTooManyReferences, "Too many references: can't splice"},
    {kSocketErrorTimedOut, "Connection timed out"},
    {kSocketErrorConnectionRefused, "Connection refused"},
    {kSocketErrorTooManyLinks, "Too many levels of symbolic links"},
    {kSocketErrorNameTooLong, "File name too long"},
    {kSocketErrorHostDown, "Host is down"},
    {kSocketErrorHostUnreachable, "No route to host"},
    {kSocketErrorDirectoryNotEmpty, "Directory not empty"},
    {kSocketErrorTooManyProcesses, "Too many processes"},
    {kSocketErrorTooManyUsers, "Too many users"},
    {kSocketErrorQuotaExceeded, "Disc quota exceeded"},
    {kSocketErrorStaleHandle, "Stale NFS file handle"},
    {kSocketErrorTooManyRemoteLevels, "Too many levels of remote in path"},
    {kSocketErrorSystemNotReady, "Network system is unavailable"},
    {kSocketErrorVersionNotSupported, "Winsock version out of range"},
    {kSocketErrorNotInitialised, "WSAStartup not yet called"},
    {kSocketErrorShutdownInProgress, "Graceful shutdown in progress"},
    {kSocketErrorHostNotFound, "Host not found"},
    {kSocketErrorNoData, "No host data of that type was found"},
};
// Checked at compile time because Socket_GetErrorName's lower_bound relies on this order. A row
// inserted out of place stops the build instead of making lookups silently miss.
static_assert(std::is_sorted(std::begin(kErrorNames), std::end(kErrorNames),
                             [](const ErrorName& a, const ErrorName& b) {
                               // With a strict less-than, two rows with the same number still
                               // pass. The lookup then returns the first of them.
                               return a.number < b.number;
                             }));

// One row of the mapping: a system value (an errno, or one of the platform's lookup failures) and
// the socket error number it is reported as.
struct ErrorMapping {
  int system;
  int number;
};

// Where the system has two names for one number (EAGAIN/EWOULDBLOCK, ENOTSUP/EOPNOTSUPP) the
// duplicate row is harmless: the first match wins. EPIPE is a send after the connection was
// shut down, by either side.
constexpr ErrorMapping kSystemErrors[] = {
    {EINTR, kSocketErrorInterrupted},
    {EBADF, kSocketErrorBadFile},
    {EACCES, kSocketErrorAccessDenied},
    {EPERM, kSocketErrorAccessDenied},
    {EFAULT, kSocketErrorBadAddress},
    {EINVAL, kSocketErrorInvalidArgument},
    {EMFILE, kSocketErrorTooManySockets},
    {ENFILE, kSocketErrorTooManySockets},
    {EAGAIN, kSocketErrorWouldBlock},
    {EWOULDBLOCK, kSocketErrorWouldBlock},
    {EINPROGRESS, kSocketErrorInProgress},
    {EALREADY, kSocketErrorAlreadyInProgress},
    {ENOTSOCK, kSocketErrorNotSocket},
    {EDESTADDRREQ, kSocketErrorNoDestination},
    {EMSGSIZE, kSocketErrorMessageTooLong},
    {EPROTOTYPE, kSocketErrorWrongProtocolType},
    {ENOPROTOOPT, kSocketErrorBadProtocolOption},
    {EPROTONOSUPPORT, kSocketErrorProtocolNotSupported},
    {ESOCKTNOSUPPORT, kSocketErrorSocketTypeNotSupported},
    {EOPNOTSUPP, kSocketErrorNotSupported},
    {ENOTSUP, kSocketErrorNotSupported},
    {EPFNOSUPPORT, kSocketErrorProtocolFamilyNotSupported},
    {EAFNOSUPPORT, kSocketErrorAddressFamilyNotSupported},
    {EADDRINUSE, kSocketErrorAddressInUse},
    {EADDRNOTAVAIL, kSocketErrorAddressNotAvailable},
    {ENETDOWN, kSocketErrorNetworkDown},
    {ENETUNREACH, kSocketErrorNetworkUnreachable},
    {ENETRESET, kSocketErrorNetworkReset},
    {ECONNABORTED, kSocketErrorConnectionAborted},
    {ECONNRESET, kSocketErrorConnectionReset},
    {ENOBUFS, kSocketErrorNoBufferSpace},
    {ENOMEM, kSocketErrorNoBufferSpace},
    {EISCONN, kSocketErrorAlreadyConnected},
    {ENOTCONN, kSocketErrorNotConnected},
    {ESHUTDOWN, kSocketErrorShutdown},
    {EPIPE, kSocketErrorShutdown},
    {ETOOMANYREFS, kSocketErrorTooManyReferences},
    {ETIMEDOUT, kSocketErrorTimedOut},
    {ECONNREFUSED, kSocketErrorConnectionRefused},
    {ELOOP, kSocketErrorTooManyLinks},
    {ENAMETOOLONG, kSocketErrorNameTooLong},
    {EHOSTDOWN, kSocketErrorHostDown},
    {EHOSTUNREACH, kSocketErrorHostUnreachable},
    {ENOTEMPTY, kSocketErrorDirectoryNotEmpty},
    {EUSERS, kSocketErrorTooManyUsers},
    {EDQUOT, kSocketErrorQuotaExceeded},
    {ESTALE, kSocketErrorStaleHandle},
    {EREMOTE, kSocketErrorTooManyRemoteLevels},
    {kPlatformLookupNoHost, kSocketErrorHostNotFound},
    {kPlatformLookupNoAddress, kSocketErrorNoData},
};

// Each thread sees only its own copy, starting at 0, so a failure on one thread never changes what
// another reports. It is written by Socket_SetLastSystemError and read raw by
// Socket_GetLastSystemError or mapped by Socket_GetLastError.
thread_local int tLastSystemError = 0;  // errno or lookup failure of the thread's last failure

}  // namespace

// Turns a socket error number into its message; a number with no row gives the empty string, never
// null. Callers can therefore test the first character, as the transfer code does before falling
// back to "system error".
const char* Socket_GetErrorName(int error) {
  // The comparator takes the table row first and the searched number second, the argument order
  // lower_bound passes. The result is the first row whose number is not below the one asked for,
  // or the end.
  const auto* found =
      std::lower_bound(std::begin(kErrorNames), std::end(kErrorNames), error,
                       [](const ErrorName& row, int number) { return row.number < number; });
  // Both tests are needed because lower_bound returns the place the number would go, not a match.
  // A number between two rows lands on the larger row, whose number differs, so the empty string
  // comes back.
  return found != std::end(kErrorNames) && found->number == error ? found->text : "";
}

// A linear scan in table order where the first matching row wins. For example, EPIPE finds the row
// giving kSocketErrorShutdown, whose name is "Can't send after socket shutdown".
int Socket_MapSystemError(int systemError) {
  for (const ErrorMapping& row : kSystemErrors) {
    if (row.system == systemError) return row.number;
  }
  // A value with no row passes through unchanged, so callers still receive a number rather than a
  // marker for "unknown".
  return systemError;
}

// Stores the raw value; mapping happens only when it is read through Socket_GetLastError.
void Socket_SetLastSystemError(int systemError) {
  tLastSystemError = systemError;
}

int Socket_GetLastSystemError() {
  return tLastSystemError;
}

// Reports the calling thread's last failure, mapped to a socket error number. The pending error is
// fetched only for its side effect of clearing it.
int Socket_GetLastError(SocketStruct* socket) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  int pending = 0;  // read to clear it; the thread's last error is what is reported
  Platform_SocketGetPendingError(socket->handle, &pending);
  // The result does not depend on this socket: two sockets used on one thread report the same
  // error, whichever of them failed last.
  return Socket_MapSystemError(tLastSystemError);
}
