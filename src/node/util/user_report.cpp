/*
 * Keeps two kinds of report lines. The load lines are one process-wide list with a flag that says
 * whether any of them is a problem; it is not locked. The notices go to a queue guarded by a
 * mutex. Every report escapes its line and logs it before storing the escaped text. A
 * ThreadNotices object, found through a thread-local pointer, takes the notices of its own thread
 * in place of the queue.
 */
#include "node/util/user_report.h"

#include <cstring>
#include <mutex>

#include "node/node.h"
#include "node/util/log.h"

namespace {

// Loads run on the GUI thread, one at a time.
struct LoadLines {
  std::vector<std::string> lines;
  bool any_problem = false;
};

LoadLines& load_lines() {
  static LoadLines lines;
  return lines;
}

void add_load_line(const std::string& line, bool problem) {
  std::string text = escape_log_text(line);
  log_line() << log_name(text);
  LoadLines& lines = load_lines();
  lines.lines.push_back(std::move(text));
  // The flag only ever turns on here; a notice leaves it as it is, and only clear_load_problems
  // resets it.
  lines.any_problem = lines.any_problem || problem;
}

struct NoticeQueue {
  std::mutex mutex;
  std::vector<std::string> lines;
};

NoticeQueue& notices() {
  static NoticeQueue queue;
  return queue;
}

// The innermost live collector of this thread, or null; each new thread starts with null.
thread_local ThreadNotices* t_gathering = nullptr;

}  // namespace

void clear_load_problems() { load_lines() = LoadLines(); }

void report_load_problem(const std::string& line) { add_load_line(line, true); }

void report_load_notice(const std::string& line) { add_load_line(line, false); }

const std::vector<std::string>& load_problems() { return load_lines().lines; }

bool load_had_problems() { return load_lines().any_problem; }

void report_notice(const std::string& line) {
  std::string text = escape_log_text(line);
  log_line() << log_name(text);
  if (t_gathering) {
    // The collector belongs to this thread, so no lock is taken.
    t_gathering->m_lines.push_back(std::move(text));
    return;
  }
  NoticeQueue& queue = notices();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.lines.push_back(std::move(text));
}

std::vector<std::string> take_notices() {
  NoticeQueue& queue = notices();
  std::lock_guard<std::mutex> lock(queue.mutex);
  std::vector<std::string> lines;
  // The lock is held only for the swap, which leaves the queue empty.
  lines.swap(queue.lines);
  return lines;
}

// The outer collector is saved so the destructor can restore it. The chain stays right only when
// collectors end in the reverse order of their creation, as scoped locals do.
ThreadNotices::ThreadNotices() : m_outer(t_gathering) { t_gathering = this; }

ThreadNotices::~ThreadNotices() { t_gathering = m_outer; }

std::vector<std::string> ThreadNotices::take() {
  std::vector<std::string> lines;
  lines.swap(m_lines);
  return lines;
}

std::string node_class_and_name(INode* node) {
  if (!node) return "(no node)";
  std::string text = node->get_class_name();
  const char* name = node->get_name();
  // The name is shown only when it is non-empty and differs from the class name. For example, a
  // CGrid named "CGrid" gives "CGrid", and one named "big" gives "CGrid 'big'".
  if (name && *name && std::strcmp(name, node->get_class_name()) != 0) text = text + " '" + name + "'";
  return text;
}

std::string node_in_words(INode* node) {
  if (!node) return "(no node)";
  return node_class_and_name(node) + " #" + std::to_string(node->get_uid());
}
