// Windows Sockets stand-in: start-up counting, the per-thread last error,
// the errno and resolver mappings, and the socket calls against listeners
// on ephemeral 127.0.0.1 ports (the fixed port is mapped onto them).
#include "platform/net/winsock.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/signal_every.h"

namespace {

// A listening socket on 127.0.0.1 with an ephemeral port, made with the
// system's own calls so the stand-in is tested against something else.
class Listener {
 public:
  explicit Listener(int backlog = 8) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The address is value-initialised, so its port is 0 and bind lets the kernel pick a free
    // ephemeral port; getsockname below reads back which one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(m_fd, backlog), 0);
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname has filled in the port bind picked; it is stored in host order, ready for
    // loopback(), which turns it back with htons.
    m_port = ntohs(address.sin_port);
  }
  // Only the listening socket is closed here; descriptors returned by accept are the caller's to
  // close.
  ~Listener() { ::close(m_fd); }
  int fd() const { return m_fd; }
  uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// A port on 127.0.0.1 that nothing listens on.
uint16_t closed_port() {
  // The listener is destroyed on return and its socket closed, so the port it held has nothing
  // listening on it; a connect there is refused, as RefusedConnectReportsConnRefused expects.
  Listener listener;
  return listener.port();
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int connect_to(SOCKET s, uint16_t port) {
  const sockaddr_in address = loopback(port);
  return winsock::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

class WinsockTest : public ::testing::Test {
 protected:
  // Each fixture test starts Winsock 1.1 once and installs a resolver; TearDown removes the
  // resolver and port map and then expects the single matching cleanup to succeed.
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    // No name leaves the machine: anything but the loopback names fails.
    platform::set_resolver([](const char* name, in_addr*) {
      const std::string n = name;
      // kResolveBySystem hands the name to the system's own lookup; every other name fails with
      // WSAHOST_NOT_FOUND.
      return n == "127.0.0.1" || n == "localhost" ? platform::kResolveBySystem : WSAHOST_NOT_FOUND;
    });
  }
  void TearDown() override {
    platform::set_resolver(nullptr);
    platform::set_port_map(nullptr);
    EXPECT_EQ(WSACleanup(), 0);
  }
};

TEST(WinsockStartup, CountsReferencesAndChecksTheVersion) {
  WSADATA data;
  // Before any start-up the count is zero, so cleanup fails and sets WSANOTINITIALISED.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

  // MAKEWORD puts the major version in the low byte: 1.0 and 0.9 both fall below 1.1 and are
  // refused, and a null WSADATA gives WSAEFAULT. None of these raise the count.
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), nullptr), WSAEFAULT);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR) << "failed start-ups count nothing";

  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_EQ(data.wHighVersion, 0x0202);
  // A request above the highest, 3.0 here, is still granted, but at 2.2.
  ASSERT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
  EXPECT_EQ(data.wVersion, 0x0202);
  // Two successful start-ups mean two cleanups succeed; the third finds the count at zero again.
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}

