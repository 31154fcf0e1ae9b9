// socket: one TCP connection over IPv4 or IPv6 (open, connect, wait, read, write, shut down,
// close), optionally secured with TLS, transfer statistics and the socket error names.
#pragma once

#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Handles and error numbers.

// A system socket handle. 0 means no socket is held; kInvalidSocket is what a failed open
// leaves behind (printed with "%08X" it reads FFFFFFFF).
using SocketHandle = std::int32_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// The Windows Sockets error numbers, each with its text from Socket_GetErrorName.
enum SocketError : int {
  kSocketErrorInterrupted = 10004,
  kSocketErrorBadFile = 10009,
  kSocketErrorAccessDenied = 10013,
  kSocketErrorBadAddress = 10014,
  kSocketErrorInvalidArgument = 10022,
  kSocketErrorTooManySockets = 10024,
  kSocketErrorWouldBlock = 10035,
  kSocketErrorInProgress = 10036,
  kSocketErrorAlreadyInProgress = 10037,
  kSocketErrorNotSocket = 10038,
  kSocketErrorNoDestination = 10039,
  kSocketErrorMessageTooLong = 10040,
  kSocketErrorWrongProtocolType = 10041,
  kSocketErrorBadProtocolOption = 10042,
  kSocketErrorProtocolNotSupported = 10043,
  kSocketErrorSocketTypeNotSupported = 10044,
  kSocketErrorNotSupported = 10045,
  kSocketErrorProtocolFamilyNotSupported = 10046,
  kSocketErrorAddressFamilyNotSupported = 10047,
  kSocketErrorAddressInUse = 10048,
  kSocketErrorAddressNotAvailable = 10049,
  kSocketErrorNetworkDown = 10050,
  kSocketErrorNetworkUnreachable = 10051,
  kSocketErrorNetworkReset = 10052,
  kSocketErrorConnectionAborted = 10053,
  kSocketErrorConnectionReset = 10054,
  kSocketErrorNoBufferSpace = 10055,
  kSocketErrorAlreadyConnected = 10056,
  kSocketErrorNotConnected = 10057,
  kSocketErrorShutdown = 10058,
  kSocketErrorTooManyReferences = 10059,
  kSocketErrorTimedOut = 10060,
  kSocketErrorConnectionRefused = 10061,
  kSocketErrorTooManyLinks = 10062,
  kSocketErrorNameTooLong = 10063,
  kSocketErrorHostDown = 10064,
  kSocketErrorHostUnreachable = 10065,
  kSocketErrorDirectoryNotEmpty = 10066,
  kSocketErrorTooManyProcesses = 10067,
  kSocketErrorTooManyUsers = 10068,
  kSocketErrorQuotaExceeded = 10069,
  kSocketErrorStaleHandle = 10070,
  kSocketErrorTooManyRemoteLevels = 10071,
  kSocketErrorSystemNotReady = 10091,
  kSocketErrorVersionNotSupported = 10092,
  kSocketErrorNotInitialised = 10093,
  kSocketErrorShutdownInProgress = 10101,
  kSocketErrorHostNotFound = 11001,
  kSocketErrorNoData = 11004,
};

inline constexpr int kSocketTypeTcp = 1;
inline constexpr int kSocketTypeUdp = 2;
inline constexpr int kSocketDefaultTimeout = 30000;  // milliseconds
inline constexpr int kSocketSelectMax = 64;
inline constexpr int kSocketCaFileSize = 1024;        // bytes of the CA file path with its NUL
inline constexpr int kSocketSecureFailureSize = 256;  // bytes of a secure failure text
inline constexpr int kSocketSessionKeySize = 300;     // bytes of a TLS session key, NUL included

// ---------------------------------------------------------------------------------------------
// Records.

struct PlatformTls;

inline constexpr char kSocketTag[] = "SocketStruct (socket)";
inline constexpr char kSocketSelectTag[] = "SocketSelectStruct (socket)";

struct SocketStruct {
  const char* tag;
  SocketHandle handle;                // 0 when closed; kInvalidSocket after a failed open
  int type;                           // as given to Socket_Open: 1 TCP, 2 UDP
  int readTimeout;                    // milliseconds
  int writeTimeout;                   // milliseconds
  int secure;                         // 1 after Socket_ConnectSecure, until Socket_Close
  int blocking;                       // 1: reads and writes wait up to their time-out
  int verbose;                        // 1: progress and failure messages
  double firstReadTime;               // seconds; 0 until the first receive
  double firstWriteTime;              // seconds; 0 until the first send
  double lastReadTime;                // seconds
  double lastWriteTime;               // seconds
  double rateTime;                    // seconds of the latest rate sample; 0 before the first
  double readRate;                    // bytes per second
  double writeRate;                   // bytes per second
  std::uint64_t receivedSinceSample;  // bytes
  std::uint64_t sentSinceSample;      // bytes
  std::uint64_t receivedTotal;        // bytes over the object's life
  std::uint64_t sentTotal;            // bytes over the object's life
  // Beyond the classic layout:
  PlatformTls* tls;                // the TLS session of a secure connection, owned; or null
  char caFile[kSocketCaFileSize];  // PEM file of CAs trusted besides the system's; or empty
  char secureFailure[kSocketSecureFailureSize];  // why the secure connection failed; or empty
  char sessionKey[kSocketSessionKeySize];  // TLS sessions are kept and offered under it; or empty
  int resumed;                             // 1: the last handshake resumed a kept session
};
static_assert(std::is_standard_layout_v<SocketStruct> && std::is_trivial_v<SocketStruct>);

