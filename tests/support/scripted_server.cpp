/*
 * Runs a one-connection-at-a-time HTTP server on 127.0.0.1. A background thread accepts each
 * connection, reads the request up to its blank line, records it under the mutex and waits while
 * held. It then plays the Reply chosen by the responder and finishes by closing, stalling, or
 * repeating the last step. Tests read the recorded requests through the same mutex, and the
 * condition variable wakes both waiters on new requests and the held server on release or stop.
 * The helpers build replies and pick a reply by request path.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace halvren_test {

// The zeroed port asks the system for a free one, and getsockname reads back the port it chose.
bool bind_loopback(int fd, sockaddr_in* address) {
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0) return false;
  socklen_t length = sizeof *address;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(address), &length) == 0;
}

// Gives 0 when binding fails, because the address stays zeroed.
uint16_t closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  bind_loopback(fd, &address);
  ::close(fd);
  return ntohs(address.sin_port);
}

FullListener::FullListener() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // Backlog 0, and connections are never accepted. Any early return leaves m_port at 0.
  if (m_listener < 0 || !bind_loopback(m_listener, &address) || ::listen(m_listener, 0) != 0) return;
  m_queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This connection fills the queue; a client's later connect then hangs in the handshake.
  if (m_queued < 0 || ::connect(m_queued, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  m_port = ntohs(address.sin_port);
}

FullListener::~FullListener() {
  if (m_queued >= 0) ::close(m_queued);
  if (m_listener >= 0) ::close(m_listener);
}

ScriptedServer::ScriptedServer(std::vector<Step> steps, Ending ending)
    : ScriptedServer(Responder([steps, ending](const std::string&) { return Reply{steps, ending}; })) {}

ScriptedServer::ScriptedServer(Responder responder) : m_responder(std::move(responder)) {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // Bind and listen failures are recorded as test failures, but construction goes on.
  EXPECT_TRUE(bind_loopback(m_listen, &address));
  EXPECT_EQ(::listen(m_listen, 64), 0);
  m_port = ntohs(address.sin_port);
  // Started last, after m_listen and m_port are set, because run reads m_listen.
  m_thread = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  // m_stop is set before release, so a serve waiting on hold wakes and sees the stop.
  m_stop = true;
  release();
  // Joined before the listening socket is closed, because run polls that socket until it ends.
  m_thread.join();
  ::close(m_listen);
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

void ScriptedServer::wait_for_requests(size_t count) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [&] { return m_requests.size() >= count; });
}

void ScriptedServer::hold() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held = true;
}

void ScriptedServer::release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
  }
  // Notifies after the lock is released. This wakes a serve blocked on hold.
  m_changed.notify_all();
}

void ScriptedServer::run() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    // The 10 ms poll timeout means m_stop is checked at least that often while idle.
    if (::poll(&p, 1, 10) <= 0) continue;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0) continue;
    ++m_connections;
    serve(fd);
    ::close(fd);
  }
}

void ScriptedServer::serve(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string request;
  // Stops at the blank line, at 16384 bytes, or after 200 polls of 10 ms (about two seconds). A
  // request that never finishes is still recorded.
  for (int i = 0; i < 200 && request.find("\r\n\r\n") == std::string::npos && request.size() < 16384; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
    m_changed.notify_all();
    // Waits for release or stop, after the request is already recorded and waiters have been
    // woken.
    m_changed.wait(lock, [&] { return !m_held || m_stop; });
  }
  // The responder runs outside the lock.
  const Reply reply = m_responder(request);
  for (const Step& step : reply.steps) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A failed send ends the
    // reply.
    if (!step.bytes.empty() && ::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0) return;
    if (step.pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(step.pause_ms));
  }
  if (reply.ending == Ending::kRepeatLast && !reply.steps.empty()) {
    const Step& last = reply.steps.back();
    while (!m_stop) {
      // The client went away: its end of the connection reads as closed.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        char buffer[256];
        // Any data the client sends is thrown away. A read of 0 or an error means the client has
        // closed.
        if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
      }
      if (!last.bytes.empty() && ::send(fd, last.bytes.data(), last.bytes.size(), MSG_NOSIGNAL) < 0) break;
      if (last.pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(last.pause_ms));
    }
  }
  if (reply.ending == Ending::kStall) {
    // Wait until the client closes (readable with nothing to read) or the
    // server stops.
    while (!m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buffer[256];
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
  }
}

ScriptedServer::Reply http_ok(const std::string& body) {
  // With HTTP/1.0 and no Content-Length, the body ends when the connection closes, which kClose
  // provides.
  return ScriptedServer::Reply{{{"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body, 0}}, ScriptedServer::Ending::kClose};
}

ScriptedServer::Reply http_not_found() {
  return ScriptedServer::Reply{{{"HTTP/1.0 404 Not Found\r\n\r\n", 0}}, ScriptedServer::Ending::kClose};
}

std::string request_path(const std::string& request) {
  // Only requests beginning with "GET " have a path. For "GET /a.png HTTP/1.0", the path ends at
  // index 10, giving "/a.png".
  if (request.rfind("GET ", 0) != 0) return "";
  const size_t end = request.find(' ', 4);
  return end == std::string::npos ? "" : request.substr(4, end - 4);
}

ScriptedServer::Responder replies_by_path(std::map<std::string, ScriptedServer::Reply> replies) {
  return [replies = std::move(replies)](const std::string& request) {
    const auto found = replies.find(request_path(request));
    // A copy of the stored reply is returned, so the map stays unchanged across requests.
    return found == replies.end() ? http_not_found() : found->second;
  };
}

size_t requests_for(const ScriptedServer& server, const std::string& path) {
  size_t count = 0;
  // Counts over a copy taken under the lock, so the server can keep recording meanwhile.
  for (const std::string& request : server.requests())
    if (request_path(request) == path) ++count;
  return count;
}

}  // namespace halvren_test
