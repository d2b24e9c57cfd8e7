// The file commands: what the menu bar's items and the file-name box ask
// of the application (open, save, exit, overlays), and the save that never
// loses the file it replaces.
//
//   bar->add_message_listener(&file_command_handler());
//   box->add_text_listener(&file_command_handler());
//   file_command_handler().set_app_view(&app);
//
//   std::string why;
//   if (!save_scene_file(document, "/home/me/scene.orx", &why)) ...
//
// Index
//   - command numbers
//   - save_scene_file: the safe replace, and its test seam
//   - CFileCommandHandler
#pragma once

#include <cstdint>
#include <string>

#include "gui/menu/message_receiver.h"
#include "gui/widgets/text_box.h"
#include "node/node_list.h"

class CAppView;

// The "Errors" page's line for Save without a document.
constexpr const char* kNothingToSave = "Nothing to save: open a document first.\n";

namespace file_command {
constexpr uint32_t kOpen = 5002;
constexpr uint32_t kSave = 5003;
constexpr uint32_t kSaveAs = 5004;
constexpr uint32_t kImport = 5005;
constexpr uint32_t kExit = 5006;
constexpr uint32_t kToggleOverlays = 5007;
}  // namespace file_command

// ---------------------------------------------------------------------------
// save_scene_file
// ---------------------------------------------------------------------------
// Writes the document in the XML form over path so that a failure leaves
// the old file exactly as it was: when path is a symbolic link its target
// is replaced (the link stays); the text goes to a new file created
// exclusively in the target's directory with the target's permission bits
// (0666 under the umask for a new name), is flushed, checked and synced,
// and is renamed over the target; then the directory is synced. The new
// file is made relative to the opened directory, so any path the system
// allows saves. Palette and texture files go beside the target (the
// writer's save listeners get its directory).
//
// A file without write permission is not replaced ("Permission denied"),
// judged by its write bits for root too. A writable file in a folder that
// takes no new file is written in place: the text is made whole in memory
// first, room for it is reserved, the new bytes are synced before a
// shorter text's old tail is cut off, and the old bytes are put back
// should a write or the sync fail, so the file holds its old text or its
// new one, whole.
//
// On any failure the new file is removed, false comes back, why holds the
// system's own words for the user ("Permission denied", "Is a directory")
// and step what the save was doing ("creating a new file in /home/me").
// path is a name the user chose: the file of that name as written is
// saved wherever its folder is there, a "\" part of the name ("a\c.orx"
// is that file, never "a/c.orx"); only where that folder is missing is the
// name read in the layer's form, backslashes and drive letters mapped
// (platform::given_save_path).
bool save_scene_file(INode* document, const char* path, std::string* why, std::string* step = nullptr);

// Faults a test can make the next saves meet.
enum class SaveFault {
  kNone,
  kStream,    // the stream fails after the document was written
  kRename,    // the final rename fails
  kDiskFull,  // a save in place finds the disk full: no file gets a new block
  kSync,      // a save in place fails to sync, and the disk has filled meanwhile
};
void set_save_fault(SaveFault fault);

// ---------------------------------------------------------------------------
// CFileCommandHandler
// ---------------------------------------------------------------------------
// One global object (file_command_handler()), never counted or destroyed.
// It answers IMessageReceiver with its message table, IUnknown and the list
// port type with its list listener and ITextReceiver with its text
// receiver.
class CFileCommandHandler final : public IMessageReceiver, public IListListener, public ITextReceiver {
 public:
  CFileCommandHandler() = default;

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }

  // The menu's commands (file_command). The result is the file dialogs'
  // extended error of the last dialog shown (0 when none failed). Save
  // writes the document the user is looking at (CAppView::shown_document);
  // without a document it shows no dialog: kNothingToSave goes on the
  // "Errors" page (once, however often Save is chosen) and the page comes
  // forward, with a line in the log.
  HRESULT on_message(INode* sender, uint32_t command) override;

  // Loads the text as a path and shows the document (Enter in the file-name
  // box).
  void open_file(INode* sender, const char* text);
  void text_changed(INode*, const char*) override {}
  void text_entered(INode* sender, const char* text) override { open_file(sender, text); }

  // A list element that became selected puts its text in the file-name
  // box; nothing else is acted on.
  void on_list_changed(IList*) override {}
  void on_items_removed(IList*, uint32_t, uint32_t) override {}
  void on_items_inserted(IList*, uint32_t, uint32_t) override {}
  void on_selection_changed(IList* list, uint32_t index) override;
  void on_choice_made(IList*) override {}

  void set_app_view(CAppView* app) { m_app = app; }
  CAppView* app_view() const { return m_app; }

 private:
  void open_command();
  void save_command();

  CAppView* m_app = nullptr;
};

CFileCommandHandler& file_command_handler();

// A failed save on the "Errors" page, which comes forward: "Failed to save
// scene " and the name as one line, then the reason on a line of its own.
// The log's line has the step too.
void report_save_failure(const char* path, const std::string& reason, const std::string& step);
