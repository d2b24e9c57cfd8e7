// The resource fetcher.
//
// Sections:
//   1. Last error and error texts
//   2. FetchBuffer and the kept buffer
//   3. HttpReplyReader
//   4. CResourceFetcher: names, local files
//   5. CResourceFetcher: HTTP
//   6. CResourceFetcher: data
#include "node/document/resource_fetcher.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "node/document/file_references.h"
#include "node/util/file_helpers.h"
#include "node/util/log.h"
#include "node/util/long_work.h"
#include "node/util/text_helpers.h"
#include "platform/file_system.h"
#include "platform/net/winsock.h"

// ---------------------------------------------------------------------------
// 1. Last error and error texts

namespace {
// Kept per thread: fetchers run on the GUI thread and on texture loaders.
thread_local int g_fetch_error = 0;
thread_local std::string g_fetch_error_detail;
thread_local std::string g_fetch_error_reason;

std::atomic<DWORD> g_timeout_ms{CResourceFetcher::kDefaultTimeoutMs};
std::atomic<size_t> g_size_limit{HttpReplyReader::kMaxBody};

// Bounds of the request built from a URL.
constexpr size_t kMaxHost = 255;
constexpr size_t kMaxRequest = 8192;
constexpr WORD kHttpPort = 80;

struct ErrorText {
  int code;
  const char* text;
};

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
    {FETCH_ERROR_TIMED_OUT_RECEIVING, "The fetch ran out of time while receiving the reply.\n"},
    {FETCH_ERROR_NOT_HTTP, "URL not fetched: only http:// URLs are fetched.\n"},
    {FETCH_ERROR_LOCAL_UNDER_URL, "Not read: a document from a URL reads nothing from this computer.\n"},
};
}  // namespace

int get_fetch_error() { return g_fetch_error; }

void clear_fetch_error() {
  g_fetch_error = 0;
  g_fetch_error_detail.clear();
  g_fetch_error_reason.clear();
}

const std::string& get_fetch_error_detail() { return g_fetch_error_detail; }

const std::string& get_fetch_error_reason() { return g_fetch_error_reason; }

const char* get_fetch_error_text() { return fetch_error_text(g_fetch_error); }

const char* fetch_error_text(int code) {
  if (code == 0) return nullptr;
  for (const ErrorText& entry : kErrorTexts)
    if (entry.code == code) return entry.text;
  return "Unknown error.\n";
}

std::string fetch_failure_in_words() {
  if (g_fetch_error == 0) return {};
  // A refused reply's detail says all ("HTTP status 404 Not Found"); the
  // code's text would only add that the reply was unusable.
  if (g_fetch_error == FETCH_ERROR_HTTP && !g_fetch_error_detail.empty()) return g_fetch_error_detail;
  std::string words = fetch_error_text(g_fetch_error);
  while (!words.empty() && (words.back() == '\n' || words.back() == '.')) words.pop_back();
  if (g_fetch_error_detail.empty() && g_fetch_error_reason.empty()) return words;
  words += " (" + g_fetch_error_detail;
  if (!g_fetch_error_detail.empty() && !g_fetch_error_reason.empty()) words += ": ";
  return words + g_fetch_error_reason + ")";
}

bool is_unfetched_url(const char* name) {
  if (!name) return false;
  // RFC 3986: a letter, then letters, digits, "+", "-" and ".".
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  size_t length = 0;
  if (!is_letter(name[0])) return false;
  while (is_letter(name[length]) || (name[length] >= '0' && name[length] <= '9') || name[length] == '+' ||
         name[length] == '-' || name[length] == '.')
    ++length;
  if (length < 2 || std::strncmp(name + length, "://", 3) != 0) return false;
  return !(length == 4 && is_url_reference(std::string(name, length + 3)));
}

// ---------------------------------------------------------------------------
// 2. FetchBuffer and the kept buffer

// A buffer is one malloc block: this header, then the bytes the caller
// sees. realloc grows it; glibc moves a large block by remapping its pages,
// not by copying them.
namespace {
struct alignas(std::max_align_t) BufferHeader {
  size_t capacity;  // bytes after the header
};
constexpr size_t kHeaderSize = sizeof(BufferHeader);
// Data up to this size is moved out of a large buffer at handover.
constexpr size_t kMovedOut = 1024 * 1024;

BufferHeader* header_of(char* data) { return reinterpret_cast<BufferHeader*>(data - kHeaderSize); }
char* data_of(BufferHeader* header) { return reinterpret_cast<char*>(header) + kHeaderSize; }

// The one buffer kept from the last large handover, for the next large
// fetch of any thread. Never freed at exit: free_fetch_data may still run
// from other objects' destructors.
std::mutex g_kept_mutex;
BufferHeader* g_kept = nullptr;

// The kept buffer when it holds at least capacity bytes.
BufferHeader* take_kept(size_t capacity) {
  std::lock_guard<std::mutex> lock(g_kept_mutex);
  if (!g_kept || g_kept->capacity < capacity) return nullptr;
  return std::exchange(g_kept, nullptr);
}

// Keeps a large buffer in place of the one kept so far; frees a small one.
void keep_or_free(BufferHeader* header) {
  if (header && header->capacity > FetchBuffer::kLargeCapacity) {
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    header = std::exchange(g_kept, header);
  }
  std::free(header);
}

BufferHeader* allocate(size_t capacity) {
  if (capacity > SIZE_MAX - kHeaderSize) return nullptr;
  auto* header = static_cast<BufferHeader*>(std::malloc(kHeaderSize + capacity));
  if (header) header->capacity = capacity;
  return header;
}
}  // namespace

