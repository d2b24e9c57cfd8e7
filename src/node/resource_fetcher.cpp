// The resource fetcher.
//
// Sections:
//   1. Last error and error texts
//   2. HttpReplyReader
//   3. CResourceFetcher: names, local files
//   4. CResourceFetcher: HTTP
//   5. CResourceFetcher: size and data
#include "node/resource_fetcher.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>

#include "node/file_helpers.h"
#include "node/log.h"
#include "node/text_helpers.h"
#include "platform/file_system.h"
#include "platform/winsock.h"

// ---------------------------------------------------------------------------
// 1. Last error and error texts

namespace {
// Kept per thread: fetchers run on the GUI thread and on texture loaders.
thread_local int g_fetch_error = 0;

// Shared by every fetcher on every thread; set_timeout_ms swaps it, and read_url loads it once per
// fetch for both the send and the receive timeout.
std::atomic<DWORD> g_timeout_ms{30000};
// Body limit handed to each HttpReplyReader when it is made, so a change applies to fetches
// started afterwards.
std::atomic<size_t> g_size_limit{HttpReplyReader::kMaxBody};

// Bounds of the request built from a URL.
constexpr size_t kMaxHost = 255;
// Caps the whole GET request text, checked after the host and path are joined into it.
constexpr size_t kMaxRequest = 8192;
// The port is fixed; read_url takes none from the URL.
constexpr WORD kHttpPort = 80;

struct ErrorText {
  int code;
  const char* text;
};

// Searched linearly by fetch_error_text; codes are socket library errors plus the FETCH_ERROR_
// values, and each text carries its own newline.
constexpr ErrorText kErrorTexts[] = {
    {WSAEINTR, "The (blocking) call was canceled via WSACancelBlockingCall().\n"},
    {WSAEFAULT, "The namelen argument is incorrect.\n"},
    {WSAEINVAL, "The socket is not already bound to an address.\n"},
    {WSAEMFILE, "No more file descriptors are available.\n"},
    {WSAEINPROGRESS, "address blocking Windows Sockets operation is in progress.\n"},
    {WSAENOTSOCK, "The descriptor is not a socket.\n"},
    {WSAEDESTADDRREQ, "address destination address is required.\n"},
    {WSAEPROTOTYPE, "The specified protocol is the wrong type for this socket.\n"},
    {WSAEPROTONOSUPPORT, "The specified protocol is not supported.\n"},
    {WSAESOCKTNOSUPPORT, "Socket type is not supported in this address family.\n"},
    {WSAEAFNOSUPPORT, "The specified address family is not supported.\n"},
    {WSAEADDRINUSE, "The specified address is already in use.\n"},
    {WSAEADDRNOTAVAIL, "Specified address is not available from the local machine.\n"},
    {WSAENETDOWN, "Network subsystem failure.\n"},
    {WSAENETUNREACH, "The network can't be reached from this host at this time.\n"},
    {WSAENOBUFS, "No buffer space available. The socket cannot be created.\n"},
    {WSAEISCONN, "The socket is already connected.\n"},
    {WSAETIMEDOUT, "Attempt timed out without establishing a connection.\n"},
    {WSAECONNREFUSED, "The attempt to connect was forcefully rejected.\n"},
    {WSANOTINITIALISED, "Unable to initialise socket.\n"},
    {WSAHOST_NOT_FOUND, "Authoritative Answer Host not found.\n"},
    {WSATRY_AGAIN, "Non-Authoritative Host not found or SERVERFAIL.\n"},
    {WSANO_RECOVERY, "Non recoverable errors, FORMERR, REFUSED, NOTIMP.\n"},
    {WSANO_DATA, "Host not found.\n"},
    {FETCH_ERROR_FILE_NOT_FOUND, "File not found.\n"},
    {FETCH_ERROR_HTTP, "The HTTP request was refused or its reply was unusable.\n"},
    {FETCH_ERROR_READ, "The file could not be read.\n"},
};
}  // namespace

