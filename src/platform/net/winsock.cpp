// Windows Sockets 1.1 on POSIX sockets.
//
// Sections:
//   1. Error mapping
//   2. Library start-up, last error, test hooks
//   3. Socket calls
#include "platform/net/winsock.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/threads.h"

// ---------------------------------------------------------------------------
// 1. Error mapping

namespace platform {
namespace {
struct ErrnoCode {
  int error;
  int code;
};
// EAGAIN from a socket with a time-out is turned into WSAETIMEDOUT by the
// calls themselves.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},  // the peer went away
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};
}  // namespace

int winsock_error_from_errno(int error) {
  if (error == 0) return 0;
  for (const ErrnoCode& entry : kErrnoCodes)
    if (entry.error == error) return entry.code;
  return WSASYSCALLFAILURE;
}

int winsock_error_from_getaddrinfo(int result) {
  switch (result) {
    case 0:
      return 0;
    case EAI_NONAME:
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_FAIL:
      return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return WSANO_DATA;  // the host has no IPv4 address
#endif
    case EAI_MEMORY:
      return WSAENOBUFS;
    case EAI_FAMILY:
      return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
      return WSAESOCKTNOSUPPORT;
    case EAI_SYSTEM:
      return errno ? winsock_error_from_errno(errno) : WSANO_RECOVERY;
    default:
      return WSANO_RECOVERY;
  }
}
}  // namespace platform

// ---------------------------------------------------------------------------
// 2. Library start-up, last error, test hooks

namespace {
thread_local int t_last_error = 0;

std::mutex& library_mutex() {
  static std::mutex mutex;
  return mutex;
}
int g_startup_count = 0;        // guarded by library_mutex()
// Guarded by library_mutex(). Never destroyed: a texture loader's fetch
// may still connect while the process exits.
platform::NeverDestroyed<platform::PortMap> g_port_map;
platform::NeverDestroyed<platform::Resolver> g_resolver;

bool library_started() {
  std::lock_guard<std::mutex> lock(library_mutex());
  return g_startup_count > 0;
}

int fail(int error) {
  t_last_error = error;
  return SOCKET_ERROR;
}

int fail_errno() { return fail(platform::winsock_error_from_errno(errno)); }

// The descriptor behind a SOCKET, or -1.
int descriptor(SOCKET s) { return s <= static_cast<SOCKET>(INT_MAX) ? static_cast<int>(s) : -1; }
}  // namespace

int WSAStartup(WORD version_requested, LPWSADATA data) {
  if (!data) return WSAEFAULT;
  const int major = version_requested & 0xFF;
  const int minor = (version_requested >> 8) & 0xFF;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  std::memset(data, 0, sizeof *data);
  data->wHighVersion = MAKEWORD(2, 2);
  data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : version_requested;
  std::strncpy(data->szDescription, "Windows Sockets on POSIX sockets", WSADESCRIPTION_LEN);
  std::strncpy(data->szSystemStatus, "Running", WSASYS_STATUS_LEN);
  data->iMaxSockets = 0;  // no fixed limit, as from version 2 on
  data->iMaxUdpDg = 0;
  std::lock_guard<std::mutex> lock(library_mutex());
  ++g_startup_count;
  return 0;
}

int WSACleanup() {
  std::lock_guard<std::mutex> lock(library_mutex());
  if (g_startup_count == 0) return fail(WSANOTINITIALISED);
  --g_startup_count;
  return 0;
}

int WSAGetLastError() { return t_last_error; }
void WSASetLastError(int error) { t_last_error = error; }

namespace platform {
PortMap set_port_map(PortMap map) {
  std::lock_guard<std::mutex> lock(library_mutex());
  PortMap previous = std::move(*g_port_map);
  *g_port_map = std::move(map);
  return previous;
}

Resolver set_resolver(Resolver resolver) {
  std::lock_guard<std::mutex> lock(library_mutex());
  Resolver previous = std::move(*g_resolver);
  *g_resolver = std::move(resolver);
  return previous;
}
}  // namespace platform

// ---------------------------------------------------------------------------
// 3. Socket calls

int closesocket(SOCKET s) {
  const int fd = descriptor(s);
  if (fd < 0) return fail(WSAENOTSOCK);
  // The descriptor is gone after close even when it reports EINTR, so it
  // is never retried.
  if (::close(fd) != 0 && errno != EINTR) return fail_errno();
  return 0;
}