TEST(WinsockStartup, CallsBeforeStartUpFail) {
  // The last error is cleared first so that the check below shows the call itself set it.
  WSASetLastError(0);
  EXPECT_EQ(winsock::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSASetLastError(0);
  EXPECT_EQ(winsock::gethostbyname("127.0.0.1"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinsockLastError, IsKeptPerThread) {
  WSASetLastError(WSAECONNREFUSED);
  int seen = -1;
  // A new thread starts with its own last error of 0, and what it sets does not reach this thread.
  std::thread other([&] {
    seen = WSAGetLastError();
    WSASetLastError(WSAETIMEDOUT);
  });
  other.join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
}

TEST(WinsockErrors, ErrnoMapsOntoWinsockCodes) {
  const struct {
    int error;
    int code;
  } cases[] = {
      {0, 0},
      {EINTR, WSAEINTR},
      {EFAULT, WSAEFAULT},
      {EINVAL, WSAEINVAL},
      {EMFILE, WSAEMFILE},
      {EINPROGRESS, WSAEINPROGRESS},
      {ENOTSOCK, WSAENOTSOCK},
      {EDESTADDRREQ, WSAEDESTADDRREQ},
      {EPROTOTYPE, WSAEPROTOTYPE},
      {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
      {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
      {EAFNOSUPPORT, WSAEAFNOSUPPORT},
      {EADDRINUSE, WSAEADDRINUSE},
      {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
      {ENETDOWN, WSAENETDOWN},
      {ENETUNREACH, WSAENETUNREACH},
      {ENOBUFS, WSAENOBUFS},
      {EISCONN, WSAEISCONN},
      {ETIMEDOUT, WSAETIMEDOUT},
      {ECONNREFUSED, WSAECONNREFUSED},
      {ECONNRESET, WSAECONNRESET},
      {EPIPE, WSAECONNRESET},
      {EHOSTUNREACH, WSAEHOSTUNREACH},
      {ENOENT, WSASYSCALLFAILURE},
  };
  // Both EPIPE and ECONNRESET map to WSAECONNRESET; ENOENT, which has no entry of its own, falls
  // through to WSASYSCALLFAILURE.
  for (const auto& c : cases)
    EXPECT_EQ(platform::winsock_error_from_errno(c.error), c.code) << std::strerror(c.error);

  // getaddrinfo's codes get their own mapping: 0 stays 0, and EAI_MEMORY becomes WSAENOBUFS like a
  // buffer shortage.
  EXPECT_EQ(platform::winsock_error_from_getaddrinfo(0), 0);
  EXPECT_EQ(platform::winsock_error_from_getaddrinfo(EAI_NONAME), WSAHOST_NOT_FOUND);
  EXPECT_EQ(platform::winsock_error_from_getaddrinfo(EAI_AGAIN), WSATRY_AGAIN);
  EXPECT_EQ(platform::winsock_error_from_getaddrinfo(EAI_FAIL), WSANO_RECOVERY);
  EXPECT_EQ(platform::winsock_error_from_getaddrinfo(EAI_NODATA), WSANO_DATA);
  EXPECT_EQ(platform::winsock_error_from_getaddrinfo(EAI_MEMORY), WSAENOBUFS);
}

TEST_F(WinsockTest, ResolvesLoopbackNamesToTheirFirstIPv4Address) {
  for (const char* name : {"127.0.0.1", "localhost"}) {
    const hostent* entry = winsock::gethostbyname(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->h_addrtype, AF_INET);
    EXPECT_EQ(entry->h_length, 4);
    // h_name echoes the name asked for, and the address list ends after its single IPv4 entry.
    EXPECT_STREQ(entry->h_name, name);
    ASSERT_NE(entry->h_addr_list[0], nullptr);
    EXPECT_EQ(entry->h_addr_list[1], nullptr);
    in_addr address;
    // The address list holds char pointers, so the four bytes are copied out instead of reading
    // through a cast.
    std::memcpy(&address, entry->h_addr_list[0], sizeof address);
    EXPECT_EQ(ntohl(address.s_addr), INADDR_LOOPBACK) << name;
  }
}

TEST_F(WinsockTest, StubResolverAnswersOrFails) {
  platform::set_resolver([](const char* name, in_addr* address) {
    const std::string n = name;
    if (n == "here.test") {
      address->s_addr = htonl(0x7F000002);
      return 0;
    }
    if (n == "again.test") return WSATRY_AGAIN;
    if (n == "127.0.0.1") return platform::kResolveBySystem;
    return WSAHOST_NOT_FOUND;
  });
  const hostent* entry = winsock::gethostbyname("here.test");
  ASSERT_NE(entry, nullptr);
  in_addr address;
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  EXPECT_EQ(ntohl(address.s_addr), 0x7F000002u);

  EXPECT_EQ(winsock::gethostbyname("again.test"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSATRY_AGAIN);
  EXPECT_EQ(winsock::gethostbyname("nowhere.test"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  EXPECT_NE(winsock::gethostbyname("127.0.0.1"), nullptr);
  // A null name fails with WSAEFAULT before any resolver is asked.
  EXPECT_EQ(winsock::gethostbyname(nullptr), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinsockTest, PortMapLeadsAConnectToTheTestServer) {
  Listener listener;
  const uint16_t port = listener.port();
  // Only port 80 is redirected; every other port passes through unchanged.
  platform::set_port_map([port](uint16_t asked) { return asked == 80 ? port : asked; });
  // The server echoes what it receives, then closes.
  std::thread server([&] {
    const int fd = ::accept(listener.fd(), nullptr, nullptr);
    char buffer[64];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE in the test program.
    if (n > 0) ::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
    ::close(fd);
  });
  const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(connect_to(s, 80), 0) << WSAGetLastError();
  EXPECT_EQ(winsock::send(s, "hello", 5, 0), 5);
  // The 16 zeroed bytes keep "hello" terminated for EXPECT_STREQ.
  char reply[16] = {};
  int total = 0;
  // A stream may deliver the five bytes in pieces, so up to five reads gather them, each into the
  // space still free.
  for (int i = 0; i < 5 && total < 5; ++i) {
    const int n = winsock::recv(s, reply + total, static_cast<int>(sizeof reply) - total, 0);
    ASSERT_GT(n, 0);
    total += n;
  }
  EXPECT_STREQ(reply, "hello");
  // Once the server has closed its end, recv reports the orderly close with 0 rather than an
  // error.
  EXPECT_EQ(winsock::recv(s, reply, sizeof reply, 0), 0) << "the peer closed";
  EXPECT_EQ(closesocket(s), 0);
  server.join();
}

TEST_F(WinsockTest, RefusedConnectReportsConnRefused) {
  const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(connect_to(s, closed_port()), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(s);
}

TEST_F(WinsockTest, ConnectGivesUpAfterTheSendTimeout) {
  // A listener with a backlog of 0 takes one connection and leaves the next
  // ones hanging in their handshake.
  Listener listener(0);
  const DWORD timeout = 50;
  std::vector<SOCKET> sockets;
  int last_error = 0;
  // With a backlog of 0 the first connections still complete in the kernel's queue, but once it is
  // full a handshake goes unanswered and connect waits out the 50 ms send time-out. At most eight
  // sockets are tried, stopping at the first failure.
  for (int i = 0; i < 8 && last_error == 0; ++i) {
    const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    sockets.push_back(s);
    // The time-out is passed as a DWORD of milliseconds, the form Winsock takes.
    ASSERT_EQ(winsock::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                                  sizeof timeout),
              0);
    if (connect_to(s, listener.port()) != 0) last_error = WSAGetLastError();
  }
  EXPECT_EQ(last_error, WSAETIMEDOUT);
  // Every socket is closed, the connected ones as well as the one that timed out.
  for (SOCKET s : sockets) closesocket(s);
}

TEST_F(WinsockTest, ReceiveTimesOutWithTimedOut) {
  Listener listener;
  const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  const DWORD timeout = 30;
  ASSERT_EQ(winsock::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                                sizeof timeout),
            0);
  // The kernel completes the handshake for the queue without accept, so connect succeeds; recv
  // then waits its 30 ms and fails.
  ASSERT_EQ(connect_to(s, listener.port()), 0);  // queued; the server never answers
  char buffer[16];
  EXPECT_EQ(winsock::recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // A 2-byte WORD is shorter than the DWORD the option needs, so setsockopt rejects it with
  // WSAEFAULT.
  const WORD short_value = 1;
  EXPECT_EQ(winsock::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&short_value),
                                sizeof short_value),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  closesocket(s);
}

// A signal ends a blocking call at once, whatever the socket's time-out:
// with WSAEINTR, or for a send that had begun with the count that went. A
// connect called again waits for the one under way: here until the
// listener makes room and the handshake is sent again (about a second after
// the first one), or until its send time-out. Signals come until the call
// under test has returned.
TEST_F(WinsockTest, InterruptedCallsReturnAtOnceAndConnectCarriesOn) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  auto set_timeout = [](SOCKET s, int option, DWORD ms) {
    return winsock::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
  };
  auto took_ms = [](Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  };
  // A listener that never accepts: the first connection fills its queue,
  // the handshake of the next goes unanswered.
  Listener listener(0);
  const SOCKET first = winsock::socket(AF_INET, SOCK_STREAM, 0);
  // This connection takes the only place in the backlog-0 queue, so the next handshake goes
  // unanswered.
  ASSERT_EQ(connect_to(first, listener.port()), 0);

  const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  // A 5 s send time-out means an end within 2000 ms can only come from the signals.
  ASSERT_EQ(set_timeout(s, SO_SNDTIMEO, 5000), 0);
  Clock::time_point start = Clock::now();
  {
    // Scoped to the single call, so signals stop once connect has returned and the later checks
    // run undisturbed.
    halvren_test::SignalEvery signal(milliseconds(50), 100);
    EXPECT_EQ(connect_to(s, listener.port()), SOCKET_ERROR);
  }
  EXPECT_EQ(WSAGetLastError(), WSAEINTR);
  EXPECT_LT(took_ms(start), 2000);
  // The handshake from the interrupted connect is still under way; this call waits for it, not a
  // new attempt, and gives up after 50 ms with WSAETIMEDOUT.
  ASSERT_EQ(set_timeout(s, SO_SNDTIMEO, 50), 0);
  EXPECT_EQ(connect_to(s, listener.port()), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  ::close(::accept(listener.fd(), nullptr, nullptr));
  ASSERT_EQ(set_timeout(s, SO_SNDTIMEO, 5000), 0);
  EXPECT_EQ(connect_to(s, listener.port()), 0) << WSAGetLastError();

  // The peer is never accepted: it never reads or sends. 32 MiB are far
  // more than the socket buffers of both sides hold.
  const std::vector<char> bytes(32u << 20, 'x');
  start = Clock::now();
  int sent = 0;
  {
    halvren_test::SignalEvery signal(milliseconds(50), 100);
    // send blocks once both sides' buffers are full; the signal ends it with the count already
    // taken, strictly between 0 and the whole.
    sent = winsock::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
  }
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int>(bytes.size()));
  EXPECT_LT(took_ms(start), 2000);

  // The peer never sends, so only a signal can end this recv before its 5 s time-out.
  ASSERT_EQ(set_timeout(s, SO_RCVTIMEO, 5000), 0);
  char buffer[16];
  start = Clock::now();
  {
    halvren_test::SignalEvery signal(milliseconds(50), 100);
    EXPECT_EQ(winsock::recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
  }
  EXPECT_EQ(WSAGetLastError(), WSAEINTR);
  EXPECT_LT(took_ms(start), 2000);
  EXPECT_GE(halvren_test::SignalEvery::arrived(), 1);
  closesocket(s);
  closesocket(first);
}

TEST_F(WinsockTest, SendToAClosedPeerFailsWithoutSignal) {
  Listener listener;
  const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect_to(s, listener.port()), 0);
  ::close(::accept(listener.fd(), nullptr, nullptr));
  // The first sends may still be taken; after the peer's reset they fail.
  // A SIGPIPE would end the test program here.
  std::vector<char> chunk(64 * 1024, 'x');
  int result = 0;
  // At most 200 chunks of 64 KiB go out, 12.5 MiB in all; the first may be buffered, and once the
  // reset arrives the EPIPE failure maps to WSAECONNRESET.
  for (int i = 0; i < 200 && result != SOCKET_ERROR; ++i)
    result = winsock::send(s, chunk.data(), static_cast<int>(chunk.size()), 0);
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  closesocket(s);
}

TEST_F(WinsockTest, BadSocketsAreNotSockets) {
  char buffer[4];
  EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(winsock::recv(INVALID_SOCKET, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(winsock::send(INVALID_SOCKET, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  // An IPv6 address on an IPv4 socket gives WSAEAFNOSUPPORT; a null address gives WSAEFAULT.
  EXPECT_EQ(winsock::connect(s, reinterpret_cast<const sockaddr*>(&six), sizeof six), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  EXPECT_EQ(winsock::connect(s, nullptr, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  // Failed connects leave the socket valid, so closing it still succeeds.
  EXPECT_EQ(closesocket(s), 0);
}

}  // namespace
