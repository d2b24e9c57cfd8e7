// The record-body hooks of the binary reader (binary_scene.h): what a
// class's read_binary may ask of the read under way on its file.
#include <cstdint>
#include <cstdio>
#include <string>

#include "node/document/binary_scene.h"
#include "node/util/file_helpers.h"
#include "node/util/log.h"

uint64_t binary_bytes_left(FILE* file) {
  if (!file) return 0;
  if (CBinarySceneReader* reader = CBinarySceneReader::for_file(file)) return reader->bytes_left();
  long size = file_length(file);
  long position = std::ftell(file);
  if (size < 0 || position < 0) return UINT64_MAX;
  return position >= size ? 0 : static_cast<uint64_t>(size - position);
}

namespace {
// Through the reader of file when a read is under way (a load problem the
// user sees), else to the log alone.
CBinarySceneReader* report_end(FILE* file, const char* reason, const char* outcome) {
  const std::string what = std::string(reason ? reason : "a record cannot be read") + outcome;
  CBinarySceneReader* reader = file ? CBinarySceneReader::for_file(file) : nullptr;
  if (reader)
    reader->report(what);
  else
    log_line() << "Binary scene: " << what;
  return reader;
}
}  // namespace

void binary_end_records(FILE* file, const char* reason) {
  if (CBinarySceneReader* reader = report_end(file, reason, "; the records end here.")) reader->end_records();
}

void binary_end_whole_read(FILE* file, const char* reason) {
  if (CBinarySceneReader* reader = report_end(file, reason, "; the read stops.")) reader->end_whole_read();
}
