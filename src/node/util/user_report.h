// Lines for the user as well as for the log: why a document load failed or
// stopped short, and what the browser refused to build afterwards. Each line
// is logged when it is reported (its control characters escaped, as every
// text from a document is).
//
// Load problems belong to the load under way: the shell clears them when a
// load begins and puts what the readers reported (file, record, what was
// wrong) on its "Errors" page below "Failed to load scene". Load notices are
// lines of the same list about a document read whole (a name cut to the
// bytes its field holds): a load with notices and no problem is no failed
// one, and the page shows them under the document's name.
//
//   clear_load_problems();
//   report_load_problem("Binary scene a.3d: version 3 is not supported");
//   for (const std::string& line : load_problems()) page.add(line);
//
// Notices come later, from anywhere (a mesh refused inside a draw). They wait
// in a queue until the shell takes them, between frames, for the same page:
// a draw must not change the views it is drawing.
//
//   report_notice("Mesh budget: ...");
//   for (const std::string& line : take_notices()) page.add(line);
#pragma once

#include <string>
#include <vector>

class INode;

void clear_load_problems();
void report_load_problem(const std::string& line);
void report_load_notice(const std::string& line);
// The problems and notices of the load under way (or of the last one),
// oldest first.
const std::vector<std::string>& load_problems();
// True when at least one of them is a problem, not a notice.
bool load_had_problems();

// Logs the line and queues it for the shell; safe from any thread.
void report_notice(const std::string& line);
// Empties the queue and returns what it held, oldest first.
std::vector<std::string> take_notices();

// While one lives, the notices reported on the thread that made it go to it
// instead of the queue (logged alike): a save gathers what its hooks could
// not write and shows it under its own outcome, while a picture's loader
// thread still reports to the queue.
//
//   ThreadNotices gathered;
//   bool saved = save(...);
//   for (const std::string& line : gathered.take()) ...
class ThreadNotices {
 public:
  ThreadNotices();
  // Lines not taken are dropped (they are in the log); an outer collection
  // of the thread gathers again.
  ~ThreadNotices();
  ThreadNotices(const ThreadNotices&) = delete;
  ThreadNotices& operator=(const ThreadNotices&) = delete;
  // What was gathered so far, oldest first, and empties it.
  std::vector<std::string> take();

 private:
  friend void report_notice(const std::string& line);
  std::vector<std::string> m_lines;
  ThreadNotices* m_outer;
};

// A node in words for these lines: its class name, its instance name when it
// has one of its own, and its UID ("CGridGenerator 'big' #3"); the same
// without the UID.
std::string node_in_words(INode* node);
std::string node_class_and_name(INode* node);
