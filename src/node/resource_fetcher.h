// The resource fetcher: reads one named resource, a local file or an
// "http://" URL, completely and synchronously.
//
// Sections:
//   1. Error codes and the per-thread last error
//   2. HttpReplyReader: the reply of an HTTP/1.0 GET, received into blocks
//   3. CResourceFetcher
//
//   CResourceFetcher fetch(base_directory, "tex.png");
//   size_t size = fetch.get_size();     // take the size first
//   char* data = fetch.detach_data();   // null when nothing usable arrived
//   if (!data) log_line() << get_fetch_error_text();
//   ...
//   delete[] data;
//
// A network fetch is "GET <path> HTTP/1.0" on port 80. Only a 2xx reply
// counts: its header is dropped and its body is the resource. Connect and
// receive time out after 30 s, the header may take 64 KiB and the body
// 256 MiB; anything else fails with no data and a last error that says why.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows_types.h"

// ---------------------------------------------------------------------------
// 1. Error codes and the per-thread last error

// A local file is missing or not a regular file, or the name was null.
constexpr int FETCH_ERROR_FILE_NOT_FOUND = 91235123;
// The HTTP request could not be made from the name (a host or path with
// blanks or control characters, too long), or the reply was refused (a
// status other than 2xx, a broken or oversized header, a body over the size
// limit). Outside the Winsock range, like the code above.
constexpr int FETCH_ERROR_HTTP = 91235124;
// A local file was found but could not be read whole.
constexpr int FETCH_ERROR_READ = 91235125;

// The last error of the calling thread's last fetch: 0, one of the codes
// above or a Winsock error code.
int get_fetch_error();
// The text of the last error, ending in a line feed; null when it is 0.
const char* get_fetch_error_text();
// The text of any code, as above.
const char* fetch_error_text(int code);

// ---------------------------------------------------------------------------
// 2. HttpReplyReader

// One block of a network read.
struct FetchBlock {
  static constexpr size_t kCapacity = 1024;
  size_t count = 0;
  char data[kCapacity];
};
using FetchBlockList = std::vector<std::unique_ptr<FetchBlock>>;

// Reads an HTTP/1.0 reply through a receive function into blocks. The
// header is gathered across receives, however the server splits it, up to
// its blank line; its status line must be "HTTP/<digits>.<digits> <3 digits>"
// with a 2xx status. The body then goes into blocks, one per receive, in
// arrival order.
class HttpReplyReader {
 public:
  static constexpr size_t kMaxHeader = 64 * 1024;
  static constexpr size_t kMaxBody = 256u * 1024 * 1024;

  enum class Result {
    kComplete,       // header accepted and the body read to the close
    kEmpty,          // closed before any byte arrived
    kReceiveFailed,  // the receive function failed (its own error says why)
    kRefused,        // the reply is unusable; message() says why
  };

  // Receives up to size bytes into buffer: the count, 0 at the end of the
  // reply, below 0 on failure.
  using Receive = std::function<int(char* buffer, int size)>;

  explicit HttpReplyReader(size_t max_body = kMaxBody) : m_max_body(max_body) {}

  // Reads the whole reply. On any result but kComplete the blocks are
  // emptied.
  Result read(const Receive& receive);

  FetchBlockList& blocks() { return m_blocks; }
  size_t body_size() const { return m_body_size; }
  // The status code of the accepted or refused status line (0 when none).
  int status() const { return m_status; }
  // Why the reply was refused.
  const std::string& message() const { return m_message; }

 private:
  Result refuse(std::string message);
  bool add_body(const char* bytes, size_t count);
  bool check_status_line(const std::string& header);

  size_t m_max_body;
  FetchBlockList m_blocks;
  size_t m_body_size = 0;
  int m_status = 0;
  std::string m_message;
};

// ---------------------------------------------------------------------------
// 3. CResourceFetcher

class CResourceFetcher {
 public:
  // Fetches name at once.
  explicit CResourceFetcher(const char* name);
  // Fetches at once, joining a relative name to the base directory: a name
  // without ":" that does not start with "/" or "\" is joined, with "\"
  // between them unless the directory ends in "\" or "/". A null or empty
  // base directory joins nothing.
  CResourceFetcher(const char* base_directory, const char* name);
  ~CResourceFetcher();
  CResourceFetcher(const CResourceFetcher&) = delete;
  CResourceFetcher& operator=(const CResourceFetcher&) = delete;

  // The size of the data when data is held, otherwise the total of the
  // received blocks.
  size_t get_size() const;
  // When the read is complete: the data with one 0 byte after its end, for
  // the caller to free with delete[]. A network read is gathered into a new
  // buffer on every call; file data is handed over once. Null when the read
  // is not complete or the network reply has an empty body.
  char* detach_data();

  // Whether the read came to its end (also for a missing file).
  bool is_complete() const { return m_complete; }
  // The name in use after joining (null when none was given).
  const char* get_name() const { return m_name; }

  // The time-out of connect and of each receive, in milliseconds (30 s by
  // default), and the body size limit; for all threads. Tests shorten them.
  // Each returns the previous value.
  static DWORD set_timeout_ms(DWORD timeout_ms);
  static size_t set_size_limit(size_t limit);

 private:
  void fetch();
  void read_file();
  void read_url();
  void fail(int code);

  const char* m_name = nullptr;
  std::unique_ptr<char[]> m_joined_name;
  const char* m_base_directory = nullptr;
  FetchBlockList m_blocks;
  size_t m_block_total = 0;
  std::unique_ptr<char[]> m_data;
  size_t m_size = 0;
  bool m_complete = false;
};
