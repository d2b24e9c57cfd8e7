// Feeds hostile HTTP replies through the fetcher's reply reader.
//
// Input: one byte that seeds how the reply is cut into receives (and, in
// its top bit, whether the stream fails at its end instead of closing),
// then the reply's bytes. The reply is read twice, cut as the seed says and
// in plain 1024-byte receives; both reads must agree, and an accepted reply
// must yield exactly the bytes after its header's blank line when its
// header names no length and no transfer coding (the start of them with a
// Content-Length, at most as many with chunks).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "node/document/resource_fetcher.h"

namespace {
constexpr size_t kMaxBody = 1 << 20;

struct Outcome {
  HttpReplyReader::Result result;
  int status;
  std::string body;
};

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

Outcome read_reply(const std::string& reply, uint32_t seed, bool cut, bool fail_at_end) {
  size_t at = 0;
  uint32_t state = seed * 2654435761u + 1;
  HttpReplyReader reader(kMaxBody);
  const HttpReplyReader::Result result = reader.read([&](char* buffer, int size) -> int {
    CHECK(size > 0 && size <= static_cast<int>(FetchBlock::kCapacity));
    if (at == reply.size()) return fail_at_end ? -1 : 0;
    size_t n = static_cast<size_t>(size);
    if (cut) {
      state = state * 1103515245u + 12345u;
      n = 1 + (state >> 16) % n;
    }
    if (n > reply.size() - at) n = reply.size() - at;
    std::memcpy(buffer, reply.data() + at, n);
    at += n;
    return static_cast<int>(n);
  });
  Outcome outcome{result, reader.status(), {}};
  // The blocks lie one after another in the body.
  size_t total = 0;
  for (const FetchBlock& block : reader.blocks()) {
    CHECK(block.count > 0 && block.count <= FetchBlock::kCapacity);
    CHECK(block.offset == total);
    total += block.count;
  }
  CHECK(total == reader.body_size());
  if (total > 0) outcome.body.assign(reader.body(), total);
  CHECK(total <= kMaxBody);
  if (result != HttpReplyReader::Result::kComplete) CHECK(total == 0);
  return outcome;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t seed = data[0] & 0x7F;
  const bool fail_at_end = (data[0] & 0x80) != 0;
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);

  const Outcome cut = read_reply(reply, seed, true, fail_at_end);
  const Outcome whole = read_reply(reply, seed, false, fail_at_end);
  CHECK(cut.result == whole.result);
  CHECK(cut.status == whole.status);
  CHECK(cut.body == whole.body);

  if (cut.result == HttpReplyReader::Result::kComplete) {
    const size_t end = reply.find("\r\n\r\n");
    CHECK(end != std::string::npos);
    CHECK(end + 4 <= HttpReplyReader::kMaxHeader);
    std::string header = reply.substr(0, end);
    for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string rest = reply.substr(end + 4);
    const bool chunked = header.find("transfer-encoding") != std::string::npos;
    const bool length = header.find("content-length") != std::string::npos;
    if (!chunked && !length) {
      CHECK(cut.body == rest);
      CHECK(!fail_at_end);
    } else if (!chunked) {
      CHECK(rest.compare(0, cut.body.size(), cut.body) == 0);
    } else {
      CHECK(cut.body.size() <= rest.size());
    }
    CHECK(cut.status >= 200 && cut.status <= 299);
    CHECK(reply.compare(0, 5, "HTTP/") == 0);
  }
  if (cut.result == HttpReplyReader::Result::kEmpty) CHECK(reply.empty() && !fail_at_end);
  return 0;
}
