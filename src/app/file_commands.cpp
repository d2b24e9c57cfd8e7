#include "app/file_commands.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "app/app_gui.h"
#include "app/app_view.h"
#include "app/scene_loading.h"
#include "node/document/saved_files.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/util/log.h"
#include "node/util/text_helpers.h"
#include "node/util/user_report.h"
#include "platform/file_system.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win32_dialogs.h"

// Index
//   1. The safe save: resolving links, the temporary file, the descriptor
//      stream, the write permission, writing in place, save_scene_file
//   2. CFileCommandHandler: queries, commands, Open and Save (and what a
//      save could not write), text entry, the list listener

// ---------------------------------------------------------------------------
// 1. The safe save
// ---------------------------------------------------------------------------

namespace {

std::atomic<SaveFault> g_save_fault{SaveFault::kNone};

// Why a save failed: the system's own words, for the user, and what the
// save was doing when it met them, for the log.
struct SaveError {
  std::string reason;
  std::string step;
  void set(std::string what, int error) {
    step = std::move(what);
    reason = std::strerror(error);
  }
};

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path finally names: links are followed (relative targets
// against the link's own directory) to the first name that is not a link,
// which may not exist yet (a link to a file still to be made).
bool resolve_links(std::string path, std::string* target, SaveError* error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) {
      error->set("reading the link " + path, errno);
      return false;
    }
    link.resize(static_cast<size_t>(n));
    path = (!link.empty() && link[0] == '/') ? link : directory_of(path) + "/" + link;
  }
  error->set("following the links from " + path, ELOOP);
  return false;
}

// A stream buffer over a file descriptor that remembers the first failed
// write. Flushes (the writer ends every line with one) only keep the bytes;
// drain() writes what is buffered.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : m_fd(fd) { setp(m_buffer, m_buffer + sizeof(m_buffer)); }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

  bool drain() {
    const char* p = pbase();
    size_t left = static_cast<size_t>(pptr() - pbase());
    while (left > 0 && m_error == 0) {
      const ssize_t n = ::write(m_fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        m_error = errno;
      } else {
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
    setp(m_buffer, m_buffer + sizeof(m_buffer));
    return m_error == 0;
  }
  int error() const { return m_error; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return m_error == 0 ? 0 : -1; }

 private:
  int m_fd;
  int m_error = 0;
  char m_buffer[64 * 1024];
};

// Writes, checks and syncs the text into fd; false with the error on any
// failure.
bool write_document(INode* document, int fd, const std::string& directory, SaveError* error) {
  DescriptorBuffer buffer(fd);
  std::ostream out(&buffer);
  write_xml_document(document, out, directory.c_str());
  if (g_save_fault.load() == SaveFault::kStream) out.setstate(std::ios::badbit);
  out.flush();
  const bool drained = buffer.drain();
  if (!drained || !out.good()) {
    error->set("writing the new file", buffer.error() != 0 ? buffer.error() : EIO);
    return false;
  }
  if (::fsync(fd) != 0) {
    error->set("syncing the new file", errno);
    return false;
  }
  return true;
}

}  // namespace

void set_save_fault(SaveFault fault) { g_save_fault.store(fault); }

