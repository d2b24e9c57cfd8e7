// The application's own GUI pieces: the error display (the "Errors" page),
// the menu tables of the menu bar, the one file-dialog record Open and Save
// share, and the globals build_gui fills (CAppView::build_gui is defined in
// app_gui.cpp).
//
//   app_view().build_gui();                  // menu bar, tabs, file box, label
//   if (g_error_display) g_error_display->add_text("Failed to load scene\n");
//   menu->set_list(app_menus::top());
//
// Index
//   - CErrorDisplay
//   - g_error_display, g_file_name_box, show_notices
//   - app_menus: the static menu lists
//   - FileDialogRecord
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/lists/lists.h"
#include "gui/view/view.h"
#include "platform/win32/win32_dialogs.h"

class CEditTextBox;
class IFont;

// ---------------------------------------------------------------------------
// CErrorDisplay
// ---------------------------------------------------------------------------
// A leaf view of text lines, oldest first: the skin's frame grid, then the
// lines in black from (left + 5, top + 5), one row every line height + 5.
// A line wider than the page is drawn in as many rows as it needs (see
// layout_rows); the lines themselves stay as they were added. It has no
// registry row; only the GUI builder makes one.
class CErrorDisplay : public CView {
 public:
  static constexpr uint32_t kClassKey = 8974327;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CErrorDisplay";
  static constexpr uint32_t kTextColour = 0xFF000000;
  static constexpr int32_t kInset = 5;
  static constexpr int32_t kLineGap = 5;

  CErrorDisplay() = default;
  explicit CErrorDisplay(const IntRect& bounds) : CView(bounds) {}

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  void write_binary(FILE*) override {}
  void read_binary(FILE*) override {}

  // Appends a copy of the text as a new line and asks for a redraw;
  // nothing for null.
  void add_text(const char* text);
  // Forgets every line and asks for a redraw.
  void clear();
  const std::vector<std::string>& lines() const { return m_lines; }
  // The tab box that holds the display shows it (its container's reorder
  // to the front); nothing without a container.
  void bring_forward();

  void draw(CRenderContext* context) override;

  // The rows the page draws for the lines inside bounds with the font.
  // Each line is broken at the text area's width (the bounds less the
  // inset on both sides), at spaces where it can, else between two
  // characters, never inside one; a '\n' in a line starts a row, one at its
  // end adds none. When the rows run past the bottom, the last row that
  // fits says how much was left out, all of which is in the log:
  // "… and 12 more lines in the log", or "… the rest of this line and 3
  // more lines are in the log" when a line was cut short. Laid out at each
  // draw, so a page that changed size wraps at its new width.
  static std::vector<std::string> layout_rows(IFont* font, const std::vector<std::string>& lines,
                                              const IntRect& bounds);

 private:
  std::vector<std::string> m_lines;
};

// ---------------------------------------------------------------------------
// Globals of the built GUI (null before build_gui and after the teardown)
// ---------------------------------------------------------------------------
extern CErrorDisplay* g_error_display;
extern CEditTextBox* g_file_name_box;

// Moves the notices reported since the last call (node/util/user_report.h:
// a mesh past the memory budget, say) onto the "Errors" page, one line
// each. The frame driver calls it between frames, never inside a draw.
// Without an error display the notices are only in the log.
void show_notices();

// ---------------------------------------------------------------------------
// app_menus: the menu bar's tables, built on first use and never destroyed:
// the bar (File, Window, Solver, Options; a fifth record "Help" lies past
// its count), File with its separator and the Import sub-menu, Window,
// Options. Import has a glyph collection of its own, whose device objects
// join the GUI's global device resources.
// ---------------------------------------------------------------------------
namespace app_menus {
IList* top();
IList* file();
IList* window();
IList* options();
IList* import_list();
// The records behind the lists, for tests (Help is top_elements()[4]).
const CListElem* top_elements();
}  // namespace app_menus

// ---------------------------------------------------------------------------
// FileDialogRecord: the one record Open and Save share, so the dialog opens
// with the name chosen last. Filters: the binary form, the XML forms
// (selected), all files; title "Open File" for both; the home directory as
// initial directory.
// ---------------------------------------------------------------------------
class FileDialogRecord {
 public:
  // Every path the system opens (PATH_MAX, 4096 bytes with its
  // terminator), so no name the dialog can give is too long for it; a name
  // past that, which no file call would take, is reported by the handler.
  static constexpr DWORD kNameSize = 4096;
  static constexpr DWORD kXmlFilterIndex = 2;
  static constexpr DWORD kOpenFlags = OFN_FILEMUSTEXIST;
  // A Save may name a new file; the layer asks before replacing one.
  static constexpr DWORD kSaveFlags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
  static constexpr const char* kOpenExtension = ".3d";
  static constexpr const char* kSaveExtension = "orx";

  FileDialogRecord();
  FileDialogRecord(const FileDialogRecord&) = delete;
  FileDialogRecord& operator=(const FileDialogRecord&) = delete;

  // The record set up for the dialog (flags and default extension of the
  // kind); the initial directory is the given one (kept until the next
  // call).
  OPENFILENAMEA& for_open(const std::string& initial_directory);
  OPENFILENAMEA& for_save(const std::string& initial_directory);
  const OPENFILENAMEA& record() const { return m_record; }
  // The chosen name (the buffer kept between uses).
  const char* name() const { return m_name; }
  // Replaces the kept name; a name the buffer cannot hold leaves the kept
  // one as it was (false).
  bool set_name(const std::string& name);
  // Puts back the name the dialog was shown with: a dialog that could not
  // hand its name back wrote the size it needed over it.
  void restore_name();

 private:
  OPENFILENAMEA m_record{};
  char m_name[kNameSize] = {};
  std::string m_shown_name;
  std::string m_initial_directory;
};

FileDialogRecord& file_dialog_record();
