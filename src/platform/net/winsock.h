// Windows Sockets 1.1 on POSIX sockets: the calls the HTTP client makes.
//
// Sections:
//   1. Types, constants and Winsock error codes
//   2. Library start-up and the per-thread last error
//   3. Socket calls (namespace winsock)
//   4. Error mapping and test hooks (namespace platform)
//
// The address structures, AF_INET, SOCK_STREAM, htons and friends are the
// system's own (Winsock took them from the same BSD interface), so this
// header includes the POSIX socket headers. The calls whose names the C
// library already uses (socket, connect, send, recv, setsockopt,
// gethostbyname) live in namespace winsock and follow Winsock's rules:
// failures return SOCKET_ERROR, INVALID_SOCKET or null and leave a Winsock
// error code for WSAGetLastError, which is kept per thread.
//
// Differences from Windows worth knowing:
//  - SO_RCVTIMEO and SO_SNDTIMEO take a DWORD of milliseconds, as on
//    Windows; connect also gives up after the socket's send time-out and
//    reports WSAETIMEDOUT (Windows has a fixed connect time-out of its own).
//  - A signal that interrupts connect, send or recv makes it fail with
//    WSAEINTR (Winsock's code for a blocking call cut short) instead of
//    starting it again with the socket's whole time-out, which would carry
//    the call past any deadline of its caller: the caller sets the time-out
//    to the time it has left and calls again. A connect called again waits
//    for the one under way.
//  - send never raises SIGPIPE.
//  - WSAStartup and WSACleanup only count references; socket and
//    gethostbyname fail with WSANOTINITIALISED while the count is 0.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>

#include "platform/windows_types.h"

// ---------------------------------------------------------------------------
// 1. Types, constants and Winsock error codes

using SOCKET = UINT_PTR;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

#ifndef MAKEWORD
#define MAKEWORD(low, high) \
  (static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))
#endif

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

// Filled by WSAStartup. wVersion is the version the caller will use (the
// requested one, at most 2.2), major version in the low byte.
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  USHORT iMaxSockets;
  USHORT iMaxUdpDg;
  char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

// Winsock error codes (WSAGetLastError). The WSAE values are 10000 plus the
// BSD errno value of the same name.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSASYSCALLFAILURE = 10107;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// ---------------------------------------------------------------------------
// 2. Library start-up and the per-thread last error

// Counts one more user of the library. Returns 0, or WSAEFAULT for a null
// data pointer, or WSAVERNOTSUPPORTED for a version below 1.1 (the count is
// then unchanged). The error is the return value; the last error is not set.
int WSAStartup(WORD version_requested, LPWSADATA data);
// Counts one user less. SOCKET_ERROR with WSANOTINITIALISED when the count
// is already 0.
int WSACleanup();
// The last error of the calling thread.
int WSAGetLastError();
void WSASetLastError(int error);

// Closes a socket. SOCKET_ERROR with WSAENOTSOCK for a value that is no open
// descriptor.
int closesocket(SOCKET s);

// ---------------------------------------------------------------------------
// 3. Socket calls

namespace winsock {
// A new socket, or INVALID_SOCKET.
SOCKET socket(int af, int type, int protocol);
// Resolves a host name (or a dotted IPv4 address) to its first IPv4
// address. The answer lives in storage of the calling thread and stays
// valid until that thread's next call. Null on failure, with
// WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY or WSANO_DATA.
hostent* gethostbyname(const char* name);
// Connects to an IPv4 address; the port passes through the test port map
// (section 4). 0 or SOCKET_ERROR (WSAETIMEDOUT after the send time-out,
// WSAEINTR when a signal came first and the connect goes on).
int connect(SOCKET s, const sockaddr* name, int namelen);
// Sends the buffer: returns len, or fewer bytes when a signal or the send
// time-out ended the send after part of it went (the rest takes another
// call), or SOCKET_ERROR (WSAEINTR or WSAETIMEDOUT when they ended it
// before any byte went).
int send(SOCKET s, const char* buf, int len, int flags);
// Receives up to len bytes: the count, 0 when the peer has closed, or
// SOCKET_ERROR (WSAETIMEDOUT after the receive time-out, WSAEINTR when a
// signal came first).
int recv(SOCKET s, char* buf, int len, int flags);
// SOL_SOCKET with SO_RCVTIMEO or SO_SNDTIMEO takes a DWORD of milliseconds
// (0 = no time-out); other options pass to the system unchanged.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
}  // namespace winsock

// ---------------------------------------------------------------------------
// 4. Error mapping and test hooks

namespace platform {
// The Winsock code for a POSIX errno value (0 for 0; WSASYSCALLFAILURE for
// values without a counterpart).
int winsock_error_from_errno(int error);
// The Winsock code for a getaddrinfo result (0 for 0).
int winsock_error_from_getaddrinfo(int result);

// Maps the port a connect asks for (host order) to the port it uses. Tests
// serve on an ephemeral loopback port and map the fixed HTTP port onto it.
// An empty function maps every port to itself. Returns the previous map.
using PortMap = std::function<uint16_t(uint16_t port)>;
PortMap set_port_map(PortMap map);

// A resolver consulted by gethostbyname before the system's. It returns 0
// with the IPv4 address (network order) stored, a Winsock error code, or
// kResolveBySystem to pass the name on. An empty function removes it.
// Returns the previous resolver.
constexpr int kResolveBySystem = -1;
using Resolver = std::function<int(const char* name, in_addr* address)>;
Resolver set_resolver(Resolver resolver);
}  // namespace platform