namespace {
// Whether the file may be replaced, judged as an editor judges it: by its
// write bits, for root too, who could write anything. Anyone else is asked
// of the system (which knows groups, lists and read-only mounts).
bool may_write(int directory, const std::string& name, const struct stat& st, int* why) {
  *why = EACCES;
  if (::geteuid() == 0) return (st.st_mode & 0222) != 0;
  if (::faccessat(directory, name.c_str(), W_OK, AT_EACCESS) == 0) return true;
  *why = errno;
  return false;
}

// The disk as the in-place save meets it. A test's full disk takes no new
// block: a write or a reservation past what the file holds already fails
// with ENOSPC, as a real one's does.
bool disk_is_full() {
  const SaveFault fault = g_save_fault.load();
  return fault == SaveFault::kDiskFull || fault == SaveFault::kSync;
}
off_t allocated(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<off_t>(st.st_blocks) * 512 : 0;
}

bool write_all_at(int fd, const std::string& bytes, int* error) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t length = bytes.size() - done;
    if (disk_is_full()) {
      const off_t room = allocated(fd) - static_cast<off_t>(done);
      if (room <= 0) {
        *error = ENOSPC;
        return false;
      }
      length = std::min(length, static_cast<size_t>(room));
    }
    const ssize_t n = ::pwrite(fd, bytes.data() + done, length, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Room for size bytes, taken before a byte changes; 0 or the error. A file
// system that cannot reserve answers as if it had.
int reserve(int fd, size_t size) {
  if (g_save_fault.load() == SaveFault::kDiskFull)
    return static_cast<off_t>(size) > allocated(fd) ? ENOSPC : 0;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
  return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
}

int sync_file(int fd) {
  if (g_save_fault.load() == SaveFault::kSync) return EIO;
  return ::fsync(fd) == 0 ? 0 : errno;
}

bool read_all_from(int fd, size_t size, std::string* out, int* error) {
  out->assign(size, '\0');
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out->data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out->resize(done);
  return true;
}

// A writable file in a folder that takes no new file is written where it
// is, as opening it for writing would, since no new file can stand beside
// it. The file is only ever its old text or its new one, whatever fails:
//   1. the new text is made whole in memory, the old bytes are read;
//   2. room for a longer text is reserved, so a full disk stops the save
//      before a byte changes;
//   3. the new bytes are written over the old and synced;
//   4. only then is a shorter text's old tail cut off, and synced.
// A failure in 3 puts the old bytes back (into blocks the file still
// holds) and its old length; after 4 the file holds the new text whole, so
// a failure there is reported but nothing is put back, which would need
// the blocks just freed.
bool save_in_place(INode* document, int directory, const std::string& name, const std::string& target,
                   const std::string& folder, SaveError* error) {
  std::ostringstream text;
  write_xml_document(document, text, folder.c_str());
  if (!text.good()) {
    error->set("writing the document", EIO);
    return false;
  }
  const std::string bytes = std::move(text).str();
  const int fd = ::openat(directory, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error->set("opening " + target + " for writing", errno);
    return false;
  }
  int failure = 0;
  std::string old;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 || ((failure = errno), false);
  if (ok && !read_all_from(fd, static_cast<size_t>(st.st_size), &old, &failure)) ok = false;
  if (!ok) {
    error->set("reading " + target + " before writing it", failure);
    ::close(fd);
    return false;
  }
  if (bytes.size() > old.size() && (failure = reserve(fd, bytes.size())) != 0) {
    error->set("making room in " + target, failure);
    ::close(fd);
    return false;
  }
  ok = write_all_at(fd, bytes, &failure);
  if (ok && g_save_fault.load() == SaveFault::kStream) ok = ((failure = EIO), false);
  if (ok) ok = (failure = sync_file(fd)) == 0;
  if (!ok) {
    error->set("writing " + target + " in place", failure);
    int ignored = 0;
    if (!write_all_at(fd, old, &ignored) ||
        (bytes.size() > old.size() && ::ftruncate(fd, static_cast<off_t>(old.size())) != 0) ||
        ::fsync(fd) != 0)
      log_line() << "Could not put the old bytes of " << log_name(target)
                 << " back: " << std::strerror(ignored != 0 ? ignored : errno);
  } else if (bytes.size() < old.size()) {
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
      // The old tail stays after the new text: put the old text back
      // whole, into the blocks it still has.
      error->set("cutting " + target + " to its new length", errno);
      int ignored = 0;
      if (!write_all_at(fd, old, &ignored) || ::fsync(fd) != 0)
        log_line() << "Could not put the old bytes of " << log_name(target)
                   << " back: " << std::strerror(ignored != 0 ? ignored : errno);
      ok = false;
    } else if ((failure = sync_file(fd)) != 0) {
      error->set("syncing " + target + " after cutting it to its new length", failure);
      ok = false;
    }
  }
  if (::close(fd) != 0 && ok) {
    error->set("closing " + target, errno);
    ok = false;
  }
  return ok;
}

// The save into the open folder: through a new file renamed over the
// target, or in place where the folder takes no new file.
bool save_in(INode* document, int dir_fd, const std::string& directory, const std::string& name,
             const std::string& target, SaveError* error) {
  // A file being replaced keeps its permission bits; a new one gets what
  // the umask allows.
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error->set("checking " + target, EISDIR);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // The system has no words of its own for this one.
      error->reason = "Not a regular file";
      error->step = "checking " + target;
      return false;
    }
    // A file the user may not write is not replaced, though the folder
    // would take a new file in its place.
    int why = 0;
    if (!may_write(dir_fd, name, st, &why)) {
      error->set("checking that " + target + " may be written", why);
      return false;
    }
    mode = st.st_mode & 07777;
    keep_mode = true;
  }

  // A new file beside the target that no one else has (O_EXCL under a
  // name with a random part).
  std::string temporary;
  const int fd = create_new_file_at(dir_fd, name, ".tmp", keep_mode ? 0600 : mode, &temporary);
  if (fd < 0) {
    if (keep_mode && (errno == EACCES || errno == EPERM))
      return save_in_place(document, dir_fd, name, target, directory, error);
    error->set("creating a new file in " + directory, errno);
    return false;
  }
  bool ok = true;
  if (keep_mode && ::fchmod(fd, mode) != 0) {
    error->set("giving the new file the permission bits of " + target, errno);
    ok = false;
  }
  if (ok) ok = write_document(document, fd, directory, error);
  if (::close(fd) != 0 && ok) {
    error->set("closing the new file", errno);
    ok = false;
  }
  if (ok) {
    const bool renamed = g_save_fault.load() != SaveFault::kRename &&
                         ::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) == 0;
    if (!renamed) {
      error->set("renaming the new file over " + target, g_save_fault.load() == SaveFault::kRename ? EIO : errno);
      ok = false;
    }
  }
  if (!ok) {
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    return false;
  }
  // The new name must survive a crash too: the directory entry is synced.
  // The file is in place whatever this answers, so a failure is only
  // logged.
  if (::fsync(dir_fd) != 0)
    log_line() << "Saved " << log_name(target) << " but could not sync its directory: " << std::strerror(errno);
  return true;
}

