// Resource fetcher: the HTTP reply reader fed by scripted receives, local
// files, name joining, and HTTP fetches against a loopback server thread
// that plays scripted replies (tests/support/scripted_server.h): ports in
// URLs, and the one deadline of a whole fetch against servers that trickle,
// stay silent or are not there.
//
// Sections:
//   1. Helpers: scripted receives, the loopback server, the fixture
//   2. HttpReplyReader
//   3. Error texts
//   4. Local files and name joining
//   5. HTTP fetches
//   6. Ports and the deadline of a fetch
//   7. Fetch buffers and the kept buffer
#include "node/document/resource_fetcher.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "node/util/log.h"
#include "node/util/long_work.h"
#include "platform/net/winsock.h"
#include "support/permission_bits.h"
#include "support/scripted_server.h"
#include "support/signal_every.h"

namespace {
namespace fs = std::filesystem;
using Result = HttpReplyReader::Result;

// ---------------------------------------------------------------------------
// 1. Helpers

// A receive function that hands out the given pieces one per call, then
// ends the reply (0) or fails (-1).
HttpReplyReader::Receive scripted(std::vector<std::string> pieces, bool fail_at_end = false) {
  auto state = std::make_shared<std::pair<std::vector<std::string>, size_t>>(std::move(pieces), 0);
  return [state, fail_at_end](char* buffer, int size) -> int {
    auto& [list, next] = *state;
    if (next == list.size()) return fail_at_end ? -1 : 0;
    std::string& piece = list[next];
    const size_t n = std::min(piece.size(), static_cast<size_t>(size));
    std::memcpy(buffer, piece.data(), n);
    piece.erase(0, n);
    if (piece.empty()) ++next;
    return static_cast<int>(n);
  };
}

// The body through its blocks, which must lie one after another.
std::string body_of(HttpReplyReader& reader) {
  std::string body;
  for (const FetchBlock& block : reader.blocks()) {
    EXPECT_LE(block.count, FetchBlock::kCapacity);
    EXPECT_EQ(block.offset, body.size());
    body.append(reader.body() + block.offset, block.count);
  }
  EXPECT_EQ(body.size(), reader.body_size());
  return body;
}

// Bytes that differ from one fill to the next, so that stale bytes of a
// reused buffer show.
std::string pattern(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 31 + (i >> 10));
  return bytes;
}

// The loopback server plays the same scripted reply to every connection.
using halvren_test::ScriptedServer;
using halvren_test::closed_loopback_port;

size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::string detach_string(CResourceFetcher& fetcher) {
  const size_t size = fetcher.get_size();
  FetchData data(fetcher.detach_data());
  if (!data) return "<null>";
  EXPECT_EQ(data.get()[size], '\0') << "the terminating byte";
  return std::string(data.get(), size);
}

// Captures the log; maps port 80 onto the test server; resolves only the
// loopback names and fails the rest through a stub, so no test reaches any
// other address; keeps drive-letter paths inside a temporary directory.
class FetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_stream(&m_log);
    m_directory = fs::temp_directory_path() / ("halvren_fetch_" + std::to_string(::getpid()));
    fs::create_directories(m_directory);
    const char* data_home = std::getenv("XDG_DATA_HOME");
    m_saved_data_home = data_home ? std::make_unique<std::string>(data_home) : nullptr;
    ::setenv("XDG_DATA_HOME", (m_directory / "data").c_str(), 1);
    m_previous_timeout = CResourceFetcher::set_timeout_ms(2000);
    platform::set_port_map([this](uint16_t port) { return port == 80 ? m_target_port.load() : port; });
    platform::set_resolver([this](const char* name, in_addr*) {
      ++m_resolves;
      const std::string n = name;
      if (n == "127.0.0.1" || n == "localhost") return platform::kResolveBySystem;
      if (n == "slow.test") {
        // A name server that answers long after the fetch's deadline. The
        // fixture may be gone when the sleep ends: only statics from here.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        s_slow_lookups_done++;
        return WSATRY_AGAIN;
      }
      return m_resolve_error.load();
    });
  }
  void TearDown() override {
    platform::set_resolver(nullptr);
    platform::set_port_map(nullptr);
    CResourceFetcher::set_timeout_ms(m_previous_timeout);
    if (m_saved_data_home)
      ::setenv("XDG_DATA_HOME", m_saved_data_home->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(m_directory);
    set_log_stream(nullptr);
    // Every fetch shut the socket library down again.
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  }

  std::string write_file(const std::string& name, const std::string& contents) {
    const fs::path path = m_directory / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }
  std::string log() const { return m_log.str(); }
  bool logged_line(const std::string& line) const {
    return ("\n" + m_log.str()).find("\n" + line + "\n") != std::string::npos;
  }

  std::ostringstream m_log;
  fs::path m_directory;
  std::unique_ptr<std::string> m_saved_data_home;
  DWORD m_previous_timeout = 0;
  std::atomic<uint16_t> m_target_port{0};
  std::atomic<int> m_resolves{0};
  std::atomic<int> m_resolve_error{WSAHOST_NOT_FOUND};
  static inline std::atomic<int> s_slow_lookups_done{0};
};

// ---------------------------------------------------------------------------
// 2. HttpReplyReader

const std::string kHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
const std::string kBody = "the body, with \r\n\r\n inside it";

TEST(HttpReplyReader, HeaderEndMaySplitAnywhere) {
  const std::string reply = kHeader + kBody;
  for (size_t split = 1; split < reply.size(); ++split) {
    HttpReplyReader reader;
    ASSERT_EQ(reader.read(scripted({reply.substr(0, split), reply.substr(split)})), Result::kComplete)
        << split;
    EXPECT_EQ(body_of(reader), kBody) << split;
    EXPECT_EQ(reader.status(), 200);
  }
  std::vector<std::string> bytes;
  for (char c : reply) bytes.emplace_back(1, c);
  HttpReplyReader reader;
  ASSERT_EQ(reader.read(scripted(bytes)), Result::kComplete);
  EXPECT_EQ(body_of(reader), kBody);
  EXPECT_EQ(reader.blocks().size(), 1u) << "one-byte receives fill one block";
}

TEST(HttpReplyReader, EveryTruncatedPrefix) {
  const std::string reply = kHeader + kBody;
  for (size_t length = 0; length <= reply.size(); ++length) {
    HttpReplyReader reader;
    const Result result = reader.read(scripted({reply.substr(0, length)}));
    if (length == 0) {
      EXPECT_EQ(result, Result::kEmpty);
    } else if (length < kHeader.size()) {
      EXPECT_EQ(result, Result::kRefused) << length;
      EXPECT_EQ(reader.message(), "HTTP reply ended inside its header");
    } else {
      ASSERT_EQ(result, Result::kComplete) << length;
      EXPECT_EQ(body_of(reader), kBody.substr(0, length - kHeader.size()));
    }
  }
}

