// The resource fetcher: reads one named resource, a local file or an
// "http://" URL, completely and synchronously.
//
// Sections:
//   1. Error codes and the per-thread last error
//   2. FetchBuffer: fetched bytes, and giving them back
//   3. HttpReplyReader: the reply of an HTTP/1.0 GET, received into blocks
//   4. CResourceFetcher
//
//   CResourceFetcher fetch(base_directory, "tex.png");
//   size_t size = fetch.get_size();     // take the size first
//   char* data = fetch.detach_data();   // null when nothing usable arrived
//   if (!data) log_line() << get_fetch_error_text();
//   ...
//   free_fetch_data(data);              // not delete[] or free()
//
// A network fetch is "GET <path> HTTP/1.0" to the URL's port, 80 when it
// names none ("http://host:8080/path"), its path and query percent-encoded
// (http_request_target): a name in any script reaches the server as the
// standard asks ("imágenes/café.png" as "/im%C3%A1genes/caf%C3%A9.png"),
// while the log names it as given. Only a 2xx reply counts: its header
// is dropped and its body is the resource. The header may take 64 KiB and
// the body 256 MiB. The whole fetch (lookup, connect, request and every
// receive) has one deadline, 30 s after it starts: a server that trickles
// its reply cannot hold the caller, the GUI thread among them, for longer,
// and a signal that cuts a wait short only starts it again for the time
// left. No wait lasts longer than 100 ms before the long-work checkpoint
// (long_work.h) runs, so a quit asked while the GUI thread fetches ends the
// program there; a deadline that passes once the reply has begun to arrive
// fails with a code of its own, "The fetch ran out of time while receiving
// the reply.". A reply shorter than its Content-Length fails. A URL of any
// other scheme ("https://") fails at once, "only http:// URLs are fetched",
// rather than be looked for as a local file of that name. Under a URL base
// every name is the server's (file_references.h): "/x.png" is fetched from
// the server's root, and a name that makes no URL ("c:\a.png",
// "file:...") is not read at all, never from this computer. Anything else
// fails with no data, a last error code and a detail that say why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/windows_types.h"

// ---------------------------------------------------------------------------
// 1. Error codes and the per-thread last error

// A local file could not be opened (missing, not a regular file, not
// readable: get_fetch_error_reason says which), or the name was null.
constexpr int FETCH_ERROR_FILE_NOT_FOUND = 91235123;
// The HTTP request could not be made from the name (a host with blanks or
// control characters, a request too long), or the reply was refused (a
// status other than 2xx, a broken or oversized header, a body over the size
// limit). Outside the Winsock range, like the code above.
constexpr int FETCH_ERROR_HTTP = 91235124;
// A local file was found but could not be read whole.
constexpr int FETCH_ERROR_READ = 91235125;
// The fetch's deadline passed after the server had begun to answer: the
// connection stood and data flowed, which the Winsock code's text
// ("without establishing a connection") would deny.
constexpr int FETCH_ERROR_TIMED_OUT_RECEIVING = 91235126;
// The name is a URL of a scheme other than http:// (https://, ftp://): it
// is not fetched, and not looked for as a local file either.
constexpr int FETCH_ERROR_NOT_HTTP = 91235127;
// A name held under a URL base makes no URL (a drive "c:\a.png", "file:",
// "mailto:"): the document came from a server, and a server's document
// never reads this computer's files.
constexpr int FETCH_ERROR_LOCAL_UNDER_URL = 91235128;

// The last error of the calling thread's last fetch: 0, one of the codes
// above or a Winsock error code.
int get_fetch_error();
// Sets the calling thread's last error to 0, so a later report shows no
// error of an earlier, unrelated fetch.
void clear_fetch_error();
// The text of the last error, ending in a line feed; null when it is 0.
const char* get_fetch_error_text();
// The text of any code, as above.
const char* fetch_error_text(int code);
// What the calling thread's last fetch was doing when it failed, in words
// for the user ("connecting to 127.0.0.1 port 8080", "HTTP status 404",
// "receiving the reply: the fetch's time-out of 30 s ran out"); empty when
// it did not fail or there is nothing to add to the code's text.
const std::string& get_fetch_error_detail();
// The system's own words for why the calling thread's last fetch of a local
// file failed ("No such file or directory", "Is a directory", "Permission
// denied"), beside the code, which says only "File not found." for all of
// them; empty when the fetch did not fail there or had no name. A network
// failure leaves it empty: the code's text is the socket layer's own report.
const std::string& get_fetch_error_reason();
// The calling thread's last failure in one line for the user, without a
// line end: the code's text with the detail and the reason in brackets
// ("File not found (No such file or directory)"), or for a refused reply
// the detail alone ("HTTP status 404 Not Found"); empty when it did not
// fail.
std::string fetch_failure_in_words();