bool save_to(INode* document, const char* path, SaveError* error) {
  if (!document || !path || !*path) {
    error->reason = "No document or no file name";
    return false;
  }
  std::string target;
  // The name the user chose, as written first (platform::given_save_path).
  if (!resolve_links(platform::given_save_path(path), &target, error)) return false;
  const std::string directory = directory_of(target);
  const std::string name = name_of(target);
  // Everything below happens in the folder opened once: a path near the
  // system's limit still has room for the new file's longer name.
  const int dir_fd = platform::open_path(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    error->set("opening the folder " + directory, errno);
    return false;
  }
  const bool saved = save_in(document, dir_fd, directory, name, target, error);
  ::close(dir_fd);
  return saved;
}
}  // namespace

bool save_scene_file(INode* document, const char* path, std::string* why, std::string* step) {
  SaveError error;
  const bool saved = save_to(document, path, &error);
  if (why) *why = saved ? std::string() : error.reason;
  if (step) *step = saved ? std::string() : error.step;
  return saved;
}

void report_save_failure(const char* path, const std::string& reason, const std::string& step) {
  {
    auto line = log_line();
    line << "Failed to save scene " << log_name(path) << ": " << log_name(reason);
    if (!step.empty()) line << " (" << log_name(step) << ")";
  }
  if (!g_error_display) return;
  g_error_display->add_text(("Failed to save scene " + std::string(path ? path : "") + "\n").c_str());
  if (!reason.empty()) g_error_display->add_text((reason + "\n").c_str());
  g_error_display->bring_forward();
}

// ---------------------------------------------------------------------------
// 2. CFileCommandHandler
// ---------------------------------------------------------------------------

CFileCommandHandler& file_command_handler() {
  static CFileCommandHandler* const handler = new CFileCommandHandler();
  return *handler;
}