int get_fetch_error() { return g_fetch_error; }

const char* get_fetch_error_text() { return fetch_error_text(g_fetch_error); }

// 0 means no error and yields null; a code missing from the table yields a generic text, never
// null.
const char* fetch_error_text(int code) {
  if (code == 0) return nullptr;
  for (const ErrorText& entry : kErrorTexts)
    if (entry.code == code) return entry.text;
  return "Unknown error.\n";
}

// ---------------------------------------------------------------------------
// 2. HttpReplyReader

HttpReplyReader::Result HttpReplyReader::refuse(std::string message) {
  // A refusal discards any body gathered so far, so blocks() holds data only after kComplete.
  m_blocks.clear();
  m_body_size = 0;
  m_message = std::move(message);
  return Result::kRefused;
}

bool HttpReplyReader::add_body(const char* bytes, size_t count) {
  while (count > 0) {
    // Bytes are split into blocks of at most kCapacity; with a capacity of C, 2C+5 bytes become
    // blocks of C, C and 5.
    const size_t n = count < FetchBlock::kCapacity ? count : FetchBlock::kCapacity;
    // Written as a subtraction so no sum with m_body_size can overflow; m_body_size never exceeds
    // m_max_body, so the difference never wraps.
    if (n > m_max_body - m_body_size) return false;
    std::unique_ptr<FetchBlock> block(new FetchBlock);  // data left uninitialised
    std::memcpy(block->data, bytes, n);
    block->count = n;
    m_body_size += n;
    m_blocks.push_back(std::move(block));
    bytes += n;
    count -= n;
  }
  return true;
}

// "HTTP/<digits>.<digits> <3 digits>" followed by a blank or the line end;
// stores the status.
bool HttpReplyReader::check_status_line(const std::string& header) {
  // Advances at over at most `most` digits and returns how many it consumed.
  auto digits = [&](size_t& at, size_t most) {
    const size_t start = at;
    while (at < header.size() && at - start < most && header[at] >= '0' && header[at] <= '9') ++at;
    return at - start;
  };
  if (header.compare(0, 5, "HTTP/") != 0) return false;
  size_t at = 5;
  // Version: at least one digit, a dot, at least one digit, then exactly one blank.
  if (digits(at, 9) == 0 || at >= header.size() || header[at++] != '.') return false;
  if (digits(at, 9) == 0 || at >= header.size() || header[at++] != ' ') return false;
  const size_t code_start = at;
  // Up to three digits are taken, then exactly three are required with a blank or carriage return
  // right after; "HTTP/1.1 200 OK" passes and "HTTP/1.1 2000" fails.
  if (digits(at, 3) != 3 || at >= header.size() || (header[at] != ' ' && header[at] != '\r')) return false;
  // stoi can't throw here, since the three characters were checked to be digits.
  m_status = std::stoi(header.substr(code_start, 3));
  return true;
}

