#include "app/app_gui.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/app_view.h"
#include "app/file_commands.h"
#include "gui/glyphs/glyph_collection.h"
#include "gui/menu/menu.h"
#include "gui/skin.h"
#include "gui/styles/style.h"
#include "gui/tab_box/tab_box.h"
#include "gui/widgets/text_box.h"
#include "node/util/user_report.h"
#include "platform/utf8.h"
#include "render/font.h"
#include "render/process_resources.h"
#include "render/render_context.h"

// Index
//   1. CErrorDisplay
//   2. Globals of the built GUI
//   3. The static menu lists
//   4. The file-dialog record
//   5. Building the GUI (CAppView::build_gui)

// ---------------------------------------------------------------------------
// 1. CErrorDisplay
// ---------------------------------------------------------------------------

void CErrorDisplay::add_text(const char* text) {
  if (!text) return;
  m_lines.emplace_back(text);
  invalidate();
}

void CErrorDisplay::clear() {
  m_lines.clear();
  invalidate();
}

void CErrorDisplay::bring_forward() {
  if (IViewContainer* container = get_parent_container()) container->reorder_child(this, 1, 0);
}

namespace {

// One row of the page and the line it came from.
struct PageRow {
  std::string text;
  size_t line;
  bool ends_line;  // the line's last row
};

// The rows of one segment of a line (a line holds no '\n' of its own
// here), appended while rows holds fewer than limit; true when the
// segment ended before that.
bool wrap_segment(IFont* font, std::string_view segment, size_t index, int64_t room, size_t limit,
                  std::vector<PageRow>* rows) {
  size_t start = 0;
  for (bool first_row = true;; first_row = false) {
    // A row after a break begins at its first word.
    if (!first_row) {
      while (start < segment.size() && segment[start] == ' ') ++start;
      if (start >= segment.size()) return true;
    }
    if (rows->size() >= limit) return false;
    int64_t x = 0;
    size_t end = segment.size();
    size_t blank = std::string_view::npos;  // the last blank after a word of this row
    bool word = false;
    for (size_t i = start; i < segment.size(); i = platform::utf8_next(segment, i)) {
      const int64_t advance = font_text_width(font, segment.data() + i, 1);
      // The row's first character stays on it however wide it is.
      if (x + advance > room && i > start) {
        end = segment[i] == ' ' ? i : blank != std::string_view::npos ? blank : i;
        break;
      }
      if (segment[i] != ' ') word = true;
      else if (word) blank = i;
      x += advance;
    }
    std::string_view row = segment.substr(start, end - start);
    while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
    rows->push_back(PageRow{std::string(row), index, false});
    start = end;
    if (start >= segment.size()) return true;
  }
}

// Appends the rows of one line (see CErrorDisplay::layout_rows) while rows
// holds fewer than limit.
void wrap_line(IFont* font, const std::string& line, size_t index, int32_t width, size_t limit,
               std::vector<PageRow>* rows) {
  // The last character's cell reaches past its advance by the side bearing
  // on both sides: what fits is measured with it.
  const int64_t room = std::max<int64_t>(1, static_cast<int64_t>(width) - 2 * font->get_spacing());
  std::string_view text = line;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  for (size_t start = 0;;) {
    const size_t newline = text.find('\n', start);
    const size_t end = newline == std::string_view::npos ? text.size() : newline;
    if (!wrap_segment(font, text.substr(start, end - start), index, room, limit, rows)) return;
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  rows->back().ends_line = true;
}

// Whether a line shows anything: an empty one (the page's spacer, or a
// reason the readers left empty) is no line of the log.
bool has_text(const std::string& line) { return !line.empty() && line != "\n"; }

std::string lines_in_words(size_t count) {
  return std::to_string(count) + (count == 1 ? " more line" : " more lines");
}

}  // namespace

std::vector<std::string> CErrorDisplay::layout_rows(IFont* font, const std::vector<std::string>& lines,
                                                    const IntRect& bounds) {
  std::vector<std::string> texts;
  if (!font) return texts;
  const int32_t width = bounds.right - bounds.left - 2 * kInset;
  const int32_t height = font_line_height(font);
  const int32_t step = height + kLineGap;
  const int32_t room = bounds.bottom - bounds.top - 2 * kInset;
  // A page lower than one row still shows its first, cut at the edge.
  const size_t fitting = room >= height ? static_cast<size_t>((room - height) / step) + 1 : 1;

  // One row more than fits says whether anything is left out.
  std::vector<PageRow> rows;
  for (size_t i = 0; i < lines.size() && rows.size() <= fitting; ++i)
    wrap_line(font, lines[i], i, width, fitting + 1, &rows);
  if (rows.size() <= fitting) {
    for (PageRow& row : rows) texts.push_back(std::move(row.text));
    return texts;
  }

  // Rows past the bottom of empty lines alone are no loss.
  const PageRow& last_fitting = rows[fitting - 1];
  if (last_fitting.ends_line &&
      std::none_of(lines.begin() + static_cast<std::ptrdiff_t>(last_fitting.line) + 1, lines.end(), has_text)) {
    rows.resize(fitting);
    for (PageRow& row : rows) texts.push_back(std::move(row.text));
    return texts;
  }

  // The last row that fits says what the page leaves out.
  rows.resize(fitting - 1);
  const bool cut = !rows.empty() && !rows.back().ends_line;
  const size_t shown = rows.empty() ? 0 : rows.back().line + 1;
  const size_t more =
      static_cast<size_t>(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(shown), lines.end(), has_text));
  for (PageRow& row : rows) texts.push_back(std::move(row.text));
  if (!cut)
    texts.push_back("\u2026 and " + lines_in_words(more) + " in the log");
  else if (more == 0)
    texts.push_back("\u2026 the rest of this line is in the log");
  else
    texts.push_back("\u2026 the rest of this line and " + lines_in_words(more) + " are in the log");
  return texts;
}