inline constexpr int kSocketHostAddresses = 8;  // addresses of a name kept for the connect
inline constexpr int kSocketFamilyIpv4 = 4;
inline constexpr int kSocketFamilyIpv6 = 6;

struct SocketAddress {
  int family;              // kSocketFamilyIpv4 or kSocketFamilyIpv6
  std::uint8_t bytes[16];  // 4 or 16 bytes, network byte order
};

// The host record, owned by the caller and filled by Socket_LookupHost.
struct SocketHostStruct {
  char name[256];           // official name, NUL-terminated
  std::uint8_t address[4];  // first IPv4 address, network byte order; zero when it has none
  // Beyond the classic layout:
  int count;                                      // addresses held, in the resolver's order
  SocketAddress addresses[kSocketHostAddresses];  // IPv6 and IPv4
};
static_assert(std::is_standard_layout_v<SocketHostStruct> && std::is_trivial_v<SocketHostStruct>);

// A handle list with room for 64 handles; after a wait it holds only the ready ones.
struct SocketDescriptorSet {
  std::uint32_t count;
  SocketHandle handles[kSocketSelectMax];
};

struct SocketSelectStruct {
  const char* tag;
  int count;                // successful adds; at most 64
  SocketDescriptorSet set;  // handles to wait on; after a wait, the ready ones
};
static_assert(std::is_standard_layout_v<SocketSelectStruct> &&
              std::is_trivial_v<SocketSelectStruct>);

// ---------------------------------------------------------------------------------------------
// The socket layer of the process. Start before every other socket call, clean up after the
// last. Startup returns 1 (version 2.2 obtained); Cleanup returns 1.

int Socket_Startup();
int Socket_Cleanup();

// ---------------------------------------------------------------------------------------------
// Connection.

// Allocates a zero-filled SocketStruct with time-outs 30000, blocking 1, verbose 0; cannot
// fail: 1.
int Socket_Create(SocketStruct** socket);
// Closes an open socket, frees the object and nulls the pointer; 1.
int Socket_Delete(SocketStruct** socket);
// Stores the type and opens a system socket; 1 when a valid socket came back.
int Socket_Open(SocketStruct* socket, int type);
// Connects to a 4-byte network-order IPv4 address and a port; 1 or 0. The connection is plain,
// whatever the port.
int Socket_Connect(SocketStruct* socket, const std::uint8_t* address, int port);
// Tries each address of the host in turn until one connects, each on a new system socket of
// its family (a handle already held is closed first), all within the read time-out. 1 when one
// connected; 0 with the last failure as the socket error (EINVAL's number for a port outside 0
// to 65535 or a record without addresses), the handle then 0.
int Socket_ConnectHost(SocketStruct* socket, const SocketHostStruct* host, int port);
// Secures a connected socket with TLS as Socket_ConnectSecure does after its connect (also
// through a tunnel a proxy opened): same results, same failure texts.
int Socket_Secure(SocketStruct* socket, const char* serverName);
// Connects, then secures the connection with TLS: `serverName` is sent (SNI) and the server's
// certificate chain and name are verified (a dotted IPv4 address is checked as an address). The
// handshake waits at most the read time-out. 1 when the secure connection stands; 0 when the
// connect or the handshake failed, and then Socket_GetSecureFailure tells why (empty after a
// failed TCP connect). A build without TLS keeps the connection but returns 0 with the failure
// "Secure sockets are not supported by this build"; every read and write on it fails without
// transferring.
int Socket_ConnectSecure(SocketStruct* socket, const std::uint8_t* address, int port,
                         const char* serverName);
