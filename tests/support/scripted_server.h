// A loopback HTTP server for tests: a thread that accepts connections on
// 127.0.0.1 one at a time, records each request, and plays a scripted
// reply (pieces with pauses between them), then closes, stalls or plays
// its last piece again and again until the client goes away. The reply may be chosen per request, and replies may be
// held back until the test lets them go.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvren_test {

// Binds a socket to a free port on 127.0.0.1; the address it got (with
// that port) goes to address. False when binding failed.
bool bind_loopback(int fd, sockaddr_in* address);

// A port on 127.0.0.1 that nothing listens on (bound for a moment to
// learn a free one, then closed), for tests of refused connections.
uint16_t closed_loopback_port();

// A listener on 127.0.0.1 that never accepts, its one-place queue already
// taken: the handshake of a further connection goes unanswered, for tests
// of connections that hang. port() is 0 when it could not be set up.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  uint16_t port() const { return m_port; }

 private:
  int m_listener = -1;
  int m_queued = -1;
  uint16_t m_port = 0;
};

class ScriptedServer {
 public:
  struct Step {
    std::string bytes;
    int pause_ms = 0;
  };
  // kRepeatLast: a server that never ends its reply (one-byte chunks
  // without end), its last step sent again, with its pause, until the
  // client closes or the server stops.
  enum class Ending { kClose, kStall, kRepeatLast };
  struct Reply {
    std::vector<Step> steps;
    Ending ending = Ending::kClose;
  };
  // Chooses the reply from the request's text.
  using Responder = std::function<Reply(const std::string& request)>;

  // Every connection gets the same reply.
  explicit ScriptedServer(std::vector<Step> steps, Ending ending = Ending::kClose);
  explicit ScriptedServer(Responder responder);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return m_port; }
  int connections() const { return m_connections; }
  std::vector<std::string> requests() const;
  // Blocks until at least count requests have been read.
  void wait_for_requests(size_t count) const;

  // While held, a request is read and recorded but its reply waits.
  void hold();
  void release();

 private:
  void run();
  void serve(int fd);

  Responder m_responder;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_held = false;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

// "HTTP/1.0 200 OK" with the body, or a 404 reply.
ScriptedServer::Reply http_ok(const std::string& body);
ScriptedServer::Reply http_not_found();
// The path of a "GET <path> HTTP/1.0" request ("" when none).
std::string request_path(const std::string& request);
// A responder that answers each request path with its own reply (a
// gallery and its images from one server), and any other path with 404:
//   ScriptedServer server(replies_by_path({{"/list.xml", http_ok(text)}, {"/a.png", http_ok(png)}}));
ScriptedServer::Responder replies_by_path(std::map<std::string, ScriptedServer::Reply> replies);
// How many recorded requests asked for the path.
size_t requests_for(const ScriptedServer& server, const std::string& path);

}  // namespace halvren_test