// True when the name starts with a URL scheme other than http (in any
// letter case) and "://": "https://host/a.png", "ftp://host/a.png". A
// one-letter scheme is a drive ("c://a.png") and stays a local name.
bool is_unfetched_url(const char* name);

// The URL a fetch of name (joined to its base already, as get_name gives
// it) reads over the network: the name itself when it starts with
// "http://" in any letter case, else "http://" and what follows the first
// "http://" in it; empty when the fetch reads a local file, or is refused
// before reading anything (a URL of another scheme, a null name). Whatever
// was read from there came from a server, and the names inside it are the
// server's.
std::string fetched_url(const char* name);

// Opens a local resource file for reading, as the fetcher does: only a
// regular file is opened (a directory, a FIFO or a device has no length to
// trust, and opening a FIFO waits for a writer). Null with the system's
// words in reason when it cannot be opened; a URL of a scheme that is not
// fetched (is_unfetched_url) is not looked for on the disk. A name the
// user gave (source kUser) is taken as written first
// (platform::open_for_reading).
FILE* open_resource_file(const char* name, std::string* reason,
                         platform::NameSource source = platform::NameSource::kDocument);

// The request target of a URL's text after its host (the path, query and
// fragment, any of them missing): "/" before a text that does not start
// with one, the fragment left out (it is never sent), and every byte that
// may not stand in a request's path or query (RFC 3986 and 7230: controls,
// the blank, '"', '<', '>', '[', '\', ']', '^', '`', '{', '|', '}', DEL,
// every byte above 127, and a '%' that starts no escape) written as "%XX".
// An escape already there ("%" and two hex digits) stays.
//
//   http_request_target("/im\xC3\xA1genes/a b.png?q=%41")
//       -> "/im%C3%A1genes/a%20b.png?q=%41"
std::string http_request_target(std::string_view rest);

// ---------------------------------------------------------------------------
// 2. FetchBuffer

// Gives back the data detach_data handed over; null is ignored. The memory
// may be kept for the next large fetch.
void free_fetch_data(char* data);

struct FetchDataDeleter {
  void operator()(char* data) const { free_fetch_data(data); }
};
// Owns data handed over by detach_data.
using FetchData = std::unique_ptr<char, FetchDataDeleter>;

// The bytes of one fetch in one growable buffer, received into in place and
// handed over without a copy. A large buffer given back through
// free_fetch_data (or dropped by a fetcher) is kept, one for the whole
// process, and taken by the next fetch that grows large: fetching large
// resources one after another then reuses memory that is already mapped,
// where fresh memory costs a page fault and a zeroed page for every 4 KiB,
// more than the receives themselves.
class FetchBuffer {
 public:
  // A buffer of a greater capacity is large.
  static constexpr size_t kLargeCapacity = 64 * 1024;

  FetchBuffer() = default;
  ~FetchBuffer() { reset(); }
  FetchBuffer(FetchBuffer&& other) noexcept;
  FetchBuffer& operator=(FetchBuffer&& other) noexcept;
  FetchBuffer(const FetchBuffer&) = delete;
  FetchBuffer& operator=(const FetchBuffer&) = delete;

  // Null while nothing was ever reserved.
  char* data() const { return m_data; }
  size_t size() const { return m_size; }
  size_t capacity() const;

  // Makes room for at least count more bytes after size(), keeping the
  // bytes held. False when memory runs out (the bytes held stay).
  bool reserve_more(size_t count);
  // Counts count bytes written after size() (within the reserved room) as
  // held.
  void commit(size_t count) { m_size += count; }
  bool append(const char* bytes, size_t count);

  // Hands the bytes over followed by one 0 byte, for free_fetch_data, and
  // leaves this buffer empty. Null when memory runs out.
  char* release();
  // Drops the bytes and the buffer.
  void reset();

  // Frees the kept buffer (the next large fetch starts from fresh memory).
  static void drop_kept();

 private:
  char* m_data = nullptr;
  size_t m_size = 0;
};

// ---------------------------------------------------------------------------
// 3. HttpReplyReader

// One block of a network read: where a run of up to 1024 received bytes
// lies in the body.
struct FetchBlock {
  static constexpr size_t kCapacity = 1024;
  size_t offset = 0;
  size_t count = 0;
};
using FetchBlockList = std::vector<FetchBlock>;

// Reads an HTTP/1.0 reply through a receive function into blocks. The
// header is gathered across receives, however the server splits it, up to
// its blank line; its status line must be "HTTP/<digits>.<digits> <3 digits>"
// with a 2xx status. The body then goes into blocks in arrival order; each
// receive lands straight in the body buffer, after the one before, and
// fills the last block before another starts, so that the blocks cost 16
// bytes per 1024 bytes of body however small the receives or the chunks
// were, and the size limit on the body bounds them too. The body
// ends where the header says: after the bytes its Content-Length names
// (bytes past them are dropped, and a close before them is a reply cut
// short, refused), at the last chunk of a chunked body (decoded), or else
// at the close.
class HttpReplyReader {
 public:
  static constexpr size_t kMaxHeader = 64 * 1024;
  static constexpr size_t kMaxBody = 256u * 1024 * 1024;