HttpReplyReader::Result HttpReplyReader::read(const Receive& receive) {
  m_blocks.clear();
  m_body_size = 0;
  m_status = 0;
  m_message.clear();

  // The header, gathered until its blank line.
  std::string header;
  char buffer[FetchBlock::kCapacity];
  size_t body_start = 0;
  for (;;) {
    // receive is the caller's recv wrapper; a count beyond the buffer is treated as a failure like
    // a negative one.
    const int n = receive(buffer, static_cast<int>(sizeof buffer));
    if (n < 0 || n > static_cast<int>(sizeof buffer)) return Result::kReceiveFailed;
    if (n == 0) {
      // A close before any byte is kEmpty, which read_url keeps apart from a refusal.
      if (header.empty()) return Result::kEmpty;
      return refuse("HTTP reply ended inside its header");
    }
    // The blank line may straddle the previous receive.
    const size_t from = header.size() < 3 ? 0 : header.size() - 3;
    header.append(buffer, static_cast<size_t>(n));
    const size_t end = header.find("\r\n\r\n", from);
    if (end != std::string::npos) {
      body_start = end + 4;
      break;
    }
    // Checked only when no blank line was found; a receive that holds the blank line beyond the
    // limit is caught by the check below instead.
    if (header.size() > kMaxHeader) return refuse("HTTP header longer than 65536 bytes");
  }
  if (body_start > kMaxHeader) return refuse("HTTP header longer than 65536 bytes");
  if (!check_status_line(header)) return refuse("HTTP reply without a status line");
  // Only 2xx statuses pass; redirects and errors are refused with the status in the message.
  if (m_status < 200 || m_status > 299) return refuse("HTTP status " + std::to_string(m_status));
  // Bytes that arrived with the header's end are the start of the body and count toward the limit.
  if (!add_body(header.data() + body_start, header.size() - body_start))
    return refuse("HTTP body larger than " + std::to_string(m_max_body) + " bytes");

  // The body: one block per receive, straight from the socket.
  for (;;) {
    // The block is received into directly and dropped unused when the receive ends or fails.
    std::unique_ptr<FetchBlock> block(new FetchBlock);  // data left uninitialised
    const int n = receive(block->data, static_cast<int>(FetchBlock::kCapacity));
    if (n < 0 || n > static_cast<int>(FetchBlock::kCapacity)) {
      m_blocks.clear();
      m_body_size = 0;
      return Result::kReceiveFailed;
    }
    // The request is HTTP/1.0, so the body ends when the peer closes the connection.
    if (n == 0) return Result::kComplete;
    // The same overflow-free comparison as in add_body.
    if (static_cast<size_t>(n) > m_max_body - m_body_size)
      return refuse("HTTP body larger than " + std::to_string(m_max_body) + " bytes");
    block->count = static_cast<size_t>(n);
    m_body_size += block->count;
    m_blocks.push_back(std::move(block));
  }
}

// ---------------------------------------------------------------------------
// 3. CResourceFetcher: names, local files

CResourceFetcher::CResourceFetcher(const char* name) : m_name(name) { fetch(); }

// Fetching runs in the constructor; the outcome is read afterwards through get_size, detach_data
// and this thread's last error.
CResourceFetcher::CResourceFetcher(const char* base_directory, const char* name)
    : m_name(name), m_base_directory(base_directory) {
  fetch();
}

CResourceFetcher::~CResourceFetcher() = default;

// Returns the previous value, so a caller can restore it.
DWORD CResourceFetcher::set_timeout_ms(DWORD timeout_ms) { return g_timeout_ms.exchange(timeout_ms); }

size_t CResourceFetcher::set_size_limit(size_t limit) { return g_size_limit.exchange(limit); }

void CResourceFetcher::fail(int code) {
  // Records the code for this thread, then drops all data so get_size answers 0 and detach_data
  // null.
  g_fetch_error = code;
  m_blocks.clear();
  m_block_total = 0;
  m_data.reset();
  m_size = 0;
  m_complete = false;
  log_line() << code;
}

void CResourceFetcher::fetch() {
  // Each fetch resets this thread's last error, so the error read after construction belongs to
  // this fetch.
  g_fetch_error = 0;
  if (!m_name) {
    // A null name sets the error directly, without the log line that fail writes.
    g_fetch_error = FETCH_ERROR_FILE_NOT_FOUND;
    return;
  }
  // Relative names are joined to the base directory; names with a drive or
  // a scheme hold a ":", and "/" or "\" starts an absolute path.
  if (!std::strchr(m_name, ':') && m_base_directory && *m_base_directory &&
      !platform::is_absolute_path(m_name)) {
    // The base was checked to be non-empty, so base_length - 1 indexes its last character.
    const size_t base_length = std::strlen(m_base_directory);
    const char last = m_base_directory[base_length - 1];
    // True when a backslash must be inserted: base "data" and name "a.png" give "data\a.png",
    // while base "data/" gives "data/a.png".
    const bool separator = last != '\\' && last != '/';
    const size_t name_length = std::strlen(m_name);
    m_joined_name = std::make_unique<char[]>(base_length + (separator ? 1 : 0) + name_length + 1);
    char* out = m_joined_name.get();
    std::memcpy(out, m_base_directory, base_length);
    out += base_length;
    if (separator) *out++ = '\\';
    std::memcpy(out, m_name, name_length + 1);
    // m_name now points into m_joined_name, which lives as long as the fetcher.
    m_name = m_joined_name.get();
  }
  log_line() << "Attempting to connect to: " << m_name;
  if (find_substring(m_name, "http://", false))
    read_url();
  else
    read_file();
}

