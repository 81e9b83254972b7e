/*
 * Keeps the state of a list with columns: which rows are selected, how far it is scrolled and how
 * wide each column is. The items stay in the caller's array of vectors, one vector per column,
 * which data points to, so that array has to outlive its use here. Column 0 decides how many rows
 * there are. The user_ methods act out input: they change this state first and then call the
 * handler, which can therefore read the new selection or width.
 */
#include "listbox.h"

#include <algorithm>
#include <cstring>

KT_ListBoxItem::KT_ListBoxItem(const char* text, int color) : text(text ? text : ""), color(color) {}

KT_ListBox::KT_ListBox(int x, int y, int w, int h, int display_format,
                       std::vector<KT_ListBoxItem*>* data, const char** column_titles,
                       const int* column_widths, int columns, int yposition, int popup,
                       int selection_mode)
    : KT_WindowBase(x, y, w, h), display_format(display_format), data(data),
      yposition(std::max(yposition, 0)), popup(popup), selection_mode(selection_mode) {
  // The size asked for is kept as that of the opened list, because a popup's own w and h shrink to
  // the button below. A text height of 16 makes a button of 24 by 24.
  popup_w = w, popup_h = h;
  if (popup) {
    // The button that opens the list: one text row high, square.
    const int side = get_text_height(MEDIUMFONT) + 8;
    this->w = this->h = side;
  }
  columns = std::max(columns, 0);
  for (int i = 0; i < columns; i++) {
    titles.push_back(column_titles && column_titles[i] ? column_titles[i] : "");
    widths.push_back(column_widths ? std::max(column_widths[i], 1) : 100);
  }
}

int KT_ListBox::update(std::vector<KT_ListBoxItem*>* new_data, const char** column_titles,
                       const int* column_widths, int columns, int new_xposition,
                       int new_yposition, int highlighted_number, int, int flush) {
  data = new_data;
  columns = std::max(columns, 0);
  // Without new titles, widths or a new column count, the columns stay as they are, including
  // widths set by user_resize_column. In a rebuild, whatever is not given keeps its old value, and
  // added columns get an empty title and a width of 100.
  if (column_titles || column_widths || columns != get_columns()) {
    std::vector<std::string> t;
    std::vector<int> wd;
    for (int i = 0; i < columns; i++) {
      t.push_back(column_titles && column_titles[i] ? column_titles[i]
                  : i < (int)titles.size()          ? titles[i]
                                                    : "");
      wd.push_back(column_widths ? std::max(column_widths[i], 1)
                   : i < (int)widths.size() ? widths[i]
                                            : 100);
    }
    titles = t, widths = wd;
  }
  xposition = std::max(new_xposition, 0);
  yposition = std::max(new_yposition, 0);
  // A negative number leaves the highlight where it was.
  if (highlighted_number >= 0) highlighted = highlighted_number;
  redraws++;
  if (flush) this->flush();
  return 0;
}

int KT_ListBox::total_rows() const {
  return data && !titles.empty() ? (int)data[0].size() : 0;
}

// Finds the row of the selection_number-th selected item, counted from 0, or -1. With rows 2 and 5
// selected, number 1 passes over row 2 and returns 5.
int KT_ListBox::get_selection_number(int column, int selection_number) const {
  if (!data || column < 0 || column >= get_columns() || selection_number < 0) return -1;
  int seen = 0;
  const std::vector<KT_ListBoxItem*>& items = data[column];
  for (int i = 0; i < (int)items.size(); i++)
    if (items[i] && items[i]->get_selected() && seen++ == selection_number) return i;
  return -1;
}

KT_ListBoxItem* KT_ListBox::get_selection(int column, int selection_number) const {
  int row = get_selection_number(column, selection_number);
  return row < 0 ? nullptr : data[column][row];
}

// In LISTBOX_SINGLE mode the other rows are deselected; in other modes they stay selected, so
// selections add up. Row -1 matches no item, which clears a single selection but leaves the
// highlight.
void KT_ListBox::set_selected_row(int row) {
  if (!data) return;
  for (int c = 0; c < get_columns(); c++)
    for (int i = 0; i < (int)data[c].size(); i++)
      if (data[c][i]) {
        if (i == row) data[c][i]->set_selected(1);
        else if (selection_mode == LISTBOX_SINGLE) data[c][i]->set_selected(0);
      }
  if (row >= 0 && row < total_rows()) highlighted = row;
}

int KT_ListBox::get_row_height() { return get_text_height(MEDIUMFONT) + 2; }

int KT_ListBox::center_selection() {
  const int row = get_selection_number(0, 0);
  if (row < 0) return 0;
  const int rh = get_row_height();
  const int view = std::max(h - rh, rh);  // the title row takes one row
  const int most = std::max(total_rows() * rh - view, 0);
  // Puts the row mid-view, held within the scroll range. With rh 20, h 220 and 50 rows, view is
  // 200 and most is 800; row 30 gives 600 - 90 = 510, while row 2 gives -50 and is held at 0.
  yposition = std::clamp(row * rh - (view - rh) / 2, 0, most);
  return 0;
}

int KT_ListBox::get_column_width(int column) const {
  return column >= 0 && column < (int)widths.size() ? widths[column] : 0;
}

const char* KT_ListBox::get_column_title(int column) const {
  return column >= 0 && column < (int)titles.size() ? titles[column].c_str() : "";
}

int KT_ListBox::user_click(int row, int x, int modifiers) {
  set_modifiers(modifiers);
  cursor_x = x;
  // The title row comes first, hence row + 1. Row 3 with a row height of 20 and a yposition of 10
  // lies at 70.
  cursor_y = (row + 1) * get_row_height() - yposition;
  // A click outside the rows becomes -1, and selection_changed still runs for it.
  set_selected_row(row >= 0 && row < total_rows() ? row : -1);
  int result = selection_changed();
  set_modifiers(0);
  return result;
}

int KT_ListBox::user_resize_column(int column, int width) {
  if (column < 0 || column >= (int)widths.size()) return 0;
  widths[column] = std::max(width, 1);
  return column_resize_event();
}

int KT_ListBox::user_select(int row) {
  EventLock event(this);
  popup_opens++;
  // The popup counts as opened even when no valid row is chosen, but handle_event does not run
  // then.
  if (row < 0 || row >= total_rows()) return 0;
  set_selected_row(row);
  return handle_event();
}

int KT_ListBox::user_select(const char* text) {
  int row = -1;
  if (text && data && !titles.empty())
    for (int i = 0; i < (int)data[0].size() && row < 0; i++)
      if (data[0][i] && !strcmp(data[0][i]->get_text(), text)) row = i;
  // The call with a row number takes the lock and counts the opening itself, so both are done here
  // just for a text that was not found.
  if (row < 0) {
    EventLock event(this);
    popup_opens++;
    return 0;
  }
  return user_select(row);
}