HRESULT CFileCommandHandler::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (is_equal_guid(riid, IMessageReceiver::iid())) {
    *out = static_cast<IMessageReceiver*>(this);
  } else if (is_equal_guid(riid, IID_IUnknown)) {
    // The message table has no IUnknown operations; the list listener's
    // table begins with them.
    *out = static_cast<IUnknown*>(static_cast<IListListener*>(this));
  } else if (is_equal_guid(riid, IListListener::iid())) {
    *out = static_cast<IListListener*>(this);
  } else if (is_equal_guid(riid, ITextReceiver::iid())) {
    *out = static_cast<ITextReceiver*>(this);
  } else {
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

HRESULT CFileCommandHandler::on_message(INode*, uint32_t command) {
  switch (command) {
    case file_command::kOpen:
      open_command();
      break;
    case file_command::kSave:
      save_command();
      break;
    case file_command::kExit:
      if (m_app) m_app->quit();
      break;
    case file_command::kToggleOverlays:
      if (m_app && m_app->current_document()) m_app->current_document()->toggle_render_overlays();
      break;
    default:
      // New, Save as, Import, the Window items and Solver do nothing.
      break;
  }
  return static_cast<HRESULT>(CommDlgExtendedError());
}

namespace {
std::string home_of(CAppView* app) { return app ? app->home_directory() : std::string(); }

bool xml_extension(const char* path) {
  const char* extension = get_file_extension(path);
  return extension && (strcasecmp(extension, "orx") == 0 || strcasecmp(extension, "xml") == 0);
}

// The file a save of the name would replace, or empty when there is none:
// by the name as given, or by its own name where the save reaches it by
// another reading of the name.
std::string replaced_file(const std::string& path) {
  const std::string target = platform::given_save_path(path.c_str());
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::string();
  return target == platform::map_path(path.c_str()) ? path : target;
}

// A name the Save dialog chose but could not hand back: longer than the
// record's buffer, which holds every path the system opens (so the save
// would have failed too). It is reported with the name, as a failed save.
// (Open never meets it: the file must exist, and no name that long does.)
void report_unreturned_name() {
  if (CommDlgExtendedError() != FNERR_BUFFERTOOSMALL) return;
  file_dialog_record().restore_name();
  const std::string name = platform::unreturned_file_dialog_name();
  report_save_failure(name.c_str(), std::strerror(ENAMETOOLONG),
                      "the name chosen is " + std::to_string(name.size()) + " bytes long; a path has at most " +
                          std::to_string(FileDialogRecord::kNameSize - 1));
}
// The chooser answered with no path it could give: a folder or file whose
// name is not UTF-8 text reaches it as "(null)". Nothing is opened or
// written; the "Errors" page and the log say why and what to do instead.
void report_unusable_answer(bool save) {
  if (CommDlgExtendedError() != FNERR_INVALIDFILENAME) return;
  const std::string answer = platform::unreturned_file_dialog_name();
  const char* what = save ? "saved" : "opened";
  log_line() << (save ? "Save" : "Open") << ": the file chooser answered \"" << log_name(answer)
             << "\", which is not a path; nothing was " << what;
  if (!g_error_display) return;
  g_error_display->add_text(("The file chooser gave no usable file name (it answered \"" + answer + "\").").c_str());
  g_error_display->add_text("It cannot pass on a folder or file whose name is not UTF-8 text.");
  // What happened and what to do stand on lines of their own, so the
  // advice is found at a glance.
  g_error_display->add_text(save ? "Nothing was saved." : "Nothing was opened.");
  g_error_display->add_text(save ? "Choose a folder whose name shows correctly in the chooser, or rename it, and save again."
                                 : "Type the file's full path into the file-name box and press Enter instead.");
  g_error_display->bring_forward();
}
// The chooser could not start (zenity is not installed): without a word
// the menu item would seem to do nothing. The "Errors" page and the log
// say so, and that a path typed into the file-name box still opens.
void report_missing_chooser(bool save) {
  if (CommDlgExtendedError() != CDERR_DIALOGFAILURE) return;
  const platform::FileDialogFailure failure = platform::file_dialog_failure();
  const std::string chooser = "the file chooser \"" + failure.program + "\" could not start (" + failure.reason + ")";
  const std::string outcome = save ? "nothing was saved" : "nothing was opened";
  log_line() << (save ? "Save: " : "Open: ") << log_name(chooser) << ", so " << outcome
             << "; a path typed into the file-name box still opens";
  if (!g_error_display) return;
  g_error_display->add_text(((save ? "File > Save: " : "File > Open: ") + chooser + ", so " + outcome + ".").c_str());
  const std::string advice =
      save ? "Saving needs the file chooser: install " + failure.program +
                 ". A path typed into the file-name box at the top (Enter) still opens a document."
           : std::string("A path typed into the file-name box at the top still opens: type the file's full path "
                         "there and press Enter.");
  g_error_display->add_text(advice.c_str());
  g_error_display->bring_forward();
}
}  // namespace

void CFileCommandHandler::open_command() {
  OPENFILENAMEA& record = file_dialog_record().for_open(home_of(m_app));
  if (!GetOpenFileNameA(&record)) {
    report_missing_chooser(false);
    return report_unusable_answer(false);
  }
  const std::string path = record.lpstrFile;
  open_file(nullptr, path.c_str());
}

namespace {
// What a save that wrote the document could not write, or could not name
// so that it still leads there (a palette, a picture; a name that now
// reaches another file): each on the "Errors" page under the saved name,
// the page brought forward so the user sees it right after Save.
void report_save_notices(const std::string& path, const std::vector<std::string>& notices) {
  if (notices.empty()) return;
  log_line() << "Saved scene " << log_name(path) << ", with " << notices.size()
             << (notices.size() == 1 ? " notice" : " notices");
  if (!g_error_display) return;
  g_error_display->add_text(("Saved scene " + path + ", but:\n").c_str());
  for (const std::string& line : notices) g_error_display->add_text((line + "\n").c_str());
  g_error_display->bring_forward();
}
}  // namespace

void CFileCommandHandler::save_command() {
  // Without a document a chooser would only lead to nothing written: the
  // "Errors" page (the page shown while no document is open) says why
  // instead, as it says why a load or a save failed.
  // The document the user is looking at, not the last one opened: a save
  // of another one would write a text they did not mean under the name
  // they choose.
  CSceneDocument* document = m_app ? m_app->shown_document() : nullptr;
  if (!document) {
    log_line() << "Save: no document is open, so nothing was saved.";
    if (g_error_display) {
      const std::vector<std::string>& lines = g_error_display->lines();
      if (lines.empty() || lines.back() != kNothingToSave) g_error_display->add_text(kNothingToSave);
      g_error_display->bring_forward();
    }
    return;
  }
  FileDialogRecord& dialog = file_dialog_record();
  OPENFILENAMEA& record = dialog.for_save(home_of(m_app));
  if (!GetSaveFileNameA(&record)) {
    report_missing_chooser(true);
    report_unusable_answer(true);
    return report_unreturned_name();
  }
  std::string path = record.lpstrFile;
  // Only names the program opens as XML are written: anything else gets
  // ".orx" after it. The layer asked its replace question about the name
  // before the suffix, so the question is asked again for the new name.
  if (!xml_extension(path.c_str())) {
    path += ".orx";
    if (const std::string replaced = replaced_file(path); !replaced.empty()) {
      const std::string question = replaced + " already exists.\nDo you want to replace it?";
      if (MessageBoxA(nullptr, question.c_str(), "Confirm Save As", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) !=
          IDYES)
        return;
    }
    dialog.set_name(path);
  }
  // What the save's hooks report is gathered apart from what other threads
  // queue meanwhile (a picture's loader), which the frame shows as ever.
  ThreadNotices gathered;
  std::string why;
  std::string step;
  if (!save_scene_file(document, path.c_str(), &why, &step)) {
    // Nothing was saved, so nothing the hooks said of "the saved document"
    // holds: the page says why the save failed, and their lines stay in
    // the log.
    const size_t dropped = gathered.take().size();
    report_save_failure(path.c_str(), why, step);
    if (dropped > 0)
      log_line() << "The " << dropped << (dropped == 1 ? " notice" : " notices")
                 << " above came from the failed save of " << log_name(path)
                 << "; the Errors page does not show them";
    return;
  }
  report_save_notices(path, gathered.take());
}

void CFileCommandHandler::open_file(INode*, const char* text) {
  if (!text) return;
  // The text may lie in the box that the load writes the path into.
  const std::string path = text;
  CSceneDocument* document = load_scene_file(path.c_str());
  if (document && m_app) m_app->attach_scene(document);
  else if (document) document->Release();
}

void CFileCommandHandler::on_selection_changed(IList* list, uint32_t index) {
  if (!list || !g_file_name_box) return;
  IListIterator* it = nullptr;
  list->iterator_at(&it, index);
  if (!it) return;
  if (it->is_selected()) g_file_name_box->set_text(it->get_text(), false);
  it->Release();
}