void CResourceFetcher::read_file() {
  // Only regular files: a directory, a FIFO or a device has no length to
  // trust, and opening a FIFO blocks until a writer comes.
  std::error_code status_error;
  const auto status = std::filesystem::status(platform::map_path(m_name), status_error);
  FILE* file = nullptr;
  if (!status_error && std::filesystem::is_regular_file(status)) file = crt::fopen(m_name, "rb");
  if (!file) {
    g_fetch_error = FETCH_ERROR_FILE_NOT_FOUND;
    // A missing or non-regular file completes with the not-found error and no data, without
    // calling fail.
    m_complete = true;
    return;
  }
  // One byte more than the length is allocated for the zero written after the read.
  const long length = file_length(file);
  std::unique_ptr<char[]> data(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!data) {
    std::fclose(file);
    log_line() << "Out of memory reading " << length << " bytes of: " << m_name;
    fail(FETCH_ERROR_READ);
    return;
  }
  // The count actually read is the size, should the file have shrunk.
  const size_t read = std::fread(data.get(), 1, static_cast<size_t>(length), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    log_line() << "Read error in: " << m_name;
    fail(FETCH_ERROR_READ);
    return;
  }
  // The zero after the data lets callers treat text resources as C strings; it is not counted in
  // m_size.
  data[read] = '\0';
  m_data = std::move(data);
  m_size = read;
  m_complete = true;
}

// ---------------------------------------------------------------------------
// 4. CResourceFetcher: HTTP

namespace {
// A host or path goes into the request as it stands, so it must not hold
// line ends, blanks or other control characters.
bool is_request_safe(const std::string& text) {
  // Rejects every byte up to and including the blank, and DEL; bytes above 0x7F pass.
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

// Holds the socket library and the socket of one fetch; closes and shuts
// down on every way out.
class SocketSession {
 public:
  SocketSession() = default;
  // Closes the socket before WSACleanup, each only if its step succeeded, so a failed start or
  // open leaves nothing to undo.
  ~SocketSession() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    if (m_started) WSACleanup();
  }
  SocketSession(const SocketSession&) = delete;
  SocketSession& operator=(const SocketSession&) = delete;

  // 0 or the library's error.
  int start() {
    WSADATA data;
    // Requests Windows Sockets version 1.1; only a zero result marks the library as started, and
    // that result is the error otherwise.
    const int result = WSAStartup(MAKEWORD(1, 1), &data);
    m_started = result == 0;
    return result;
  }
  bool open() {
    m_socket = winsock::socket(AF_INET, SOCK_STREAM, 0);
    return m_socket != INVALID_SOCKET;
  }
  SOCKET socket() const { return m_socket; }

 private:
  bool m_started = false;
  SOCKET m_socket = INVALID_SOCKET;
};
}  // namespace