void CErrorDisplay::draw(CRenderContext* context) {
  if (!context) return;
  const IntRect bounds = m_bounds;
  if (CRenderBlitGrid3x3* frame = gui_skin().frame)
    frame->draw_rect(context, FloatRect{static_cast<float>(bounds.left), static_cast<float>(bounds.top),
                                        static_cast<float>(bounds.right), static_cast<float>(bounds.bottom)});
  IFont* font = get_default_font();
  if (!font || m_lines.empty()) return;
  // A page lower than its first row shows what fits of it.
  context->push_scissor();
  context->intersect_scissor(bounds);
  const int32_t step = font_line_height(font) + kLineGap;
  int32_t y = bounds.top + kInset;
  for (const std::string& row : layout_rows(font, m_lines, bounds)) {
    font->draw_text(context, Point2i{bounds.left + kInset, y}, kTextColour, row.c_str(), -1, 0);
    y += step;
  }
  context->pop_scissor();
}

// ---------------------------------------------------------------------------
// 2. Globals of the built GUI
// ---------------------------------------------------------------------------

CErrorDisplay* g_error_display = nullptr;
CEditTextBox* g_file_name_box = nullptr;

void show_notices() {
  for (const std::string& line : take_notices())
    if (g_error_display) g_error_display->add_text((line + "\n").c_str());
}

// ---------------------------------------------------------------------------
// 3. The static menu lists
// ---------------------------------------------------------------------------

