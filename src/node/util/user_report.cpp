#include "node/util/user_report.h"

#include <cstring>
#include <mutex>

#include "node/node.h"
#include "node/util/log.h"

namespace {

// Loads run on the GUI thread, one at a time.
std::vector<std::string>& problems() {
  static std::vector<std::string> lines;
  return lines;
}

struct NoticeQueue {
  std::mutex mutex;
  std::vector<std::string> lines;
};

NoticeQueue& notices() {
  static NoticeQueue queue;
  return queue;
}

}  // namespace

void clear_load_problems() { problems().clear(); }

void report_load_problem(const std::string& line) {
  std::string text = escape_log_text(line);
  log_line() << log_name(text);
  problems().push_back(std::move(text));
}

const std::vector<std::string>& load_problems() { return problems(); }

void report_notice(const std::string& line) {
  std::string text = escape_log_text(line);
  log_line() << log_name(text);
  NoticeQueue& queue = notices();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.lines.push_back(std::move(text));
}

std::vector<std::string> take_notices() {
  NoticeQueue& queue = notices();
  std::lock_guard<std::mutex> lock(queue.mutex);
  std::vector<std::string> lines;
  lines.swap(queue.lines);
  return lines;
}

std::string node_class_and_name(INode* node) {
  if (!node) return "(no node)";
  std::string text = node->get_class_name();
  const char* name = node->get_name();
  if (name && *name && std::strcmp(name, node->get_class_name()) != 0) text = text + " '" + name + "'";
  return text;
}

std::string node_in_words(INode* node) {
  if (!node) return "(no node)";
  return node_class_and_name(node) + " #" + std::to_string(node->get_uid());
}
