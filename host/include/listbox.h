// KT_ListBox: a list of rows in columns, each column a vector of items that
// the owner keeps (the list box only points at them).  Headless: the list
// keeps its columns' titles and widths, which rows are selected, its scroll
// position and a count of redraws; a test clicks rows and drags column
// edges with the user_* operations.
//
// The pop-up form (popup 1): the widget is a small button beside which the
// list opens, w wide and h high (get_popup_w, get_popup_h); choosing a row
// selects it, closes the list and runs handle_event, where the owner reads
// the chosen item with get_selection(0, 0).  Tests choose with user_select.
#pragma once

#include "nrv_api.h"
#include "toolkit.h"
#include <string>
#include <vector>

class NRV_API KT_ListBoxItem {
 public:
  explicit KT_ListBoxItem(const char* text = "", int color = -1);
  const char* get_text() const { return text.c_str(); }
  void set_text(const char* t) { text = t ? t : ""; }
  int get_color() const { return color; }
  void set_color(int c) { color = c; }
  int get_selected() const { return selected; }
  void set_selected(int value) { selected = value; }

 private:
  std::string text;
  int color;
  int selected = 0;
};

enum { LISTBOX_TEXT = 0, LISTBOX_ICONS = 1 };
enum { LISTBOX_SINGLE = 0, LISTBOX_MULTIPLE = 1 };

class NRV_API KT_ListBox : public KT_WindowBase {
 public:
  // data: `columns` vectors of items, one item a row (the first column's
  // length is the row count); titles and widths: one per column, copied.
  KT_ListBox(int x, int y, int w, int h, int display_format,
             std::vector<KT_ListBoxItem*>* data, const char** column_titles,
             const int* column_widths, int columns, int yposition = 0, int popup = 0,
             int selection_mode = LISTBOX_SINGLE);

  // Shows new data (titles and widths copied again when given) at the
  // scroll position; with highlighted_number >= 0 that row is the
  // highlighted one.  Counts a redraw.
  int update(std::vector<KT_ListBoxItem*>* data, const char** column_titles,
             const int* column_widths, int columns, int xposition = 0, int yposition = 0,
             int highlighted_number = -1, int recalc_positions = 0, int flush = 1);

  // A click on a row changed the selection.  Default: nothing.
  virtual int selection_changed() { return 0; }
  // The user dragged a column edge; get_column_width has the new width.
  virtual int column_resize_event() { return 0; }

  int total_rows() const;
  // The row of the selection_number-th selected item of column, -1 none.
  int get_selection_number(int column, int selection_number) const;
  KT_ListBoxItem* get_selection(int column, int selection_number) const;
  // Selects row (and only it in single selection; -1 selects none).
  void set_selected_row(int row);
  int get_highlighted_item() const { return highlighted; }
  // Scrolls so that the first selected row is in the middle of the view.
  int center_selection();
  int get_xposition() const { return xposition; }
  int get_yposition() const { return yposition; }
  int get_columns() const { return (int)titles.size(); }
  int get_column_width(int column) const;
  const char* get_column_title(int column) const;
  std::vector<KT_ListBoxItem*>* get_data() const { return data; }
  int get_display_format() const { return display_format; }
  // Height of one row, in pixels.
  static int get_row_height();
  // The pointer of the last click, relative to the list.
  int get_cursor_x() const { return cursor_x; }
  int get_cursor_y() const { return cursor_y; }
  int get_redraws() const { return redraws; }

  // The user clicks row at x within the list with the modifier keys held:
  // the row becomes the selection (a row past the end selects none) and
  // selection_changed runs; its result is returned.
  int user_click(int row, int x = 0, int modifiers = 0);
  // The user drags the edge of column to a new width (at least 1);
  // column_resize_event runs.
  int user_resize_column(int column, int width);

  // -- the pop-up form --------------------------------------------------------
  int is_popup() const { return popup; }
  // The size of the list when it opens (the w and h it was made with).
  int get_popup_w() const { return popup_w; }
  int get_popup_h() const { return popup_h; }
  // Times the list was opened.
  int get_popup_opens() const { return popup_opens; }
  // The user opens the list and chooses a row (the first row of column 0
  // whose text is `text`): it becomes the selection, the list closes and
  // handle_event runs; its result is returned.  A row that does not exist
  // (a text not found) chooses nothing: the list closes, nothing runs, 0.
  // Works in either form; the list form runs handle_event the same way.
  int user_select(int row);
  int user_select(const char* text);
  const char* kind() const override { return popup ? "PopupListBox" : "ListBox"; }

 private:
  int display_format;
  std::vector<KT_ListBoxItem*>* data;
  std::vector<std::string> titles;
  std::vector<int> widths;
  int xposition = 0, yposition = 0;
  int popup, selection_mode;
  int highlighted = -1;
  int cursor_x = 0, cursor_y = 0;
  int redraws = 0;
  int popup_w = 0, popup_h = 0;
  int popup_opens = 0;
};