namespace winsock {

SOCKET socket(int af, int type, int protocol) {
  if (!library_started()) {
    fail(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  const int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    fail_errno();
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

hostent* gethostbyname(const char* name) {
  struct Answer {
    hostent entry;
    std::string name;
    in_addr address;
    char* addresses[2];
    char* aliases[1];
  };
  thread_local Answer answer;

  if (!library_started()) {
    fail(WSANOTINITIALISED);
    return nullptr;
  }
  if (!name) {
    fail(WSAEFAULT);
    return nullptr;
  }
  platform::Resolver resolver;
  {
    std::lock_guard<std::mutex> lock(library_mutex());
    resolver = *g_resolver;
  }
  in_addr address{};
  int result = platform::kResolveBySystem;
  if (resolver) result = resolver(name, &address);
  if (result == platform::kResolveBySystem) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    errno = 0;
    const int status = ::getaddrinfo(name, nullptr, &hints, &list);
    result = platform::winsock_error_from_getaddrinfo(status);
    if (status == 0) {
      result = WSANO_DATA;
      for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr) {
          address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
          result = 0;
          break;
        }
      }
      ::freeaddrinfo(list);
    }
  }
  if (result != 0) {
    fail(result);
    return nullptr;
  }
  answer.name = name;
  answer.address = address;
  answer.addresses[0] = reinterpret_cast<char*>(&answer.address);
  answer.addresses[1] = nullptr;
  answer.aliases[0] = nullptr;
  answer.entry.h_name = answer.name.data();
  answer.entry.h_aliases = answer.aliases;
  answer.entry.h_addrtype = AF_INET;
  answer.entry.h_length = sizeof(in_addr);
  answer.entry.h_addr_list = answer.addresses;
  return &answer.entry;
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  const int fd = descriptor(s);
  if (fd < 0) return fail(WSAENOTSOCK);
  if (!name || namelen < static_cast<int>(sizeof(sockaddr_in))) return fail(WSAEFAULT);
  sockaddr_in target;
  std::memcpy(&target, name, sizeof target);
  if (target.sin_family != AF_INET) return fail(WSAEAFNOSUPPORT);
  platform::PortMap map;
  {
    std::lock_guard<std::mutex> lock(library_mutex());
    map = *g_port_map;
  }
  if (map) target.sin_port = htons(map(ntohs(target.sin_port)));

  // A connect that a signal interrupted goes on in the background; the
  // system's connect, called again, waits for that one (for the send
  // time-out as it is then) and answers with its outcome.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return 0;
  switch (errno) {
    case EINTR:
      return fail(WSAEINTR);
    case EINPROGRESS:
    case EALREADY:
      // On a blocking socket these mean the send time-out ran out (EALREADY
      // while waiting for a connect already under way).
      return fail(WSAETIMEDOUT);
    default:
      return fail_errno();
  }
}

int send(SOCKET s, const char* buf, int len, int flags) {
  const int fd = descriptor(s);
  if (fd < 0) return fail(WSAENOTSOCK);
  if (len < 0) return fail(WSAEINVAL);
  if (!buf && len > 0) return fail(WSAEFAULT);
  // A blocking send takes the whole buffer unless a signal or the send
  // time-out ends it first; then it answers with the count that went, if
  // any. Sending the rest here would start the time-out afresh.
  const ssize_t n = ::send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EINTR) return fail(WSAEINTR);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(WSAETIMEDOUT);
  return fail_errno();
}

int recv(SOCKET s, char* buf, int len, int flags) {
  const int fd = descriptor(s);
  if (fd < 0) return fail(WSAENOTSOCK);
  if (len < 0) return fail(WSAEINVAL);
  if (!buf && len > 0) return fail(WSAEFAULT);
  const ssize_t n = ::recv(fd, buf, static_cast<size_t>(len), flags);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EINTR) return fail(WSAEINTR);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(WSAETIMEDOUT);
  return fail_errno();
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  const int fd = descriptor(s);
  if (fd < 0) return fail(WSAENOTSOCK);
  if (optlen < 0 || (!optval && optlen > 0)) return fail(WSAEFAULT);
  if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
    DWORD ms = 0;
    if (optlen < static_cast<int>(sizeof ms)) return fail(WSAEFAULT);
    std::memcpy(&ms, optval, sizeof ms);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (::setsockopt(fd, level, optname, &tv, sizeof tv) != 0) return fail_errno();
    return 0;
  }
  if (::setsockopt(fd, level, optname, optval, static_cast<socklen_t>(optlen)) != 0) return fail_errno();
  return 0;
}
}  // namespace winsock