  enum class Result {
    kComplete,       // header accepted and the body read to its end
    kEmpty,          // closed before any byte arrived
    kReceiveFailed,  // the receive function failed (its own error says why)
    kRefused,        // the reply is unusable; message() says why
  };

  // Receives up to size bytes into buffer: the count, 0 at the end of the
  // reply, below 0 on failure.
  using Receive = std::function<int(char* buffer, int size)>;

  explicit HttpReplyReader(size_t max_body = kMaxBody) : m_max_body(max_body) {}

  // Reads the whole reply. On any result but kComplete the blocks and the
  // body are emptied.
  Result read(const Receive& receive);

  const FetchBlockList& blocks() const { return m_blocks; }
  // What the body and its block list hold, in bytes.
  size_t held_bytes() const { return m_body.size() + m_blocks.size() * sizeof(FetchBlock); }
  // The bytes of all blocks, in order (null when there are none).
  const char* body() const { return m_body.data(); }
  size_t body_size() const { return m_body.size(); }
  // Hands the body and the blocks over; the reader is left empty.
  FetchBuffer take_body(FetchBlockList& blocks);
  // The status code of the accepted or refused status line (0 when none),
  // and the words after it ("Not Found"; visible ASCII only, at most 64
  // characters).
  int status() const { return m_status; }
  const std::string& status_text() const { return m_status_text; }
  // Why the reply was refused.
  const std::string& message() const { return m_message; }

 private:
  enum class Framing { kToClose, kLength, kChunked };

  void clear();
  Result refuse(std::string message);
  std::string too_large() const;
  void count_in_blocks(size_t count);
  std::string add_body(const char* bytes, size_t count);
  bool check_status_line(const std::string& header);
  bool read_framing(const std::string& header);
  Result read_chunked(const Receive& receive, std::string_view first);

  size_t m_max_body;
  Framing m_framing = Framing::kToClose;
  uint64_t m_length = 0;  // the Content-Length, with kLength
  FetchBlockList m_blocks;
  FetchBuffer m_body;
  int m_status = 0;
  std::string m_status_text;
  std::string m_message;
};

// ---------------------------------------------------------------------------
// 4. CResourceFetcher

class CResourceFetcher {
 public:
  // Fetches name at once; a local name the user gave (source kUser) is
  // taken as written first (platform::open_for_reading).
  explicit CResourceFetcher(const char* name, platform::NameSource source = platform::NameSource::kDocument);
  // Fetches at once, joining the name to the base directory: under a local
  // base a name without ":" that does not start with "/" or "\" is joined,
  // with "\" between them unless the directory ends in "\" or "/"; under a
  // URL base every name resolves to a URL, or is refused (join_reference,
  // file_references.h). A null or empty base directory joins nothing.
  CResourceFetcher(const char* base_directory, const char* name);
  ~CResourceFetcher();
  CResourceFetcher(const CResourceFetcher&) = delete;
  CResourceFetcher& operator=(const CResourceFetcher&) = delete;

  // The size of the data held: the file's bytes, or the total of the
  // received blocks; 0 once the data is detached.
  size_t get_size() const { return m_size; }
  // When the read is complete: the data with one 0 byte after its end, for
  // the caller to give back with free_fetch_data. The data is handed over
  // as it lies, not copied, and only once: the fetcher forgets it, so a
  // later call returns null. Null also when the read is not complete or the
  // network reply has an empty body (an empty file gives the 0 byte).
  char* detach_data();

  // Whether the read came to its end (also for a missing file).
  bool is_complete() const { return m_complete; }
  // The name in use after joining (null when none was given).
  const char* get_name() const { return m_name; }
  // That name when it is a URL other than `given` (a relative name read
  // against a document's URL), which a failure names besides the node's
  // own; empty otherwise.
  std::string url_other_than(const std::string& given) const;

  // The most one network fetch may take, in milliseconds, from its start to
  // its last receive (kDefaultTimeoutMs unless set; 0 counts as 1), and the
  // body size limit; for all threads. Tests shorten them. Each returns the
  // previous value.
  static constexpr DWORD kDefaultTimeoutMs = 30000;
  static DWORD set_timeout_ms(DWORD timeout_ms);
  static size_t set_size_limit(size_t limit);

 private:
  void fetch();
  void read_file();
  void read_url(const char* after_scheme);
  void fail(int code, std::string detail = {});

  const char* m_name = nullptr;
  std::unique_ptr<char[]> m_joined_name;
  const char* m_base_directory = nullptr;
  platform::NameSource m_source = platform::NameSource::kDocument;
  FetchBlockList m_blocks;  // of a network read, over the bytes in m_data
  FetchBuffer m_data;
  size_t m_size = 0;
  bool m_complete = false;
};