namespace app_menus {
namespace {

// The Import sub-menu's glyphs: one shape collection, never destroyed; its
// polygon's device objects are released with the other process-wide
// objects' (the shell's teardown).
IGlyphCollection* import_glyphs() {
  auto* collection = new CGlyphShapeCollection();
  collection->AddRef();
  add_process_device_resource(collection->device_resource());
  return collection;
}

struct Lists {
  CListElem import_items[3] = {{"blah", 0, 0, 0, 0, nullptr},
                               {"blah", 0, 0, 1, 0, nullptr},
                               {"blah blah blah", 0, 0, 2, 0, nullptr}};
  TStaticListArray<CListElem> import_list{import_items, 3, import_glyphs()};
  CListElem file_items[7] = {{"New", 0, 0, 0, 0, nullptr},
                             {"Open ...", 0, 5002, 0, 0, nullptr},
                             {"Save", 0, 5003, 0, 0, nullptr},
                             {"Save as ...", 0, 5004, 1, 0, nullptr},
                             {"Import", 0, 5005, 4, 0, &import_list},
                             {"", CMenu::kSeparator, 0, 0, 0, nullptr},
                             {"Exit", 0, 5006, 5, 0, nullptr}};
  TStaticListArray<CListElem> file{file_items, 7, nullptr};
  CListElem window_items[3] = {
      {"Close all", 0, 0, 0, 0, nullptr}, {"Cascade", 0, 0, 0, 0, nullptr}, {"Tile", 0, 0, 0, 0, nullptr}};
  TStaticListArray<CListElem> window{window_items, 3, nullptr};
  CListElem options_items[1] = {{"Toggle Overlays", 0, 5007, 0, 0, nullptr}};
  TStaticListArray<CListElem> options{options_items, 1, nullptr};
  // "Help" lies past the bar's count and is never shown.
  CListElem top_items[5] = {{"File", 0, 0, 0, 0, &file},
                            {"Window", 0, 0, 0, 0, &window},
                            {"Solver", CMenu::kDisabled, 0, 0, 0, nullptr},
                            {"Options", 0, 0, 0, 0, &options},
                            {"Help", 0, 0, 0, 0, nullptr}};
  TStaticListArray<CListElem> top{top_items, 4, nullptr};
};

Lists& lists() {
  static Lists* const all = new Lists();
  return *all;
}

IList* list_of(INode& node) { return static_cast<IList*>(node.get_output(0)); }

}  // namespace

IList* top() { return list_of(lists().top); }
IList* file() { return list_of(lists().file); }
IList* window() { return list_of(lists().window); }
IList* options() { return list_of(lists().options); }
IList* import_list() { return list_of(lists().import_list); }
const CListElem* top_elements() { return lists().top_items; }

}  // namespace app_menus

// ---------------------------------------------------------------------------
// 4. The file-dialog record
// ---------------------------------------------------------------------------

namespace {
// Pairs of name and patterns, ended by an empty name.
constexpr char kFilters[] =
    "MordelWorks Binary(*.3d)\0*.3d\0"
    "ORX xml(*.orx,*.xml)\0*.orx;*.xml\0"
    "All Files (*.*)\0*.*\0";
}  // namespace

FileDialogRecord::FileDialogRecord() {
  m_record.lStructSize = sizeof(OPENFILENAMEA);
  m_record.hwndOwner = nullptr;
  m_record.hInstance = nullptr;
  m_record.lpstrFilter = kFilters;
  m_record.nFilterIndex = kXmlFilterIndex;
  m_record.lpstrFile = m_name;
  m_record.nMaxFile = kNameSize;
  m_record.lpstrTitle = "Open File";
  m_record.Flags = kOpenFlags;
  m_record.lpstrDefExt = kOpenExtension;
}

OPENFILENAMEA& FileDialogRecord::for_open(const std::string& initial_directory) {
  m_shown_name = m_name;
  m_initial_directory = initial_directory;
  m_record.lpstrInitialDir = m_initial_directory.empty() ? nullptr : m_initial_directory.c_str();
  m_record.Flags = kOpenFlags;
  m_record.lpstrDefExt = kOpenExtension;
  return m_record;
}