void CResourceFetcher::read_url() {
  // The host runs from after "http://" to the next "/", the path from there
  // on ("/" when there is none).
  const char* host_start = find_substring(m_name, "http://", true);
  const char* slash = std::strchr(host_start, '/');
  const std::string host = slash ? std::string(host_start, slash) : std::string(host_start);
  const std::string path = slash ? std::string(slash) : std::string("/");
  const char* refusal = nullptr;
  if (host.empty())
    refusal = "URL without a host";
  else if (host.size() > kMaxHost)
    refusal = "URL host too long";
  else if (!is_request_safe(host) || !is_request_safe(path))
    refusal = "URL with blanks or control characters";
  std::string request;
  if (!refusal) {
    // One GET with a Host line and the blank line that ends the request header.
    request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
    // All refusals happen before the socket library starts, so none of them opens a session.
    if (request.size() > kMaxRequest) refusal = "URL too long";
  }
  if (refusal) {
    log_line() << "Refused to fetch (" << refusal << "): " << m_name;
    fail(FETCH_ERROR_HTTP);
    return;
  }

  SocketSession session;
  if (const int started = session.start(); started != 0) {
    fail(started);
    return;
  }
  // Reports the failed socket step; the session then closes the socket and
  // shuts the library down.
  auto socket_error = [this] { fail(WSAGetLastError()); };
  if (!session.open()) return socket_error();
  // The same timeout bounds each send and each receive; a timed-out receive makes recv fail, so
  // the reader returns kReceiveFailed.
  const DWORD timeout = g_timeout_ms.load();
  if (winsock::setsockopt(session.socket(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                          sizeof timeout) != 0 ||
      winsock::setsockopt(session.socket(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                          sizeof timeout) != 0)
    return socket_error();

  const hostent* entry = winsock::gethostbyname(host.c_str());
  // Only the first address of the host is used; a failed lookup leaves its code, such as
  // WSAHOST_NOT_FOUND, for socket_error to read.
  if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) return socket_error();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kHttpPort);
  std::memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);
  if (winsock::connect(session.socket(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return socket_error();
  // Only SOCKET_ERROR counts as a failed send here.
  if (winsock::send(session.socket(), request.data(), static_cast<int>(request.size()), 0) == SOCKET_ERROR)
    return socket_error();

  HttpReplyReader reader(g_size_limit.load());
  const SOCKET s = session.socket();
  // The lambda captures the socket by value; the session still owns it and closes it when read_url
  // returns.
  switch (reader.read([s](char* buffer, int size) { return winsock::recv(s, buffer, size, 0); })) {
    case HttpReplyReader::Result::kEmpty:
      m_complete = true;  // closed before anything arrived: no data, no error
      return;
    case HttpReplyReader::Result::kReceiveFailed:
      // A truncated resource must not pass as complete.
      return socket_error();
    case HttpReplyReader::Result::kRefused:
      log_line() << reader.message() << ": " << m_name;
      fail(FETCH_ERROR_HTTP);
      return;
    case HttpReplyReader::Result::kComplete:
      // Blocks are moved out of the reader, so the body isn't copied before the reader goes away
      // at the end of this function.
      m_blocks = std::move(reader.blocks());
      m_block_total = reader.body_size();
      m_complete = true;
      return;
  }
}

// ---------------------------------------------------------------------------
// 5. CResourceFetcher: size and data

size_t CResourceFetcher::get_size() const { return m_data ? m_size : m_block_total; }

char* CResourceFetcher::detach_data() {
  // Nothing is handed out before a fetch has completed, and fail clears m_complete.
  if (!m_complete) return nullptr;
  if (m_data) {
    // The file buffer is released to the caller, who owns it; m_data is then empty and
    // m_block_total is 0, so a second call returns null.
    m_size = 0;
    return m_data.release();
  }
  // An empty body, including the kEmpty case, gives null rather than an empty string.
  if (m_block_total == 0) return nullptr;
  // The blocks are gathered into one new buffer with a trailing zero; the blocks stay, so each
  // call returns a fresh copy that the caller must delete[].
  char* data = new (std::nothrow) char[m_block_total + 1];
  if (!data) {
    log_line() << "Out of memory gathering " << m_block_total << " bytes of: " << m_name;
    return nullptr;
  }
  char* out = data;
  for (const auto& block : m_blocks) {
    std::memcpy(out, block->data, block->count);
    out += block->count;
  }
  *out = '\0';
  return data;
}