void free_fetch_data(char* data) {
  if (data) keep_or_free(header_of(data));
}

FetchBuffer::FetchBuffer(FetchBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

FetchBuffer& FetchBuffer::operator=(FetchBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

size_t FetchBuffer::capacity() const { return m_data ? header_of(m_data)->capacity : 0; }

bool FetchBuffer::reserve_more(size_t count) {
  const size_t capacity = this->capacity();
  if (count <= capacity - m_size) return true;
  if (count > SIZE_MAX - kHeaderSize - m_size) return false;
  const size_t needed = m_size + count;
  // The kept buffer serves anything that grows large; the bytes held so far
  // are few.
  if (needed > kLargeCapacity) {
    if (BufferHeader* kept = take_kept(needed)) {
      if (m_size > 0) std::memcpy(data_of(kept), m_data, m_size);
      if (m_data) std::free(header_of(m_data));
      m_data = data_of(kept);
      return true;
    }
  }
  // The first allocation is what is asked for (a file's exact size);
  // doubling from there keeps the number of reallocations logarithmic.
  size_t grown = capacity == 0 ? needed : capacity;
  while (grown < needed) grown = grown > SIZE_MAX / 2 ? needed : grown * 2;
  if (grown > SIZE_MAX - kHeaderSize) grown = needed;
  void* old_block = m_data ? header_of(m_data) : nullptr;
  auto* header = static_cast<BufferHeader*>(std::realloc(old_block, kHeaderSize + grown));
  if (!header) return false;
  header->capacity = grown;
  m_data = data_of(header);
  return true;
}

bool FetchBuffer::append(const char* bytes, size_t count) {
  if (!reserve_more(count)) return false;
  if (count > 0) std::memcpy(m_data + m_size, bytes, count);
  m_size += count;
  return true;
}

char* FetchBuffer::release() {
  if (!reserve_more(1)) return nullptr;
  m_data[m_size] = '\0';
  const size_t used = m_size + 1;
  // The caller may hold the data for long: data that fills less than half
  // of a large buffer (the kept one, or one grown by doubling) does not hold
  // on to the rest. A little moves to a block of its own and the large
  // buffer is kept for the next large fetch; more gives the rest back in
  // place, which realloc does without copying.
  const size_t capacity = this->capacity();
  if (capacity > kLargeCapacity && used <= capacity / 2) {
    BufferHeader* header = header_of(m_data);
    if (used <= kMovedOut) {
      if (BufferHeader* exact = allocate(used)) {
        std::memcpy(data_of(exact), m_data, used);
        keep_or_free(header);
        header = exact;
      }
    } else if (auto* shrunk = static_cast<BufferHeader*>(std::realloc(header, kHeaderSize + used))) {
      header = shrunk;
      header->capacity = used;
    }
    m_data = data_of(header);
  }
  m_size = 0;
  return std::exchange(m_data, nullptr);
}

void FetchBuffer::drop_kept() {
  BufferHeader* kept;
  {
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    kept = std::exchange(g_kept, nullptr);
  }
  std::free(kept);
}

void FetchBuffer::reset() {
  if (m_data) keep_or_free(header_of(std::exchange(m_data, nullptr)));
  m_size = 0;
}

// ---------------------------------------------------------------------------
// 3. HttpReplyReader

void HttpReplyReader::clear() {
  m_blocks.clear();
  m_body.reset();
}

HttpReplyReader::Result HttpReplyReader::refuse(std::string message) {
  clear();
  m_message = std::move(message);
  return Result::kRefused;
}

FetchBuffer HttpReplyReader::take_body(FetchBlockList& blocks) {
  blocks = std::move(m_blocks);
  m_blocks.clear();
  return std::move(m_body);
}

std::string HttpReplyReader::too_large() const {
  return "HTTP body larger than " + std::to_string(m_max_body) + " bytes";
}

// Counts the count bytes just put at the end of the body into the blocks.
// The last block is filled before another starts: a block per receive or
// per chunk would cost 16 bytes of list for every body byte of a server
// that sends one-byte chunks or one byte per packet, sixteen times the
// body. Filled so, the list holds 16 bytes per 1024 of body, and the
// limit on the body bounds both.
void HttpReplyReader::count_in_blocks(size_t count) {
  size_t offset = m_body.size() - count;
  while (count > 0) {
    if (m_blocks.empty() || m_blocks.back().count == FetchBlock::kCapacity) m_blocks.push_back({offset, 0});
    FetchBlock& last = m_blocks.back();
    const size_t take = std::min(count, FetchBlock::kCapacity - last.count);
    last.count += take;
    offset += take;
    count -= take;
  }
}

// Appends body bytes that arrived with other bytes (the header's, a chunk's
// framing); empty when they were kept, else why not.
std::string HttpReplyReader::add_body(const char* bytes, size_t count) {
  if (count > m_max_body - m_body.size()) return too_large();
  if (!m_body.append(bytes, count)) return "Out of memory for the HTTP body";
  count_in_blocks(count);
  return {};
}

// "HTTP/<digits>.<digits> <3 digits>" followed by a blank or the line end;
// stores the status.
bool HttpReplyReader::check_status_line(const std::string& header) {
  auto digits = [&](size_t& at, size_t most) {
    const size_t start = at;
    while (at < header.size() && at - start < most && header[at] >= '0' && header[at] <= '9') ++at;
    return at - start;
  };
  if (header.compare(0, 5, "HTTP/") != 0) return false;
  size_t at = 5;
  if (digits(at, 9) == 0 || at >= header.size() || header[at++] != '.') return false;
  if (digits(at, 9) == 0 || at >= header.size() || header[at++] != ' ') return false;
  const size_t code_start = at;
  if (digits(at, 3) != 3 || at >= header.size() || (header[at] != ' ' && header[at] != '\r')) return false;
  m_status = std::stoi(header.substr(code_start, 3));
  // The reason phrase is the server's text: only what shows as it stands,
  // and no more than a line of the Errors page takes.
  const size_t line_end = header.find('\r', at);
  for (size_t i = at; i < line_end && m_status_text.size() < 64; ++i)
    if (header[i] > ' ' ? header[i] < 0x7F : header[i] == ' ' && !m_status_text.empty()) m_status_text += header[i];
  m_status_text.erase(m_status_text.find_last_not_of(' ') + 1);
  return true;
}

namespace {
// The longest chunk-size or trailer line of a chunked body.
constexpr size_t kMaxChunkLine = 4096;

std::string_view trim_blanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Header names and codings are ASCII, compared without letter case.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The comma-separated values of every field of the header named name (in
// any case), each trimmed; empty elements are left out. The header holds
// the status line and the fields, each line ended by CR LF.
std::vector<std::string_view> field_values(std::string_view header, std::string_view name) {
  std::vector<std::string_view> values;
  size_t at = header.find("\r\n");
  while (at != std::string_view::npos && at + 2 < header.size()) {
    const size_t line_start = at + 2;
    at = header.find("\r\n", line_start);
    const std::string_view line =
        header.substr(line_start, at == std::string_view::npos ? at : at - line_start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !same_name(line.substr(0, colon), name)) continue;
    std::string_view list = line.substr(colon + 1);
    for (;;) {
      const size_t comma = list.find(',');
      const std::string_view value = trim_blanks(list.substr(0, comma));
      if (!value.empty()) values.push_back(value);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return values;
}
}  // namespace

// How the body ends, from the header: at the close of the connection (as
// HTTP/1.0 has it), after the bytes a Content-Length names, or at the last
// chunk of a chunked body. A Content-Length is one number, given once or
// repeated alike; a transfer coding other than chunked is not understood.
// Either would leave the end of the body unknown: the reply is refused.
bool HttpReplyReader::read_framing(const std::string& header) {
  m_framing = Framing::kToClose;
  m_length = 0;
  std::vector<std::string> codings;
  for (std::string_view value : field_values(header, "Transfer-Encoding")) {
    std::string coding(value);
    for (char& c : coding) c = ascii_lower(c);
    if (coding != "identity") codings.push_back(coding);
  }
  if (!codings.empty()) {
    if (codings.size() != 1 || codings[0] != "chunked") {
      std::string named;
      for (const std::string& coding : codings) named += (named.empty() ? "" : ", ") + coding;
      m_message = "HTTP reply in the transfer coding \"" + named + "\", which is not understood";
      return false;
    }
    // The chunks say where the body ends; a Content-Length beside them
    // counts for nothing.
    m_framing = Framing::kChunked;
    return true;
  }
  const std::vector<std::string_view> lengths = field_values(header, "Content-Length");
  if (lengths.empty()) return true;
  for (std::string_view value : lengths) {
    if (value != lengths[0] || value.size() > 19 ||
        value.find_first_not_of("0123456789") != std::string_view::npos) {
      m_message = "HTTP reply with an unusable Content-Length";
      return false;
    }
  }
  m_framing = Framing::kLength;
  m_length = std::stoull(std::string(lengths[0]));
  return true;
}

HttpReplyReader::Result HttpReplyReader::read(const Receive& receive) {
  clear();
  m_status = 0;
  m_status_text.clear();
  m_message.clear();

  // The header, gathered until its blank line.
  std::string header;
  char buffer[FetchBlock::kCapacity];
  size_t body_start = 0;
  for (;;) {
    const int n = receive(buffer, static_cast<int>(sizeof buffer));
    if (n < 0 || n > static_cast<int>(sizeof buffer)) return Result::kReceiveFailed;
    if (n == 0) {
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
    if (header.size() > kMaxHeader) return refuse("HTTP header longer than 65536 bytes");
  }
  if (body_start > kMaxHeader) return refuse("HTTP header longer than 65536 bytes");
  // A header whose lines end in a bare LF ends at its first empty line, not
  // at the "\r\n\r\n" found above, which then lies inside the body: the
  // reply is refused rather than handing over part of the body.
  for (size_t at = header.find('\n'); at < body_start; at = header.find('\n', at + 1)) {
    if (at == 0 || header[at - 1] != '\r') return refuse("HTTP header line not ended by CR LF");
  }
  if (!check_status_line(header)) return refuse("HTTP reply without a status line");
  if (m_status < 200 || m_status > 299)
    return refuse("HTTP status " + std::to_string(m_status) + (m_status_text.empty() ? "" : " " + m_status_text));
  if (!read_framing(header.substr(0, body_start - 2))) return refuse(m_message);
  if (m_framing == Framing::kLength && m_length > m_max_body) return refuse(too_large());
  const std::string_view first(header.data() + body_start, header.size() - body_start);
  if (m_framing == Framing::kChunked) return read_chunked(receive, first);

  // Bytes past a Content-Length are no part of the body.
  const std::string_view kept = m_framing == Framing::kLength ? first.substr(0, m_length) : first;
  if (std::string why = add_body(kept.data(), kept.size()); !why.empty()) return refuse(std::move(why));

  // The body, received straight into the body buffer after the bytes
  // before. A body with a Content-Length ends with its last byte, and one
  // that ends before it was cut short: a truncated resource must not pass
  // as complete.
  for (;;) {
    size_t wanted = FetchBlock::kCapacity;
    if (m_framing == Framing::kLength) {
      if (m_body.size() == m_length) return Result::kComplete;
      wanted = std::min<uint64_t>(wanted, m_length - m_body.size());
    }
    if (!m_body.reserve_more(wanted)) return refuse("Out of memory for the HTTP body");
    const int n = receive(m_body.data() + m_body.size(), static_cast<int>(wanted));
    if (n < 0 || n > static_cast<int>(wanted)) {
      clear();
      return Result::kReceiveFailed;
    }
    if (n == 0) {
      if (m_framing != Framing::kLength) return Result::kComplete;
      return refuse("HTTP body ended after " + std::to_string(m_body.size()) + " of the " +
                    std::to_string(m_length) + " bytes its Content-Length announced");
    }
    const size_t count = static_cast<size_t>(n);
    if (count > m_max_body - m_body.size()) return refuse(too_large());
    m_body.commit(count);
    count_in_blocks(count);
  }
}

// A chunked body: chunks of a hexadecimal size line, the bytes and CR LF,
// up to a chunk of size 0 and the trailer fields after it, ended by an
// empty line. The chunks' bytes follow one another in the blocks, however
// small each chunk is; the reading stops after the trailer's empty line.
HttpReplyReader::Result HttpReplyReader::read_chunked(const Receive& receive, std::string_view first) {
  enum class State { kSize, kData, kDataEnd, kTrailer, kDone };
  State state = State::kSize;
  std::string line;
  uint64_t left = 0;  // of the chunk under way
  // Empty while the bytes read well, else why not.
  auto feed = [&](std::string_view bytes) -> std::string {
    while (!bytes.empty() && state != State::kDone) {
      if (state == State::kData) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left, bytes.size()));
        if (std::string why = add_body(bytes.data(), take); !why.empty()) return why;
        bytes.remove_prefix(take);
        left -= take;
        if (left == 0) state = State::kDataEnd;
        continue;
      }
      const size_t lf = bytes.find('\n');
      const size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
      if (line.size() + take > kMaxChunkLine) return "HTTP chunk line longer than 4096 bytes";
      line.append(bytes.data(), take);
      bytes.remove_prefix(take);
      if (lf == std::string_view::npos) continue;
      if (line.size() < 2 || line[line.size() - 2] != '\r') return "HTTP chunk line not ended by CR LF";
      line.resize(line.size() - 2);
      if (state == State::kSize) {
        // The size, then nothing, or blanks and ";" before an extension.
        const size_t digits = std::min(line.find_first_not_of("0123456789abcdefABCDEF"), line.size());
        const std::string_view after = trim_blanks(std::string_view(line).substr(digits));
        if (digits == 0 || digits > 15 || (!after.empty() && after.front() != ';'))
          return "HTTP chunk without a usable size";
        left = std::stoull(line.substr(0, digits), nullptr, 16);
        if (left > m_max_body - m_body.size()) return too_large();
        state = left == 0 ? State::kTrailer : State::kData;
      } else if (state == State::kDataEnd) {
        if (!line.empty()) return "HTTP chunk longer than its size";
        state = State::kSize;
      } else if (line.empty()) {
        state = State::kDone;  // the trailer's fields, if any, are not used
      }
      line.clear();
    }
    return {};
  };

  if (std::string why = feed(first); !why.empty()) return refuse(std::move(why));
  char buffer[FetchBlock::kCapacity];
  while (state != State::kDone) {
    const int n = receive(buffer, static_cast<int>(sizeof buffer));
    if (n < 0 || n > static_cast<int>(sizeof buffer)) {
      clear();
      return Result::kReceiveFailed;
    }
    if (n == 0)
      return refuse("HTTP chunked body ended before its last chunk, after " + std::to_string(m_body.size()) +
                    " bytes");
    if (std::string why = feed(std::string_view(buffer, static_cast<size_t>(n))); !why.empty())
      return refuse(std::move(why));
  }
  return Result::kComplete;
}

// ---------------------------------------------------------------------------
// 4. CResourceFetcher: names, local files

CResourceFetcher::CResourceFetcher(const char* name, platform::NameSource source)
    : m_name(name), m_source(source) {
  fetch();
}

std::string CResourceFetcher::url_other_than(const std::string& given) const {
  return m_name && given != m_name && is_url_reference(m_name) ? std::string(m_name) : std::string();
}

CResourceFetcher::CResourceFetcher(const char* base_directory, const char* name)
    : m_name(name), m_base_directory(base_directory) {
  fetch();
}

CResourceFetcher::~CResourceFetcher() = default;

DWORD CResourceFetcher::set_timeout_ms(DWORD timeout_ms) { return g_timeout_ms.exchange(timeout_ms); }

size_t CResourceFetcher::set_size_limit(size_t limit) { return g_size_limit.exchange(limit); }

// The log line names the code with its text and what failed, so that a
// log read later says why without the table at hand.
void CResourceFetcher::fail(int code, std::string detail) {
  g_fetch_error = code;
  g_fetch_error_detail = std::move(detail);
  m_blocks.clear();
  m_data.reset();
  m_size = 0;
  m_complete = false;
  std::string_view text = fetch_error_text(code);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  auto line = log_line();
  line << "Fetch failed: " << code << " " << text;
  if (!g_fetch_error_detail.empty() || !g_fetch_error_reason.empty()) {
    line << " (" << log_name(g_fetch_error_detail);
    if (!g_fetch_error_detail.empty() && !g_fetch_error_reason.empty()) line << ": ";
    line << log_name(g_fetch_error_reason) << ")";
  }
  line << ": " << log_name(m_name);
}

void CResourceFetcher::fetch() {
  clear_fetch_error();
  if (!m_name) {
    g_fetch_error = FETCH_ERROR_FILE_NOT_FOUND;
    return;
  }
  // Relative names are joined to the base directory; names with a drive or
  // a scheme hold a ":", and "/" or "\" starts an absolute path. Under a
  // URL base every name without a scheme of its own makes a URL, as a web
  // client makes it: "/" between, never "\", no "." or ".." segment sent
  // to the server, and "/x" at the server's root (file_references.h, which
  // the document writer shares).
  const bool under_url = m_base_directory && is_url_base(m_base_directory);
  if (m_base_directory && joins_to_base(m_base_directory, m_name)) {
    const std::string joined = join_reference(m_base_directory, m_name);
    m_joined_name = std::make_unique<char[]>(joined.size() + 1);
    std::memcpy(m_joined_name.get(), joined.c_str(), joined.size() + 1);
    m_name = m_joined_name.get();
  }
  log_line() << "Attempting to connect to: " << log_name(m_name);
  // "https://host/a.png" is no file name either: looked for on the disk it
  // would fail as "File not found", hiding that the scheme is the cause.
  if (is_unfetched_url(m_name)) return fail(FETCH_ERROR_NOT_HTTP);
  // A server's document never reaches this computer's files: a name of its
  // that makes no URL (a drive, "file:", "mailto:") is not read at all.
  if (under_url && !is_url_base(m_name)) return fail(FETCH_ERROR_LOCAL_UNDER_URL);
  const std::string url = fetched_url(m_name);
  if (!url.empty())
    read_url(url.c_str() + std::strlen("http://"));
  else
    read_file();
}

namespace {
// The system's text for an errno value, from any thread.
std::string system_error_text(int error) { return std::generic_category().message(error); }
}  // namespace

std::string fetched_url(const char* name) {
  if (!name || is_unfetched_url(name)) return {};
  // A scheme is read in any letter case ("HTTP://").
  if (is_url_reference(name)) return name;
  if (const char* after_scheme = find_substring(name, "http://", true))
    return "http://" + std::string(after_scheme);
  return {};
}

FILE* open_resource_file(const char* name, std::string* reason, platform::NameSource source) {
  std::string ignored;
  if (!reason) reason = &ignored;
  if (!name) {
    *reason = system_error_text(EINVAL);
    return nullptr;
  }
  if (is_unfetched_url(name)) {
    *reason = "only http:// URLs are fetched";
    return nullptr;
  }
  // Opened before it is examined, so that what is read is what was
  // examined; a pipe does not hold the open up. Long paths and names
  // written from Latin-1 folders are found (platform::open_for_reading).
  const int fd = platform::open_for_reading(name, source);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    *reason = system_error_text(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    // The system has no words of its own for the second.
    *reason = S_ISDIR(st.st_mode) ? system_error_text(EISDIR) : "Not a regular file";
    ::close(fd);
    return nullptr;
  }
  FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    *reason = system_error_text(errno);
    ::close(fd);
  }
  return file;
}

// A local file that does not open fails with the one code the callers
// know, and the system's words beside it; the fetch still counts as come to
// its end.
void CResourceFetcher::read_file() {
  std::string reason;
  FILE* file = open_resource_file(m_name, &reason, m_source);
  if (!file) {
    g_fetch_error_reason = std::move(reason);
    fail(FETCH_ERROR_FILE_NOT_FOUND);
    m_complete = true;
    return;
  }
  const long length = file_length(file);
  // Room for the terminating byte too, so that handing over needs no copy.
  if (!m_data.reserve_more(static_cast<size_t>(length) + 1)) {
    std::fclose(file);
    g_fetch_error_reason = system_error_text(ENOMEM);
    fail(FETCH_ERROR_READ, "out of memory for " + std::to_string(length) + " bytes");
    return;
  }
  // The count actually read is the size, should the file have shrunk.
  errno = 0;
  const size_t read = std::fread(m_data.data(), 1, static_cast<size_t>(length), file);
  const int read_errno = errno;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    g_fetch_error_reason = system_error_text(read_errno != 0 ? read_errno : EIO);
    fail(FETCH_ERROR_READ, "read error");
    return;
  }
  m_data.commit(read);
  m_size = read;
  m_complete = true;
}

// ---------------------------------------------------------------------------
// 5. CResourceFetcher: HTTP

namespace {
// The bytes that stand for themselves in a request's path and query (RFC
// 3986: the unreserved characters, the sub-delimiters, ":", "@", "/" and
// "?"); every other byte is written as "%" and two hex digits: controls,
// the blank, '"', '%' (unless it starts an escape), '<', '>', '[', '\',
// ']', '^', '`', '{', '|', '}', DEL and every byte above 127 (RFC 7230's
// request line holds no blank and no byte outside visible ASCII).
constexpr std::array<bool, 256> make_request_bytes() {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = true;
  for (char c : std::string_view("-._~!$&'()*+,;=:@/?")) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kRequestBytes = make_request_bytes();

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string http_request_target(std::string_view rest) {
  // A fragment names a part of what is fetched; it is never sent.
  rest = rest.substr(0, rest.find('#'));
  std::string target;
  target.reserve(rest.size() + 1);
  if (rest.empty() || rest.front() != '/') target += '/';
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < rest.size(); ++i) {
    const auto byte = static_cast<unsigned char>(rest[i]);
    // An escape already made stays as it is, so a name is not encoded twice.
    const bool escape = byte == '%' && i + 2 < rest.size() && is_hex_digit(rest[i + 1]) && is_hex_digit(rest[i + 2]);
    if (kRequestBytes[byte] || escape) {
      target += static_cast<char>(byte);
    } else {
      target += '%';
      target += kHex[byte >> 4];
      target += kHex[byte & 15];
    }
  }
  return target;
}

namespace {
using Clock = std::chrono::steady_clock;

// The host goes into the request as it stands, so it must not hold line
// ends, blanks or other control characters.
bool is_request_safe(const std::string& text) {
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

// What the request needs of an "http://" URL.
struct HttpUrl {
  std::string host;        // as it is looked up
  WORD port = kHttpPort;   // the URL's own, else 80
  std::string host_field;  // the Host header: the host, with ":port" unless the port is 80
  std::string path;        // the request target: path and query, percent-encoded; "/" when there is no path
};

// Splits the text after "http://" into host, port and request target. The
// host ends at the first "/", "?" or "#". Null when the URL is usable, else
// why not.
const char* parse_http_url(const char* after_scheme, HttpUrl& url) {
  const char* rest = after_scheme + std::strcspn(after_scheme, "/?#");
  const std::string authority(after_scheme, rest);
  url.path = http_request_target(rest);
  // The socket layer speaks IPv4 only.
  if (!authority.empty() && authority.front() == '[') return "URL with an IPv6 address";
  const size_t colon = authority.rfind(':');
  url.host = authority.substr(0, colon);
  if (colon != std::string::npos) {
    // "host:" with no digits means the default port, as in any URL;
    // leading zeros count for nothing.
    std::string digits = authority.substr(colon + 1);
    const size_t first = digits.find_first_not_of('0');
    if (!digits.empty()) {
      digits.erase(0, first == std::string::npos ? digits.size() - 1 : first);
      if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return "URL with a port that is not a number from 1 to 65535";
      const unsigned long port = std::stoul(digits);
      if (port == 0 || port > 65535) return "URL with a port that is not a number from 1 to 65535";
      url.port = static_cast<WORD>(port);
    }
  }
  if (url.host.empty()) return "URL without a host";
  if (url.host.size() > kMaxHost) return "URL host too long";
  if (!is_request_safe(url.host)) return "URL with blanks or control characters in its host";
  url.host_field = url.port == kHttpPort ? url.host : url.host + ":" + std::to_string(url.port);
  return nullptr;
}

// "30 s", "1500 ms".
std::string duration_text(DWORD ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The one deadline of a network fetch, taken when it starts.
class FetchDeadline {
 public:
  explicit FetchDeadline(DWORD timeout_ms)
      : m_timeout_ms(timeout_ms ? timeout_ms : 1), m_end(Clock::now() + std::chrono::milliseconds(m_timeout_ms)) {}
  DWORD timeout_ms() const { return m_timeout_ms; }
  Clock::time_point end() const { return m_end; }
  // The milliseconds left, rounded up (so at least 1 while any time is
  // left); 0 once the deadline has passed.
  DWORD remaining_ms() const {
    const Clock::duration left = m_end - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

 private:
  DWORD m_timeout_ms;
  Clock::time_point m_end;
};

// No wait of a fetch lasts longer than this before the long-work
// checkpoint runs: a fetch on the GUI thread (a document, a gallery list, a
// picture a modifier needs at once) lets a close or a signal end the
// program within this, not at the fetch's deadline. Elsewhere the
// checkpoint does nothing.
constexpr DWORD kWaitSliceMs = 100;

// Sets the socket's send time-out (which also bounds connect) or receive
// time-out to one slice, or to the time left when less is left, so that
// the next call ends by the deadline. False with WSAETIMEDOUT as the last
// error once the deadline has passed (a time-out of 0 would mean none), or
// with the error of the failed call. A call that a signal cuts short
// (WSAEINTR) or whose slice ran out is armed again and repeated, so signals
// neither end a fetch early nor let it run past its deadline.
bool arm_timeout(SOCKET s, int option, const FetchDeadline& deadline) {
  const DWORD left = std::min(deadline.remaining_ms(), kWaitSliceMs);
  if (left == 0) {
    WSASetLastError(WSAETIMEDOUT);
    return false;
  }
  return winsock::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&left), sizeof left) == 0;
}

// Whether a failed socket call only waited its slice out or was cut short
// by a signal, and is to be made again.
bool wait_ended_early() {
  const int error = WSAGetLastError();
  return error == WSAEINTR || error == WSAETIMEDOUT;
}

// The first address of a host: 0 with it stored, else a Winsock error code.
int resolve_host(const std::string& host, in_addr* address) {
  const hostent* entry = winsock::gethostbyname(host.c_str());
  if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) {
    const int error = WSAGetLastError();
    return error != 0 ? error : WSANO_DATA;
  }
  std::memcpy(address, entry->h_addr_list[0], sizeof *address);
  return 0;
}

// Looks the host up by the deadline: 0 with the address stored, else a
// Winsock error code, WSAETIMEDOUT once the deadline has passed. The
// system's lookup has no time-out of its own and may wait on slow name
// servers far longer than a fetch may take, so any name but a dotted
// address (which needs no name server) is looked up on a thread of its own;
// a lookup still running at the deadline is left to finish alone.
int look_up_host(const std::string& host, const FetchDeadline& deadline, const char* step, in_addr* address) {
  in_addr numeric{};
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) return resolve_host(host, address);

  struct Lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int result = 0;
    in_addr address{};
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host] {
      in_addr found{};
      const int result = resolve_host(host, &found);
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->result = result;
      lookup->address = found;
      lookup->done = true;
      lookup->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: look up here, with the system's own bounds.
    return resolve_host(host, address);
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  for (;;) {
    const Clock::time_point slice_end = Clock::now() + std::chrono::milliseconds(kWaitSliceMs);
    if (lookup->finished.wait_until(lock, std::min(slice_end, deadline.end()), [&] { return lookup->done; }))
      break;
    if (Clock::now() >= deadline.end()) return WSAETIMEDOUT;
    lock.unlock();
    long_work_checkpoint(step);
    lock.lock();
  }
  if (lookup->result == 0) *address = lookup->address;
  return lookup->result;
}

// A receive re-arms the receive time-out only when the last arming is this
// old (each arming is a system call, and receives of a fast reply come
// every few microseconds), so a receive ends at most this long after the
// deadline.
constexpr auto kRearmAfter = std::chrono::milliseconds(10);

// Holds the socket library and the socket of one fetch; closes and shuts
// down on every way out.
class SocketSession {
 public:
  SocketSession() = default;
  ~SocketSession() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    if (m_started) WSACleanup();
  }
  SocketSession(const SocketSession&) = delete;
  SocketSession& operator=(const SocketSession&) = delete;

  // 0 or the library's error.
  int start() {
    WSADATA data;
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

void CResourceFetcher::read_url(const char* after_scheme) {
  HttpUrl url;
  const char* refusal = parse_http_url(after_scheme, url);
  std::string request;
  if (!refusal) {
    request = "GET " + url.path + " HTTP/1.0\r\nHost: " + url.host_field + "\r\n\r\n";
    if (request.size() > kMaxRequest) refusal = "URL too long";
  }
  if (refusal) return fail(FETCH_ERROR_HTTP, refusal);

  // Every step below waits at most until this deadline.
  const FetchDeadline deadline(g_timeout_ms.load());
  // What the checkpoint between two waits names, should a quit end the
  // program there: the URL as requested, which holds no control character.
  const std::string fetching = "fetching http://" + url.host_field + url.path;
  auto checkpoint = [&] { long_work_checkpoint(fetching.c_str()); };
  // The step under way, for the detail of a failure.
  std::string step = "starting the socket library";
  // Reports the failed step; the session then closes the socket and shuts
  // the library down.
  // The bytes of the reply that arrived, header included.
  uint64_t received = 0;
  auto socket_error = [&](int code) {
    std::string detail = step;
    if (code == WSAETIMEDOUT) {
      detail += ": the fetch's time-out of " + duration_text(deadline.timeout_ms()) + " ran out";
      // The server answered, and went on answering: the time ran out while
      // the reply arrived, however slowly, not before any connection.
      if (received > 0) {
        code = FETCH_ERROR_TIMED_OUT_RECEIVING;
        detail += " after " + std::to_string(received) + (received == 1 ? " byte" : " bytes") + " had arrived";
      }
    }
    fail(code, std::move(detail));
  };

  SocketSession session;
  if (const int started = session.start(); started != 0) return socket_error(started);
  step = "opening a socket";
  if (!session.open()) return socket_error(WSAGetLastError());
  const SOCKET s = session.socket();

  step = "looking up " + url.host;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(url.port);
  if (const int looked_up = look_up_host(url.host, deadline, fetching.c_str(), &address.sin_addr);
      looked_up != 0)
    return socket_error(looked_up);

  // A connect made again waits for the one under way (winsock.h); one that
  // ended while the checkpoint ran answers that the socket is connected.
  step = "connecting to " + url.host + " port " + std::to_string(url.port);
  for (bool again = false;; again = true) {
    if (!arm_timeout(s, SO_SNDTIMEO, deadline)) return socket_error(WSAGetLastError());
    if (winsock::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (again && WSAGetLastError() == WSAEISCONN) break;
    if (!wait_ended_early()) return socket_error(WSAGetLastError());
    checkpoint();
  }
  step = "sending the request";
  for (size_t sent = 0; sent < request.size();) {
    if (!arm_timeout(s, SO_SNDTIMEO, deadline)) return socket_error(WSAGetLastError());
    const int n = winsock::send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n == SOCKET_ERROR) {
      if (!wait_ended_early()) return socket_error(WSAGetLastError());
      checkpoint();
      continue;
    }
    sent += static_cast<size_t>(n);
  }

  step = "receiving the reply";
  Clock::time_point armed_at;
  bool armed = false;
  auto receive = [&](char* buffer, int size) {
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (!armed || now - armed_at >= kRearmAfter) {
        if (!arm_timeout(s, SO_RCVTIMEO, deadline)) return SOCKET_ERROR;
        armed = true;
        armed_at = now;
      }
      const int n = winsock::recv(s, buffer, size, 0);
      // A server that trickles its reply may never let a wait run out.
      if (n != SOCKET_ERROR) {
        if (n > 0) received += static_cast<uint64_t>(n);
        checkpoint();
        return n;
      }
      if (!wait_ended_early()) return n;
      armed = false;  // the wait ended early: wait again for the time left
      checkpoint();
    }
  };
  HttpReplyReader reader(g_size_limit.load());
  switch (reader.read(receive)) {
    case HttpReplyReader::Result::kEmpty:
      m_complete = true;  // closed before anything arrived: no data, no error
      return;
    case HttpReplyReader::Result::kReceiveFailed:
      // A truncated resource must not pass as complete.
      return socket_error(WSAGetLastError());
    case HttpReplyReader::Result::kRefused:
      return fail(FETCH_ERROR_HTTP, reader.message());
    case HttpReplyReader::Result::kComplete:
      // An empty body is no data, as when nothing arrived.
      if (reader.body_size() > 0) {
        m_size = reader.body_size();
        m_data = reader.take_body(m_blocks);
      }
      m_complete = true;
      return;
  }
}

// ---------------------------------------------------------------------------
// 6. CResourceFetcher: data

char* CResourceFetcher::detach_data() {
  if (!m_complete || !m_data.data()) return nullptr;
  const size_t size = m_size;
  char* data = m_data.release();
  if (!data) {
    log_line() << "Out of memory handing over " << size << " bytes of: " << log_name(m_name);
    return nullptr;
  }
  m_blocks.clear();
  m_size = 0;
  return data;
}