OPENFILENAMEA& FileDialogRecord::for_save(const std::string& initial_directory) {
  for_open(initial_directory);
  m_record.Flags = kSaveFlags;
  m_record.lpstrDefExt = kSaveExtension;
  return m_record;
}

bool FileDialogRecord::set_name(const std::string& name) {
  // A name cut short would be another name, perhaps cut inside a character.
  if (name.size() >= kNameSize) return false;
  std::memcpy(m_name, name.c_str(), name.size() + 1);
  return true;
}

void FileDialogRecord::restore_name() { set_name(m_shown_name); }

FileDialogRecord& file_dialog_record() {
  static FileDialogRecord* const record = new FileDialogRecord();
  return *record;
}

// ---------------------------------------------------------------------------
// 5. Building the GUI
// ---------------------------------------------------------------------------

namespace {
constexpr uint32_t kAnchorAll = 15;              // left, top, right, bottom
constexpr uint32_t kAnchorLeftTopRight = 7;
constexpr uint32_t kAnchorTopRight = 6;
constexpr int32_t kFileBoxRightGap = 150;        // the box ends this far from the right edge
constexpr int32_t kLabelWidth = 151;             // the frame-rate label's part of the top row
// Characters: every path the system opens (4095 bytes) fits whole, and so
// does a URL as long as the fetcher's longest request (8192 bytes).
constexpr int32_t kFileNameLimit = 8192;
}  // namespace

void CAppView::build_gui() {
  auto* root = dynamic_cast<CAppRootView*>(m_root);
  if (!root || m_menu) return;
  CFileCommandHandler& handler = file_command_handler();

  // 1. The menu bar at the top left; its laid-out size places the rest.
  m_menu = new CMenu(Point2i{0, 0}, app_menus::top(), g_menu_style, g_menu_vertical_style);
  m_menu->AddRef();
  m_menu->add_message_listener(&handler);
  root->add_child(m_menu);
  const IntRect bar = m_menu->get_bounds();
  const int32_t h = bar.bottom - bar.top;
  const int32_t w = bar.right - bar.left;

  // 2, 3. The tab box fills the rest of the window; "Errors" is its first
  // page.
  m_tab_box = new CTabBox(IntRect{0, h, 0, 0}, g_tab_page_style);
  m_tab_box->AddRef();
  root->add_child_anchored(m_tab_box, IntRect{0, h, 0, 0}, kAnchorAll);
  g_error_display = new CErrorDisplay();
  g_error_display->AddRef();
  m_tab_box->add_tab(g_error_display, "Errors");

  // 4. The file-name box from the menu's right end to 150 pixels before
  // the right edge.
  g_file_name_box = new CEditTextBox(IntRect{w, 0, kFileBoxRightGap, h}, "", kFileNameLimit);
  g_file_name_box->AddRef();
  g_file_name_box->add_text_listener(&handler);
  root->add_child_anchored(g_file_name_box, IntRect{w, 0, kFileBoxRightGap, h}, kAnchorLeftTopRight);

  // 5. The frame-rate label in the last 151 pixels of the top row.
  m_fps_label = new CSimpleLabel(IntRect{-kLabelWidth, 0, 0, h}, "", g_label_style);
  m_fps_label->AddRef();
  root->add_child_anchored(m_fps_label, IntRect{-kLabelWidth, 0, 0, h}, kAnchorTopRight);
}

void CAppView::release_gui() {
  // The globals are this view's only when build_gui made them.
  if (!m_menu) return;
  auto* root = dynamic_cast<CViewGroupBase*>(m_root);
  auto drop = [root](auto*& view) {
    if (!view) return;
    if (root) root->remove_child(static_cast<INode*>(view));
    view->Release();
    view = nullptr;
  };
  drop(m_fps_label);
  drop(g_file_name_box);
  drop(m_tab_box);
  if (g_error_display) {
    g_error_display->Release();
    g_error_display = nullptr;
  }
  drop(m_menu);
}