TEST(HttpReplyReader, OnlyA2xxStatusLineIsAccepted) {
  const struct {
    const char* line;
    bool accepted;
    int status;
  } cases[] = {
      {"HTTP/1.0 200 OK", true, 200},
      {"HTTP/1.1 204 No Content", true, 204},
      {"HTTP/1.1 299 Whatever", true, 299},
      {"HTTP/1.1 200", true, 200},
      {"HTTP/10.25 200 OK", true, 200},
      {"HTTP/1.0 404 Not Found", false, 404},
      {"HTTP/1.0 500 Internal Server Error", false, 500},
      {"HTTP/1.0 301 Moved Permanently", false, 301},
      {"HTTP/1.0 199 Early", false, 199},
      {"HTTP/1.0 300 Choices", false, 300},
      {"HTTP/1.0 2000 OK", false, 0},
      {"HTTP/1.0 20 OK", false, 0},
      {"HTTP/1.0 200OK", false, 0},
      {"HTTP/1.0  200 OK", false, 0},
      {"HTTP/.0 200 OK", false, 0},
      {"HTTP/1. 200 OK", false, 0},
      {"HTTP/1 200 OK", false, 0},
      {"http/1.0 200 OK", false, 0},
      {"HTP/1.0 200 OK", false, 0},
      {"", false, 0},
      {"just some text", false, 0},
  };
  for (const auto& c : cases) {
    HttpReplyReader reader;
    const Result result = reader.read(scripted({std::string(c.line) + "\r\nA: b\r\n\r\nbody"}));
    EXPECT_EQ(result, c.accepted ? Result::kComplete : Result::kRefused) << c.line;
    EXPECT_EQ(reader.status(), c.status) << c.line;
    if (!c.accepted) {
      EXPECT_TRUE(reader.blocks().empty()) << c.line;
    }
  }
  // The reason phrase follows the code as the server wrote it, as far as
  // it shows: controls go, and a line of the Errors page takes the rest.
  const struct {
    const char* line;
    std::string message;
  } messages[] = {
      {"HTTP/1.0 404 Not Found", "HTTP status 404 Not Found"},
      {"HTTP/1.0 404", "HTTP status 404"},
      {"HTTP/1.0 503  Busy \x1b[31m", "HTTP status 503 Busy [31m"},
      {"HTTP/1.0 500 \xC3\xA9" "chec", "HTTP status 500 chec"},
  };
  for (const auto& m : messages) {
    HttpReplyReader reader;
    reader.read(scripted({std::string(m.line) + "\r\n\r\nmissing"}));
    EXPECT_EQ(reader.message(), m.message);
  }
  HttpReplyReader reader;
  reader.read(scripted({"HTTP/1.0 410 " + std::string(100, 'g') + "\r\n\r\n"}));
  EXPECT_EQ(reader.message(), "HTTP status 410 " + std::string(64, 'g'));
}

TEST(HttpReplyReader, HeaderMayTake64KiB) {
  // Status line, one long field, and the blank line: exactly the limit.
  const std::string start = "HTTP/1.0 200 OK\r\nX: ";
  const std::string fits =
      start + std::string(HttpReplyReader::kMaxHeader - start.size() - 4, 'x') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), HttpReplyReader::kMaxHeader);
  HttpReplyReader reader;
  EXPECT_EQ(reader.read(scripted({fits + "ok"})), Result::kComplete);
  EXPECT_EQ(body_of(reader), "ok");

  const std::string over = start + "y" + fits.substr(start.size());
  EXPECT_EQ(reader.read(scripted({over + "ok"})), Result::kRefused);
  EXPECT_EQ(reader.message(), "HTTP header longer than 65536 bytes");

  // A header that never ends is refused once it passes the limit; the rest
  // is never asked for.
  int receives = 0;
  auto endless = [&](char* buffer, int size) {
    ++receives;
    std::memset(buffer, 'h', static_cast<size_t>(size));
    return size;
  };
  EXPECT_EQ(reader.read(endless), Result::kRefused);
  EXPECT_EQ(receives, 65);
}

TEST(HttpReplyReader, BodyStopsAtTheSizeLimit) {
  HttpReplyReader reader(10);
  EXPECT_EQ(reader.read(scripted({kHeader + "0123456789"})), Result::kComplete);
  EXPECT_EQ(reader.read(scripted({kHeader + "0123456789A"})), Result::kRefused);
  EXPECT_EQ(reader.read(scripted({kHeader + "01234", "56789", "A"})), Result::kRefused);
  EXPECT_EQ(reader.message(), "HTTP body larger than 10 bytes");
  EXPECT_TRUE(reader.blocks().empty());
  EXPECT_EQ(reader.body_size(), 0u);
}

TEST(HttpReplyReader, FailedReceiveDropsWhatArrived) {
  HttpReplyReader reader;
  EXPECT_EQ(reader.read(scripted({kHeader + "part of", " the body"}, true)), Result::kReceiveFailed);
  EXPECT_TRUE(reader.blocks().empty());
  EXPECT_EQ(reader.body_size(), 0u);
  EXPECT_EQ(reader.read(scripted({"HTTP/1.0 2"}, true)), Result::kReceiveFailed);
  EXPECT_EQ(reader.read(scripted({}, true)), Result::kReceiveFailed);
}

TEST(HttpReplyReader, BodyBytesOfTheHeaderReceiveAreBlockedAndKeepTheirOrder) {
  // 1024-byte receives: the first holds the header and the first body
  // bytes; the next ones fill its block and go on in whole blocks.
  std::string body;
  for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i % 26);
  HttpReplyReader reader;
  ASSERT_EQ(reader.read(scripted({kHeader + body})), Result::kComplete);
  EXPECT_EQ(body_of(reader), body);
  ASSERT_EQ(reader.blocks().size(), 3u);
  EXPECT_EQ(reader.blocks()[0].count, 1024u);
  EXPECT_EQ(reader.blocks()[1].count, 1024u);
  EXPECT_EQ(reader.blocks()[2].count, 3000u - 2048);
}