// The PEM file whose CA certificates later secure connections trust besides the system's (the
// empty text: none). 0, changing nothing, when the path does not fit kSocketCaFileSize.
int Socket_SetCaFile(SocketStruct* socket, const char* path);
// Later secure connections keep the TLS sessions their servers give under `key` (for one
// server: its name and port) and offer the last one kept to the server, which may resume it
// instead of a full handshake; the empty text (the default) keeps none. The certificate checks
// stay as they are: a resumed session was checked when it was made, for that server and trust.
// 0, changing nothing, when the key does not fit kSocketSessionKeySize.
int Socket_SetSessionKey(SocketStruct* socket, const char* key);
// 1 when the connection's last handshake resumed a kept session, else 0. Cannot fail.
int Socket_IsResumed(SocketStruct* socket);
// 1 when an open connection looks fit for another request: nothing waits to be read (neither in
// the system nor in a TLS session) and the peer has not closed it; else 0. Never waits.
int Socket_IsReusable(SocketStruct* socket);
// "Certificate verify failed: <reason>" or "Secure connection failed: <reason>" after a secure
// connection failed, in the handshake or later; else the empty text. Never null.
const char* Socket_GetSecureFailure(SocketStruct* socket);
// Shuts down both directions; 1 unless the system reports an error.
int Socket_Shutdown(SocketStruct* socket);
// Shuts down and closes the socket (a TLS session sends its close notice first); 1, or 0
// (handle kept) when the system refuses.
int Socket_Close(SocketStruct* socket);
// 1 when the handle is not 0.
int Socket_IsOpen(SocketStruct* socket);
// 1 when `name` may be looked up: 1 to 253 letters, digits, '-', '_' and '.', or an IPv6
// address in brackets; else 0. Nothing else reaches the resolver. Cannot fail.
int Socket_IsHostName(const char* name);
// Zeroes the record and resolves the name's IPv6 and IPv4 addresses (at most
// kSocketHostAddresses; a dotted IPv4 address, or an IPv6 address in brackets, is read without a
// lookup); 1, or 0 (record zeroed) when none was found or the name is refused by
// Socket_IsHostName.
int Socket_LookupHost(SocketHostStruct* host, const char* name);
// The accessors store or set one field; cannot fail: 1. Verbose 1 prints each failure.
int Socket_GetHandle(SocketStruct* socket, SocketHandle* handle);
int Socket_GetBlocking(SocketStruct* socket, int* blocking);
int Socket_SetVerbose(SocketStruct* socket, int value);
// Time-outs in milliseconds for the waits of Socket_Read and Socket_Write; 1.
int Socket_SetReadTimeout(SocketStruct* socket, int milliseconds);
int Socket_SetWriteTimeout(SocketStruct* socket, int milliseconds);
int Socket_GetReadTimeout(SocketStruct* socket, int* milliseconds);
int Socket_GetWriteTimeout(SocketStruct* socket, int* milliseconds);
// The calling thread's last socket error (a Windows Sockets number such as 10054; 0 before the
// first failure); reading it also clears the socket's pending error status.
int Socket_GetLastError(SocketStruct* socket);
// The text of Socket_GetLastError; never null.
const char* Socket_GetLastErrorName(SocketStruct* socket);

// ---------------------------------------------------------------------------------------------
// Waiting and transfer.

// 0 when 64 adds were made already; otherwise adds the handle once and counts the add; 1.
int SocketSelect_Add(SocketSelectStruct* set, SocketStruct* socket);
// 1 when the socket's handle is in the set (after a wait: ready).
int SocketSelect_IsSet(SocketSelectStruct* set, SocketStruct* socket);
// Waits in one-second slices until a handle of a given set is ready (1; the sets then hold
// the ready handles), or the time-out passes, *stop becomes 1 or the system wait fails (0).
// A time-out of 0 polls once; a negative one waits one slice. Sets may be null. Bytes a TLS
// session holds already are invisible to a wait; Socket_Read takes them without one.
int Socket_Wait(SocketSelectStruct* readSet, SocketSelectStruct* writeSet,
                SocketSelectStruct* errorSet, int* stop, int timeoutMs, int* count);
// Waits for reading, then one receive into `buffer` of `capacity` bytes (above 0; less stops
// the program). 1 with received > 0: bytes read; 1 with 0: nothing within the time-out
// (try again); 0 with 0: the peer closed, or the connection is secure in a build without TLS;
// 0 with a negative count: the connection failed (a reset among others, or a TLS failure that
// Socket_GetSecureFailure names) or the wait itself failed. Over TLS the bytes are the
// decrypted ones; bytes the session already holds are handed out without waiting.
int Socket_Read(SocketStruct* socket, void* buffer, int capacity, int* received);
// Waits for writing, then one send of at most `length` bytes; results as Socket_Read. Fewer
// bytes than asked is a success: the caller sends the rest. Over TLS, a write that timed out
// must be repeated with the same bytes.
int Socket_Write(SocketStruct* socket, const void* data, int length, int* sent);
// Receive and send rates in bytes per second, re-sampled once a new second has begun; 1.
int Socket_GetRates(SocketStruct* socket, double* readRate, double* writeRate);

// ---------------------------------------------------------------------------------------------
// Error names.

// The English text of a Windows Sockets error number; the empty text for unknown numbers.
const char* Socket_GetErrorName(int error);
// The Windows Sockets number for a system error number (errno, or a platform lookup failure);
// numbers without a counterpart are returned unchanged.
int Socket_MapSystemError(int systemError);
// Keeps a system error number (as above) as the calling thread's last socket error; cannot
// fail. Every failed system call of this module keeps its number here, so later calls of other
// modules cannot hide it before Socket_GetLastError reads it.
void Socket_SetLastSystemError(int systemError);
// The system error number behind Socket_GetLastError, unmapped; 0 before the first failure.
int Socket_GetLastSystemError();
