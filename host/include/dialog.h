// Modal dialogs: the display's pointer position, the OK and Cancel buttons,
// and how a headless host plays the user of a dialog.
#pragma once

#include "toolkit.h"
#include <functional>

// The display: where the pointer is, in screen coordinates.
class NRV_API KT_DisplayInfo {
 public:
  KT_DisplayInfo(const char* display_name = "", int show_error = 1);
  int get_abs_cursor_x();
  int get_abs_cursor_y();
  // The pointer position the headless display reports (default 640, 400).
  static void set_abs_cursor(int x, int y);
};

// Ends the dialog with 0.
class NRV_API KT_OKButton : public KT_Button {
 public:
  explicit KT_OKButton(KT_WindowBase* window);
  int handle_event() override;
  // Height of the button, for windows that leave room for it.
  static int calculate_h();
  const char* kind() const override { return "OKButton"; }
};

// Ends the dialog with 1.
class NRV_API KT_CancelButton : public KT_Button {
 public:
  explicit KT_CancelButton(KT_WindowBase* window);
  int handle_event() override;
  const char* kind() const override { return "CancelButton"; }
};

// What run_window does headless: the hook acts on the dialog as the user
// would (types, clicks OK or Cancel, closes it).  Without a hook, or when the
// hook ends without a result, the dialog is accepted as it stands (0).
NRV_API void kt_set_dialog_hook(std::function<void(KT_Window* dialog)> hook);