// However small the pieces the body comes in (one-byte chunks, one byte per
// receive), its blocks are full but for the last: what the reply holds is
// its body and 16 bytes per 1024 of it, not 16 more per byte, and a body
// of the limit's size still fits.
TEST(HttpReplyReader, SmallPiecesFillTheBlocks) {
  constexpr size_t kLimit = 5000;
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  auto one_byte_chunks = [&](size_t count) {
    std::string reply = chunked;
    for (size_t i = 0; i < count; ++i) reply += "1\r\n" + std::string(1, static_cast<char>('a' + i % 26)) + "\r\n";
    return reply;
  };
  const struct {
    std::string what;
    std::vector<std::string> pieces;
    size_t body;  // 0: refused as too large
  } cases[] = {
      {"one-byte chunks, whole", {one_byte_chunks(kLimit) + "0\r\n\r\n"}, kLimit},
      {"one-byte chunks past the limit", {one_byte_chunks(kLimit + 1) + "0\r\n\r\n"}, 0},
      {"one byte per receive, to the close", {}, kLimit},
      {"one byte per receive, past the limit", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> pieces = c.pieces;
    if (pieces.empty()) {
      pieces.push_back(ok + "\r\n");
      for (size_t i = 0; i < (c.body ? c.body : kLimit + 1); ++i) pieces.emplace_back(1, 'x');
    }
    HttpReplyReader reader(kLimit);
    if (c.body == 0) {
      ASSERT_EQ(reader.read(scripted(pieces)), Result::kRefused);
      EXPECT_EQ(reader.message(), "HTTP body larger than 5000 bytes");
      continue;
    }
    // A chunked body asks for nothing after its last chunk; the other ends
    // at the close.
    ASSERT_EQ(reader.read(scripted(pieces, !c.pieces.empty())), Result::kComplete) << reader.message();
    EXPECT_EQ(body_of(reader).size(), c.body);
    EXPECT_EQ(reader.blocks().size(), 5u);  // 4 x 1024 + 904
    EXPECT_EQ(reader.held_bytes(), c.body + 5 * sizeof(FetchBlock));
  }
}

// Where the body ends: after its Content-Length or at the last chunk. Each
// reply is read whole and one byte per receive; both must give the same. A
// complete body asks for nothing after its end (the receive after it would
// fail); a body cut short meets the close.
TEST(HttpReplyReader, BodyEndsWhereTheHeaderSays) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    std::string reply;
    Result result;
    std::string body_or_message;
  } cases[] = {
      {ok + "Content-Length: 4\r\n\r\nWiki", Result::kComplete, "Wiki"},
      {ok + "content-length:4 \r\n\r\nWikipedia", Result::kComplete, "Wiki"},  // the rest is no part of it
      {ok + "Content-Length: 4, 4\r\nContent-Length: 4\r\n\r\nWiki", Result::kComplete, "Wiki"},
      {ok + "Content-Length: 0\r\n\r\nstray", Result::kComplete, ""},
      {ok + "Content-Length: 9\r\n\r\nWiki", Result::kRefused,
       "HTTP body ended after 4 of the 9 bytes its Content-Length announced"},
      {ok + "Content-Length: 4\r\nContent-Length: 5\r\n\r\nWikip", Result::kRefused,
       "HTTP reply with an unusable Content-Length"},
      {ok + "Content-Length: -4\r\n\r\nWiki", Result::kRefused, "HTTP reply with an unusable Content-Length"},
      {ok + "Content-Length: 4 bytes\r\n\r\nWiki", Result::kRefused,
       "HTTP reply with an unusable Content-Length"},
      {ok + "Content-Length: 99999999999999999999\r\n\r\n", Result::kRefused,
       "HTTP reply with an unusable Content-Length"},
      {ok + "Content-Length: 101\r\n\r\nWiki", Result::kRefused, "HTTP body larger than 100 bytes"},
      {chunked + "4\r\nWiki\r\n5;name=value\r\npedia\r\n0\r\nTrailer: x\r\n\r\nstray", Result::kComplete,
       "Wikipedia"},
      {ok + "Transfer-Encoding: Chunked\r\nContent-Length: 2\r\n\r\n4 \r\nWiki\r\n0\r\n\r\n",
       Result::kComplete, "Wiki"},
      {chunked + "0\r\n\r\n", Result::kComplete, ""},
      {chunked + "4\r\nWiki\r\n", Result::kRefused,
       "HTTP chunked body ended before its last chunk, after 4 bytes"},
      {chunked + "4\r\nWi", Result::kRefused, "HTTP chunked body ended before its last chunk, after 2 bytes"},
      {chunked + "4\r\nWiki\r\n0\r\n", Result::kRefused,
       "HTTP chunked body ended before its last chunk, after 4 bytes"},
      {chunked + "x4\r\nWiki\r\n0\r\n\r\n", Result::kRefused, "HTTP chunk without a usable size"},
      {chunked + "\r\n", Result::kRefused, "HTTP chunk without a usable size"},
      {chunked + "3\r\nWiki\r\n0\r\n\r\n", Result::kRefused, "HTTP chunk longer than its size"},
      {chunked + "4\nWiki\r\n0\r\n\r\n", Result::kRefused, "HTTP chunk line not ended by CR LF"},
      {chunked + "65\r\n", Result::kRefused, "HTTP body larger than 100 bytes"},
      {chunked + "1" + std::string(4100, ' ') + "\r\n", Result::kRefused,
       "HTTP chunk line longer than 4096 bytes"},
      {ok + "Transfer-Encoding: gzip\r\n\r\nWiki", Result::kRefused,
       "HTTP reply in the transfer coding \"gzip\", which is not understood"},
      {ok + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", Result::kRefused,
       "HTTP reply in the transfer coding \"gzip, chunked\", which is not understood"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> bytes;
    for (char byte : c.reply) bytes.emplace_back(1, byte);
    for (const auto& pieces : {std::vector<std::string>{c.reply}, bytes}) {
      SCOPED_TRACE(c.reply + (pieces.size() > 1 ? " (one byte per receive)" : ""));
      HttpReplyReader reader(100);
      ASSERT_EQ(reader.read(scripted(pieces, c.result == Result::kComplete)), c.result);
      if (c.result == Result::kComplete) {
        EXPECT_EQ(body_of(reader), c.body_or_message);
      } else {
        EXPECT_EQ(reader.message(), c.body_or_message);
        EXPECT_EQ(reader.body_size(), 0u);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// 3. Error texts

TEST(FetchErrorText, CodesHaveTheirTexts) {
  EXPECT_EQ(fetch_error_text(0), nullptr);
  EXPECT_STREQ(fetch_error_text(91235123), "File not found.\n");
  EXPECT_STREQ(fetch_error_text(10004), "The (blocking) call was canceled via WSACancelBlockingCall().\n");
  EXPECT_STREQ(fetch_error_text(10060), "Attempt timed out without establishing a connection.\n");
  EXPECT_STREQ(fetch_error_text(10061), "The attempt to connect was forcefully rejected.\n");
  EXPECT_STREQ(fetch_error_text(10093), "Unable to initialise socket.\n");
  EXPECT_STREQ(fetch_error_text(11001), "Authoritative Answer Host not found.\n");
  EXPECT_STREQ(fetch_error_text(11004), "Host not found.\n");
  EXPECT_STREQ(fetch_error_text(FETCH_ERROR_HTTP),
               "The HTTP request was refused or its reply was unusable.\n");
  EXPECT_STREQ(fetch_error_text(WSAEHOSTUNREACH), "Unknown error.\n");
  EXPECT_STREQ(fetch_error_text(-1), "Unknown error.\n");
}

// ---------------------------------------------------------------------------
// 4. Local files and name joining

TEST_F(FetcherTest, LocalFileIsReadWhole) {
  const std::string contents("binary\0data\r\n\xff", 14);
  const std::string path = write_file("whole.bin", contents);
  CResourceFetcher fetcher(path.c_str());
  EXPECT_TRUE(fetcher.is_complete());
  EXPECT_EQ(get_fetch_error(), 0);
  EXPECT_EQ(get_fetch_error_text(), nullptr);
  EXPECT_EQ(fetcher.get_size(), contents.size());
  EXPECT_EQ(detach_string(fetcher), contents);
  EXPECT_EQ(fetcher.detach_data(), nullptr) << "the data was handed over";
  EXPECT_TRUE(logged_line("Attempting to connect to: " + path));
}

TEST_F(FetcherTest, EmptyFileGivesOnlyTheTerminatingByte) {
  const std::string path = write_file("empty.txt", "");
  CResourceFetcher fetcher(path.c_str());
  EXPECT_EQ(fetcher.get_size(), 0u);
  FetchData data(fetcher.detach_data());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data.get()[0], '\0');
  EXPECT_EQ(get_fetch_error(), 0);
}

TEST_F(FetcherTest, MissingFileAndNullName) {
  const std::string path = (m_directory / "missing.txt").string();
  CResourceFetcher missing(path.c_str());
  EXPECT_TRUE(missing.is_complete());
  EXPECT_EQ(missing.get_size(), 0u);
  EXPECT_EQ(missing.detach_data(), nullptr);
  EXPECT_EQ(get_fetch_error(), FETCH_ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(get_fetch_error_text(), "File not found.\n");

  CResourceFetcher none(nullptr);
  EXPECT_FALSE(none.is_complete());
  EXPECT_EQ(none.detach_data(), nullptr);
  EXPECT_EQ(get_fetch_error(), FETCH_ERROR_FILE_NOT_FOUND);
}

// Every local file that does not open gives the one code callers know and,
// beside it, the system's own words, in the log too. Only regular files are
// opened: a directory and a FIFO have no usable length, and opening the FIFO
// would also wait for a writer forever.
TEST_F(FetcherTest, LocalFailuresGiveTheSystemsReason) {
  const fs::path directory = m_directory / "a_directory.orx";
  fs::create_directories(directory);
  const fs::path fifo = m_directory / "a_fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string locked = write_file("locked.orx", "<orx/>");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const std::string plain = write_file("plain.txt", "x");
  const struct {
    std::string path;
    const char* reason;
    bool needs_bits;  // only while permission bits stop this thread
  } cases[] = {
      {(m_directory / "missing.orx").string(), "No such file or directory", false},
      {directory.string(), "Is a directory", false},
      {fifo.string(), "Not a regular file", false},
      {"/dev/null", "Not a regular file", false},
      {plain + "/below.orx", "Not a directory", false},
      {locked, "Permission denied", true},
  };
  PermissionBitsApply bits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.needs_bits && !bits.active()) {
      std::printf("[ SKIPPED  ] %s: permission bits do not apply (%s)\n", c.path.c_str(), bits.why_not().c_str());
      continue;
    }
    CResourceFetcher fetcher(c.path.c_str());
    EXPECT_EQ(fetcher.detach_data(), nullptr);
    EXPECT_TRUE(fetcher.is_complete());
    EXPECT_EQ(get_fetch_error(), FETCH_ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(get_fetch_error_text(), "File not found.\n");
    EXPECT_EQ(get_fetch_error_reason(), c.reason);
    EXPECT_EQ(fetch_failure_in_words(), "File not found (" + std::string(c.reason) + ")");
    EXPECT_TRUE(logged_line("Fetch failed: 91235123 File not found. (" + std::string(c.reason) + "): " + c.path))
        << log();
  }

  // The next fetch starts without the reason; a readable file has none.
  CResourceFetcher readable(plain.c_str());
  EXPECT_EQ(get_fetch_error(), 0);
  EXPECT_EQ(get_fetch_error_reason(), "");
  EXPECT_EQ(fetch_failure_in_words(), "");
  // The binary reader opens its files the same way.
  std::string reason;
  EXPECT_EQ(open_resource_file(directory.c_str(), &reason), nullptr);
  EXPECT_EQ(reason, "Is a directory");
  FILE* file = open_resource_file(plain.c_str(), &reason);
  ASSERT_NE(file, nullptr);
  std::fclose(file);
}

TEST_F(FetcherTest, RelativeNamesJoinTheBaseDirectory) {
  const struct {
    const char* base;
    const char* name;
    const char* joined;
  } cases[] = {
      {"c:\\scenes", "tex.png", "c:\\scenes\\tex.png"},
      {"c:\\scenes\\", "tex.png", "c:\\scenes\\tex.png"},
      {"c:/scenes/", "tex.png", "c:/scenes/tex.png"},
      {"c:\\scenes", "sub\\tex.png", "c:\\scenes\\sub\\tex.png"},
      {"http://nowhere.test/gallery/", "tex.png", "http://nowhere.test/gallery/tex.png"},
      {"c:\\scenes", "d:\\tex.png", "d:\\tex.png"},
      {"c:\\scenes", "http://nowhere.test/tex.png", "http://nowhere.test/tex.png"},
      {"c:\\scenes", "/abs/tex.png", "/abs/tex.png"},
      {"c:\\scenes", "\\abs\\tex.png", "\\abs\\tex.png"},
      {"", "tex.png", "tex.png"},
      {nullptr, "tex.png", "tex.png"},
  };
  for (const auto& c : cases) {
    CResourceFetcher fetcher(c.base, c.name);
    EXPECT_STREQ(fetcher.get_name(), c.joined) << (c.base ? c.base : "(null)") << " + " << c.name;
    EXPECT_TRUE(logged_line(std::string("Attempting to connect to: ") + c.joined)) << c.joined;
    EXPECT_EQ(fetcher.detach_data(), nullptr);
  }
}

TEST_F(FetcherTest, JoinedNamesReachTheirFiles) {
  // "\" in the joined name is mapped to "/" when the file is opened.
  write_file("sub/tex.txt", "texture");
  CResourceFetcher fetcher(m_directory.c_str(), "sub\\tex.txt");
  EXPECT_EQ(detach_string(fetcher), "texture");

  // A drive letter roots the name in the program's data directory.
  write_file("data/halvren/scenes/scene.orx", "<orx/>");
  CResourceFetcher drive("c:\\scenes", "scene.orx");
  EXPECT_EQ(detach_string(drive), "<orx/>");
}

TEST_F(FetcherTest, LastErrorIsKeptPerThread) {
  CResourceFetcher missing((m_directory / "missing").c_str());
  ASSERT_EQ(get_fetch_error(), FETCH_ERROR_FILE_NOT_FOUND);
  int other_error = -1;
  std::thread other([&] {
    const std::string path = write_file("there.txt", "x");
    CResourceFetcher there(path.c_str());
    other_error = get_fetch_error();
  });
  other.join();
  EXPECT_EQ(other_error, 0);
  EXPECT_EQ(get_fetch_error(), FETCH_ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// 5. HTTP fetches

TEST_F(FetcherTest, BodyInOneSend) {
  ScriptedServer server({{"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nHello, world"}});
  m_target_port = server.port();
  CResourceFetcher fetcher("http://127.0.0.1/dir/file.txt");
  EXPECT_TRUE(fetcher.is_complete());
  EXPECT_EQ(get_fetch_error(), 0);
  EXPECT_EQ(fetcher.get_size(), 12u);
  EXPECT_EQ(detach_string(fetcher), "Hello, world");
  EXPECT_EQ(fetcher.detach_data(), nullptr) << "the data was handed over, not copied";
  EXPECT_EQ(fetcher.get_size(), 0u);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "GET /dir/file.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(FetcherTest, BodySplitOverManySendsWithTheHeaderEndSplit) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += static_cast<char>(i * 7);
  std::vector<ScriptedServer::Step> steps = {
      {"HTTP/1.0 200 OK\r\nServer: test\r", 3}, {"\n", 3}, {"\r", 3}, {"\n", 3}};
  for (size_t at = 0; at < body.size(); at += 700) steps.push_back({body.substr(at, 700), 1});
  ScriptedServer server(steps);
  m_target_port = server.port();
  CResourceFetcher fetcher("http://localhost");
  EXPECT_EQ(get_fetch_error(), 0);
  EXPECT_EQ(fetcher.get_size(), body.size());
  EXPECT_EQ(detach_string(fetcher), body);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n") << "no path asks for /";
}

TEST_F(FetcherTest, BaseDirectoryUrlJoinsIntoTheRequest) {
  ScriptedServer server({{"HTTP/1.1 200 OK\r\n\r\n<gallery/>"}});
  m_target_port = server.port();
  CResourceFetcher fetcher("http://127.0.0.1/galleries/", "list.xml");
  EXPECT_EQ(detach_string(fetcher), "<gallery/>");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "GET /galleries/list.xml HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(FetcherTest, ErrorStatusGivesNoData) {
  ScriptedServer server({{"HTTP/1.0 404 Not Found\r\n\r\n<html>not here</html>"}});
  m_target_port = server.port();
  CResourceFetcher fetcher("http://127.0.0.1/missing.png");
  EXPECT_FALSE(fetcher.is_complete());
  EXPECT_EQ(fetcher.get_size(), 0u);
  EXPECT_EQ(fetcher.detach_data(), nullptr);
  EXPECT_EQ(get_fetch_error(), FETCH_ERROR_HTTP);
  EXPECT_EQ(get_fetch_error_detail(), "HTTP status 404 Not Found");
  EXPECT_EQ(fetch_failure_in_words(), "HTTP status 404 Not Found");
  EXPECT_TRUE(logged_line("Fetch failed: 91235124 The HTTP request was refused or its reply was unusable. "
                          "(HTTP status 404 Not Found): http://127.0.0.1/missing.png"))
      << log();
}

TEST_F(FetcherTest, HeaderOnlyAndEarlyClose) {
  const struct {
    const char* reply;
    bool complete;
    int error;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", true, 0},  // empty resource
      {"", true, 0},                                              // closed before any byte
      {"HTTP/1.0 200 OK\r\nContent-", false, FETCH_ERROR_HTTP},   // closed inside the header
  };
  for (const auto& c : cases) {
    ScriptedServer server({{c.reply}});
    m_target_port = server.port();
    CResourceFetcher fetcher("http://127.0.0.1/x");
    EXPECT_EQ(fetcher.is_complete(), c.complete) << c.reply;
    EXPECT_EQ(get_fetch_error(), c.error) << c.reply;
    EXPECT_EQ(fetcher.get_size(), 0u);
    EXPECT_EQ(fetcher.detach_data(), nullptr);
  }
}

// Header lines ended by a bare LF: the "\r\n\r\n" inside the body must not
// be taken for the header's end, which would hand over the body's tail.
TEST_F(FetcherTest, HeaderLinesEndedByBareLineFeedsAreRefused) {
  for (const char* reply : {"HTTP/1.0 200 OK\nContent-Type: text/plain\n\nfirst part\r\n\r\ntail",
                            "HTTP/1.0 200 OK\r\nServer: x\n\nfirst part\r\n\r\ntail"}) {
    ScriptedServer server({{reply}});
    m_target_port = server.port();
    CResourceFetcher fetcher("http://127.0.0.1/page");
    EXPECT_FALSE(fetcher.is_complete()) << reply;
    EXPECT_EQ(fetcher.detach_data(), nullptr) << reply;
    EXPECT_EQ(get_fetch_error(), FETCH_ERROR_HTTP) << reply;
  }
  EXPECT_EQ(get_fetch_error_detail(), "HTTP header line not ended by CR LF");
}

// A name holding line ends is logged on one line, its control characters
// as escapes.
TEST_F(FetcherTest, NamesWithLineEndsLogOneLine) {
  const std::string name = (m_directory / "missing\r\nForged line\x1b.png").string();
  CResourceFetcher fetcher(name.c_str());
  EXPECT_EQ(get_fetch_error(), FETCH_ERROR_FILE_NOT_FOUND);
  // Two lines, the attempt and the failure, each with the name escaped.
  std::istringstream lines(log());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_NE(line.find("missing\\r\\nForged line\\x1b.png"), std::string::npos) << line;
  EXPECT_EQ(count, 2) << log();
}

// A server that answers nothing leaves the Winsock time-out; once any of
// the reply has come, the time ran out while receiving it, and the detail
// says how much came.
TEST_F(FetcherTest, StalledServerTimesOut) {
  CResourceFetcher::set_timeout_ms(100);
  const std::string timed_out = "receiving the reply: the fetch's time-out of 100 ms ran out";
  const struct {
    const char* before_stall;
    int code;
    std::string detail;
  } cases[] = {
      {"", WSAETIMEDOUT, timed_out},
      {"H", FETCH_ERROR_TIMED_OUT_RECEIVING, timed_out + " after 1 byte had arrived"},
      {"HTTP/1.0 200 OK\r\n", FETCH_ERROR_TIMED_OUT_RECEIVING, timed_out + " after 17 bytes had arrived"},
      {"HTTP/1.0 200 OK\r\n\r\npart of the bo", FETCH_ERROR_TIMED_OUT_RECEIVING,
       timed_out + " after 33 bytes had arrived"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before_stall);
    ScriptedServer server({{c.before_stall}}, ScriptedServer::Ending::kStall);
    m_target_port = server.port();
    CResourceFetcher fetcher("http://127.0.0.1/slow");
    EXPECT_FALSE(fetcher.is_complete());
    EXPECT_EQ(get_fetch_error(), c.code);
    EXPECT_EQ(fetcher.get_size(), 0u) << "a truncated resource is no resource";
    EXPECT_EQ(fetcher.detach_data(), nullptr);
    EXPECT_EQ(get_fetch_error_detail(), c.detail);
  }
  EXPECT_STREQ(fetch_error_text(FETCH_ERROR_TIMED_OUT_RECEIVING),
               "The fetch ran out of time while receiving the reply.\n");
}

// A reply cut short of its Content-Length fails, naming both sizes, in the
// log with the URL; the whole one passes without waiting for the close.
TEST_F(FetcherTest, ReplyShorterThanItsContentLengthFails) {
  const std::string body = pattern(1000, 'c');
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n";
  const std::string url = "http://127.0.0.1/pictures/wall.png";
  for (size_t sent : {0u, 400u, 999u}) {
    SCOPED_TRACE(sent);
    m_log.str("");
    // The body in two sends, as a server that goes away half-way does.
    ScriptedServer server({{header + body.substr(0, sent / 2), 5}, {body.substr(sent / 2, sent - sent / 2)}});
    m_target_port = server.port();
    CResourceFetcher fetcher(url.c_str());
    EXPECT_FALSE(fetcher.is_complete());
    EXPECT_EQ(fetcher.get_size(), 0u);
    EXPECT_EQ(fetcher.detach_data(), nullptr);
    EXPECT_EQ(get_fetch_error(), FETCH_ERROR_HTTP);
    const std::string detail =
        "HTTP body ended after " + std::to_string(sent) + " of the 1000 bytes its Content-Length announced";
    EXPECT_EQ(get_fetch_error_detail(), detail);
    EXPECT_TRUE(
        logged_line("Fetch failed: 91235124 The HTTP request was refused or its reply was unusable. (" +
                    detail + "): " + url))
        << log();
  }
  // Complete, and the server keeps the connection open: the fetch ends
  // with the last byte, not at its time-out.
  ScriptedServer whole({{header + body.substr(0, 500), 5}, {body.substr(500) + "trailing bytes"}},
                       ScriptedServer::Ending::kStall);
  m_target_port = whole.port();
  CResourceFetcher fetcher(url.c_str());
  EXPECT_EQ(get_fetch_error(), 0) << get_fetch_error_detail();
  EXPECT_EQ(detach_string(fetcher), body);
}

// A server sending one-byte chunks: the fetch holds about the body, so a
// body of the whole size limit in such chunks arrives, and one past it is
// refused. Sent without end, the chunks meet the deadline, which says the
// time ran out while the reply arrived.
TEST_F(FetcherTest, OneByteChunksCostTheirBodyAndMeetTheDeadlineReceiving) {
  constexpr size_t kLimit = 100000;
  const size_t previous = CResourceFetcher::set_size_limit(kLimit);
  struct Restore {
    size_t limit;
    ~Restore() { CResourceFetcher::set_size_limit(limit); }
  } restore{previous};
  const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string chunks;
  for (size_t i = 0; i < kLimit; ++i) chunks += "1\r\n \r\n";
  for (const bool past : {false, true}) {
    SCOPED_TRACE(past ? "past the limit" : "the whole limit");
    ScriptedServer server({{header + chunks + (past ? "1\r\n \r\n" : "") + "0\r\n\r\n"}});
    m_target_port = server.port();
    CResourceFetcher fetcher("http://127.0.0.1/chunks.orx");
    if (past) {
      EXPECT_EQ(get_fetch_error(), FETCH_ERROR_HTTP);
      EXPECT_EQ(get_fetch_error_detail(), "HTTP body larger than 100000 bytes");
      EXPECT_EQ(fetcher.get_size(), 0u);
    } else {
      EXPECT_EQ(get_fetch_error(), 0) << get_fetch_error_detail();
      EXPECT_EQ(detach_string(fetcher), std::string(kLimit, ' '));
    }
  }

  CResourceFetcher::set_timeout_ms(300);
  ScriptedServer endless({{header, 0}, {"1\r\n \r\n", 2}}, ScriptedServer::Ending::kRepeatLast);
  m_target_port = endless.port();
  CResourceFetcher fetcher("http://127.0.0.1/chunks.orx");
  EXPECT_EQ(get_fetch_error(), FETCH_ERROR_TIMED_OUT_RECEIVING);
  EXPECT_EQ(get_fetch_error_detail().rfind("receiving the reply: the fetch's time-out of 300 ms ran out after ", 0), 0u)
      << get_fetch_error_detail();
  EXPECT_EQ(fetch_failure_in_words().rfind("The fetch ran out of time while receiving the reply (receiving", 0), 0u)
      << fetch_failure_in_words();
  EXPECT_EQ(fetcher.detach_data(), nullptr);
}

// A URL of another scheme is not fetched, nor looked for as a local file of
// that name (which a folder "https:" beside the program would hold); a
// drive letter and "http" in any letter case are what they were.
TEST_F(FetcherTest, OnlyHttpUrlsAreFetched) {
  ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\nfetched"}});
  m_target_port = server.port();
  write_file("https:/host/a.png", "a local file");
  const fs::path here = fs::current_path();
  fs::current_path(m_directory);
  struct Back {
    fs::path path;
    ~Back() { fs::current_path(path); }
  } back{here};
  const struct {
    const char* name;
    int code;
    const char* data;
  } cases[] = {
      {"https://host/a.png", FETCH_ERROR_NOT_HTTP, "<null>"},
      {"HTTPS://host/a.png", FETCH_ERROR_NOT_HTTP, "<null>"},
      {"ftp://host/a.png", FETCH_ERROR_NOT_HTTP, "<null>"},
      {"svn+ssh://host/a.png", FETCH_ERROR_NOT_HTTP, "<null>"},
      {"HTTP://127.0.0.1/a.png", 0, "fetched"},
      {"Http://127.0.0.1/a.png", 0, "fetched"},
      {"https:/host/a.png", 0, "a local file"},  // no "//": a local name
      {"c://a.png", FETCH_ERROR_FILE_NOT_FOUND, "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CResourceFetcher fetcher(c.name);
    EXPECT_EQ(get_fetch_error(), c.code);
    EXPECT_EQ(detach_string(fetcher), c.data);
    if (c.code == FETCH_ERROR_NOT_HTTP) {
      EXPECT_STREQ(get_fetch_error_text(), "URL not fetched: only http:// URLs are fetched.\n");
      EXPECT_EQ(fetch_failure_in_words(), "URL not fetched: only http:// URLs are fetched");
      EXPECT_EQ(get_fetch_error_reason(), "");
      std::string reason;
      EXPECT_EQ(open_resource_file(c.name, &reason), nullptr);
      EXPECT_EQ(reason, "only http:// URLs are fetched");
    }
  }
  EXPECT_EQ(server.connections(), 2);
}

// Every wait of a network fetch, whichever step it is in, runs the
// long-work checkpoint (where the program ends on a quit) before its slice
// runs out; a server that trickles never lets a wait run out, so every
// receive runs it too. The checkpoint names the URL.
TEST_F(FetcherTest, WaitsRunTheLongWorkCheckpoint) {
  static std::atomic<int> checkpoints{0};
  static std::mutex step_mutex;
  static std::string last_step;
  set_long_work_handler([](const char* step) {
    ++checkpoints;
    std::lock_guard<std::mutex> lock(step_mutex);
    last_step = step;
  });
  struct Unhook {
    ~Unhook() { set_long_work_handler(nullptr); }
  } unhook;
  CResourceFetcher::set_timeout_ms(1000);

  std::vector<ScriptedServer::Step> trickle = {{"HTTP/1.0 200 OK\r\n\r\n", 20}};
  for (int i = 0; i < 20; ++i) trickle.push_back({"x", 20});
  ScriptedServer trickling(trickle);
  ScriptedServer silent({}, ScriptedServer::Ending::kStall);
  halvren_test::FullListener full;
  ASSERT_NE(full.port(), 0);

  const std::string silent_port = std::to_string(silent.port());
  const std::string full_port = std::to_string(full.port());
  const std::string trickling_port = std::to_string(trickling.port());
  const struct {
    std::string url;  // held in: receiving, connecting, looking up, trickled
    int error;
    int at_least;
  } cases[] = {
      {"http://127.0.0.1:" + silent_port + "/list.xml", WSAETIMEDOUT, 2},
      {"http://127.0.0.1:" + full_port + "/list.xml", WSAETIMEDOUT, 2},
      {"http://slow.test:8080/list.xml", WSAETIMEDOUT, 2},
      {"http://127.0.0.1:" + trickling_port + "/list.xml", 0, 5},
  };
  const int lookups_before = s_slow_lookups_done;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    checkpoints = 0;
    CResourceFetcher fetcher(c.url.c_str());
    EXPECT_EQ(get_fetch_error(), c.error);
    EXPECT_GE(checkpoints.load(), c.at_least);
    std::lock_guard<std::mutex> lock(step_mutex);
    EXPECT_EQ(last_step, "fetching " + c.url);
  }
  // The lookup left behind ends before another test counts lookups.
  for (int i = 0; i < 300 && s_slow_lookups_done == lookups_before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(FetcherTest, UnresolvableHost) {
  for (int code : {WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA}) {
    m_resolve_error = code;
    CResourceFetcher fetcher("http://nowhere.test/scene.orx");
    EXPECT_FALSE(fetcher.is_complete());
    EXPECT_EQ(fetcher.detach_data(), nullptr);
    EXPECT_EQ(get_fetch_error(), code);
    EXPECT_STREQ(get_fetch_error_text(), fetch_error_text(code));
    EXPECT_EQ(get_fetch_error_detail(), "looking up nowhere.test");
  }
}

TEST_F(FetcherTest, BodyOverTheSizeLimit) {
  const size_t previous = CResourceFetcher::set_size_limit(1000);
  ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\n" + std::string(1001, 'b')}});
  m_target_port = server.port();
  CResourceFetcher fetcher("http://127.0.0.1/big");
  CResourceFetcher::set_size_limit(previous);
  EXPECT_EQ(fetcher.detach_data(), nullptr);
  EXPECT_EQ(get_fetch_error(), FETCH_ERROR_HTTP);
  EXPECT_EQ(get_fetch_error_detail(), "HTTP body larger than 1000 bytes");
}

TEST_F(FetcherTest, UnsafeRequestsAreRefusedBeforeAnySocket) {
  ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\nx"}});
  m_target_port = server.port();
  // (Blanks and controls in the path are percent-encoded: see below.)
  const std::string cases[] = {
      "http://127.0.0.1 /a",
      "http://127.0.0.1\r\nX: y/a",
      "http:///a",
      "http://",
      "http://" + std::string(300, 'h') + "/a",
      "http://127.0.0.1/" + std::string(9000, 'p'),
      "http://127.0.0.1:abc/a",
      "http://127.0.0.1:0/a",
      "http://127.0.0.1:65536/a",
      "http://127.0.0.1:000000/a",
      "http://127.0.0.1:-80/a",
      "http://127.0.0.1:8 0/a",
      "http://:8080/a",
      "http://[::1]:8080/a",
  };
  for (const std::string& url : cases) {
    CResourceFetcher fetcher(url.c_str());
    EXPECT_EQ(fetcher.detach_data(), nullptr) << url;
    EXPECT_EQ(get_fetch_error(), FETCH_ERROR_HTTP) << url;
  }
  EXPECT_EQ(m_resolves, 0);
  EXPECT_EQ(server.connections(), 0);
}

// The request target: path and query as RFC 3986 lets them stand, every
// other byte percent-encoded (so no blank or line end reaches the request
// line), an escape already made kept, the fragment never sent.
TEST(HttpRequestTarget, BytesARequestLineCannotCarryArePercentEncoded) {
  const struct {
    const char* rest;  // the URL after its host
    const char* target;
  } cases[] = {
      {"", "/"},
      {"/dir/file.txt", "/dir/file.txt"},
      {"/im\xC3\xA1genes/caf\xC3\xA9.png", "/im%C3%A1genes/caf%C3%A9.png"},
      {"/\xD0\x9A\xD1\x83\xD0\xB1/\xF0\x9F\x8D\xA9.png", "/%D0%9A%D1%83%D0%B1/%F0%9F%8D%A9.png"},
      {"/caf\xE9.png", "/caf%E9.png"},  // not UTF-8: each byte as it is
      {"/a b", "/a%20b"},
      {"/a\r\nX-Injected: 1", "/a%0D%0AX-Injected:%201"},
      {"/a\tb\x7f\x01", "/a%09b%7F%01"},
      {"/a\"<>\\^`{|}[]", "/a%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"/keep-._~!$&'()*+,;=:@/?x=1&y=/z?", "/keep-._~!$&'()*+,;=:@/?x=1&y=/z?"},
      {"/q?name=caf\xC3\xA9&x=a b", "/q?name=caf%C3%A9&x=a%20b"},
      {"/%41%e9/%zz%4/100%", "/%41%e9/%25zz%254/100%25"},
      {"/page#part 2", "/page"},
      {"#top", "/"},
      {"?q=1", "/?q=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_request_target(c.rest), c.target) << c.rest;
}

// What the server sees: names in any script under a URL base, and a base
// with a query (a document a script serves) whose names join the directory
// of its path. The log names each as given.
TEST_F(FetcherTest, RequestsCarryEncodedNamesAndJoinAQueryBasesDirectory) {
  ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\npicture"}});
  m_target_port = server.port();
  const struct {
    const char* base;
    const char* name;
    const char* path;
  } cases[] = {
      {"http://127.0.0.1/docs/", "im\xC3\xA1genes/caf\xC3\xA9.png", "/docs/im%C3%A1genes/caf%C3%A9.png"},
      {"http://127.0.0.1/\xD0\x9A\xD1\x83\xD0\xB1/", "\xE5\x86\x86 \xF0\x9F\x8D\xA9.png",
       "/%D0%9A%D1%83%D0%B1/%E5%86%86%20%F0%9F%8D%A9.png"},
      {"http://127.0.0.1/get.php?f=a/b.orx", "x.png", "/x.png"},
      {"http://127.0.0.1/docs/get.php?f=a/", "pictures/a b.png", "/docs/pictures/a%20b.png"},
      {nullptr, "http://127.0.0.1/get.php?f=caf\xC3\xA9 1#top", "/get.php?f=caf%C3%A9%201"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CResourceFetcher fetcher(c.base, c.name);
    EXPECT_EQ(detach_string(fetcher), "picture") << log();
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back(), std::string("GET ") + c.path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  }
  // The joined name stays as it was given, in the fetcher and in the log.
  CResourceFetcher fetcher("http://127.0.0.1/docs/", "a b.png");
  EXPECT_STREQ(fetcher.get_name(), "http://127.0.0.1/docs/a b.png");
  EXPECT_TRUE(logged_line("Attempting to connect to: http://127.0.0.1/docs/a b.png")) << log();
  EXPECT_EQ(server.requests().back(), "GET /docs/a%20b.png HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(FetcherTest, LargeBodiesOneAfterAnother) {
  // Large, smaller, larger: the second and third receive into the buffer
  // the one before gave back, and must hold only their own bytes.
  for (const auto& [size, seed] : {std::pair<size_t, char>{1500000, 'a'}, {300000, 'b'}, {2000000, 'c'}}) {
    const std::string body = pattern(size, seed);
    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\n" + body}});
    m_target_port = server.port();
    CResourceFetcher fetcher("http://127.0.0.1/large");
    ASSERT_EQ(fetcher.get_size(), size);
    EXPECT_TRUE(detach_string(fetcher) == body) << size;
  }
}

TEST_F(FetcherTest, NoDescriptorLeaksOver1000Fetches) {
  const size_t before = open_descriptors();
  {
    ScriptedServer good({{"HTTP/1.0 200 OK\r\n\r\nfine"}});
    ScriptedServer bad({{"HTTP/1.0 500 Server Error\r\n\r\nbroken"}});
    const uint16_t refused = closed_loopback_port();
    for (int i = 0; i < 1000; ++i) {
      const int kind = i % 4;
      m_target_port = kind == 0 ? good.port() : kind == 1 ? bad.port() : refused;
      CResourceFetcher fetcher(kind == 3 ? "http://nowhere.test/x" : "http://127.0.0.1/x");
      FetchData data(fetcher.detach_data());
      ASSERT_EQ(data != nullptr, kind == 0) << i;
    }
    EXPECT_EQ(good.connections(), 250);
    EXPECT_EQ(bad.connections(), 250);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// ---------------------------------------------------------------------------
// 6. Ports and the deadline of a fetch

// Port 80 is mapped onto a port where nothing listens, so only a fetch
// that goes to the URL's own port reaches the server.
TEST_F(FetcherTest, UrlPortIsHonouredAndNamedInTheHostField) {
  ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\n<orx/>"}});
  m_target_port = closed_loopback_port();
  const std::string port = std::to_string(server.port());
  const struct {
    std::string url;
    std::string request;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/scenes/x.orx",
       "GET /scenes/x.orx HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
      {"http://localhost:" + port, "GET / HTTP/1.0\r\nHost: localhost:" + port + "\r\n\r\n"},
      {"http://127.0.0.1:0" + port + "/a", "GET /a HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    CResourceFetcher fetcher(c.url.c_str());
    EXPECT_EQ(get_fetch_error(), 0) << c.url << "\n" << log();
    EXPECT_EQ(detach_string(fetcher), "<orx/>") << c.url;
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back(), c.request);
  }

  // Port 80, named or not, and an empty port are the same: the bare host
  // goes in the Host field.
  m_target_port = server.port();
  for (const char* url : {"http://127.0.0.1:80/a", "http://127.0.0.1:/a", "http://127.0.0.1/a"}) {
    CResourceFetcher fetcher(url);
    EXPECT_EQ(detach_string(fetcher), "<orx/>") << url;
    EXPECT_EQ(server.requests().back(), "GET /a HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n") << url;
  }
}

// Each way a network fetch can fail gives its own code, text and detail, in
// the last error and in the log, and ends by the deadline of the whole
// fetch. The trickling server answers every receive within 200 ms, so a
// time-out per receive would let it hold the fetch for all its 20 s. A
// signal every 100 ms cuts every wait short; were each wait to start
// afresh with the socket's whole time-out, the fetch would last as long as
// the signals came.
TEST_F(FetcherTest, EveryFailureEndsByTheDeadlineWithItsOwnCodeAndText) {
  constexpr DWORD kDeadlineMs = 800;
  s_slow_lookups_done = 0;
  CResourceFetcher::set_timeout_ms(kDeadlineMs);
  std::vector<ScriptedServer::Step> trickle = {{"HTTP/1.0 200 OK\r\n\r\n", 200}};
  for (int i = 0; i < 100; ++i) trickle.push_back({"x", 200});
  ScriptedServer trickling(trickle);
  ScriptedServer silent({}, ScriptedServer::Ending::kStall);
  const std::string nothing_there = std::to_string(closed_loopback_port());

  halvren_test::FullListener full;
  ASSERT_NE(full.port(), 0);
  const std::string full_port = std::to_string(full.port());

  const std::string timed_out = "the fetch's time-out of 800 ms ran out";
  const struct {
    std::string url;
    int code;
    std::string detail;
    bool signalled = false;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(trickling.port()) + "/gallery.orx", FETCH_ERROR_TIMED_OUT_RECEIVING,
       "receiving the reply: " + timed_out + " after "},
      {"http://127.0.0.1:" + std::to_string(silent.port()) + "/gallery.orx", WSAETIMEDOUT,
       "receiving the reply: " + timed_out},
      {"http://127.0.0.1:" + full_port + "/gallery.orx", WSAETIMEDOUT,
       "connecting to 127.0.0.1 port " + full_port + ": " + timed_out},
      {"http://slow.test:8080/gallery.orx", WSAETIMEDOUT, "looking up slow.test: " + timed_out},
      {"http://127.0.0.1:" + nothing_there + "/gallery.orx", WSAECONNREFUSED,
       "connecting to 127.0.0.1 port " + nothing_there},
      {"http://nowhere.test:8080/gallery.orx", WSAHOST_NOT_FOUND, "looking up nowhere.test"},
      {"http://127.0.0.1:" + std::to_string(silent.port()) + "/gallery.orx", WSAETIMEDOUT,
       "receiving the reply: " + timed_out, true},
      {"http://127.0.0.1:" + full_port + "/gallery.orx", WSAETIMEDOUT,
       "connecting to 127.0.0.1 port " + full_port + ": " + timed_out, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signalled ? "a signal every 100 ms" : "no signals");
    m_log.str("");
    const auto start = std::chrono::steady_clock::now();
    std::optional<halvren_test::SignalEvery> signals;
    if (c.signalled) signals.emplace(std::chrono::milliseconds(100), 50);
    CResourceFetcher fetcher(c.url.c_str());
    signals.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (c.signalled) {
      EXPECT_GE(halvren_test::SignalEvery::arrived(), 5) << c.url;
    }
    EXPECT_LT(took.count(), kDeadlineMs + 500) << c.url;
    if (c.code == WSAETIMEDOUT || c.code == FETCH_ERROR_TIMED_OUT_RECEIVING) {
      EXPECT_GE(took.count(), kDeadlineMs - 1) << c.url;
    }
    EXPECT_FALSE(fetcher.is_complete()) << c.url;
    EXPECT_EQ(fetcher.detach_data(), nullptr) << c.url;
    EXPECT_EQ(get_fetch_error(), c.code) << c.url;
    // How many bytes the trickle got through before the deadline varies
    // with the machine; that it says so does not.
    const std::string detail = get_fetch_error_detail();
    if (c.detail.back() == ' ') {
      EXPECT_EQ(detail.substr(0, c.detail.size()), c.detail) << c.url;
      EXPECT_EQ(detail.substr(detail.size() - 17), "bytes had arrived") << detail;
    } else {
      EXPECT_EQ(detail, c.detail) << c.url;
    }
    std::string text = get_fetch_error_text();
    text.pop_back();
    EXPECT_TRUE(logged_line("Fetch failed: " + std::to_string(c.code) + " " + text + " (" + detail + "): " + c.url))
        << log();
  }
  EXPECT_STREQ(fetch_error_text(WSAETIMEDOUT), "Attempt timed out without establishing a connection.\n");
  EXPECT_STREQ(fetch_error_text(WSAECONNREFUSED), "The attempt to connect was forcefully rejected.\n");

  // The lookup left behind at the deadline ends on its own.
  for (int i = 0; i < 300 && s_slow_lookups_done == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(s_slow_lookups_done, 1);
}

// ---------------------------------------------------------------------------
// 7. Fetch buffers and the kept buffer

// Fills a buffer as a network read does (room for a whole receive, then the
// bytes) or as a file read does (room for all and the 0 byte at once), and
// hands it over.
FetchData fill(const std::string& bytes, bool like_file = false) {
  FetchBuffer buffer;
  if (like_file) {
    EXPECT_TRUE(buffer.reserve_more(bytes.size() + 1));
    EXPECT_TRUE(buffer.append(bytes.data(), bytes.size()));
  }
  for (size_t at = 0; !like_file && at < bytes.size(); at += FetchBlock::kCapacity) {
    const size_t n = std::min(FetchBlock::kCapacity, bytes.size() - at);
    EXPECT_TRUE(buffer.reserve_more(FetchBlock::kCapacity));
    std::memcpy(buffer.data() + buffer.size(), bytes.data() + at, n);
    buffer.commit(n);
  }
  return FetchData(buffer.release());
}

TEST(FetchBuffer, HandedOverBytesAreExactWhateverBufferTheyCameFrom) {
  // Sizes around the receive size and the large-buffer bound, large and
  // small in turn, so that the kept buffer is taken, moved out of and
  // shrunk; every handover holds its own bytes and then the 0 byte.
  FetchBuffer::drop_kept();
  const size_t sizes[] = {0,       1,   1023,   1024,          65535,   65536,    65537,
                          3 << 20, 100, 200000, (3 << 20) + 7, 1500000, 64 << 10, 2 << 20};
  char seed = 'a';
  for (bool like_file : {false, true}) {
    for (size_t size : sizes) {
      const std::string bytes = pattern(size, seed++);
      FetchData data = fill(bytes, like_file);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(std::memcmp(data.get(), bytes.data(), size), 0) << size << (like_file ? " file" : "");
      EXPECT_EQ(data.get()[size], '\0') << size << (like_file ? " file" : "");
    }
  }
  free_fetch_data(nullptr);
  FetchBuffer::drop_kept();
}

TEST(FetchBuffer, ALargeBufferGivenBackServesTheNextLargeFetch) {
  FetchBuffer::drop_kept();
  const std::string large = pattern(2 << 20, 'L');
  FetchData first = fill(large);
  const char* kept = first.get();
  first.reset();
  FetchData second = fill(pattern(2 << 20, 'M'));
  EXPECT_EQ(second.get(), kept) << "the kept buffer was reused";
  second.reset();

  // A small fetch leaves it alone; one that grows past 64 KiB takes it but
  // moves its little data out at handover, so it stays kept.
  FetchData small = fill(pattern(1000, 's'));
  FetchData medium = fill(pattern(100000, 'm'));
  EXPECT_NE(small.get(), kept);
  EXPECT_NE(medium.get(), kept);
  FetchData third = fill(large);
  EXPECT_EQ(third.get(), kept);
  EXPECT_EQ(std::memcmp(third.get(), large.data(), large.size()), 0);

  // A buffer dropped without a handover (a failed or undetached fetch) is
  // kept as well.
  third.reset();
  {
    FetchBuffer dropped;
    ASSERT_TRUE(dropped.reserve_more(2 << 20));
    EXPECT_EQ(dropped.data(), kept);
  }
  FetchData fourth = fill(large);
  EXPECT_EQ(fourth.get(), kept);
  FetchBuffer::drop_kept();
}

TEST(FetchBuffer, ThreadsShareTheKeptBuffer) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 20; ++i) {
        const std::string bytes =
            pattern(100000 + static_cast<size_t>(t * 5000 + i), static_cast<char>(t * 20 + i));
        FetchData data = fill(bytes);
        if (!data || std::memcmp(data.get(), bytes.data(), bytes.size()) != 0 ||
            data.get()[bytes.size()] != 0)
          ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  FetchBuffer::drop_kept();
}

}  // namespace
