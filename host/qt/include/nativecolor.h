// The host's colour services for native panels: the colour dialog and the
// pick of a colour from the picture in the compositor.
//
// Both are the stand-in's own: the dialog is a small Qt dialog, and the pick
// is a headless service whose picture colour the host (or a test) supplies
// with native_color_pick_at.
#pragma once

#include "nrv_api.h"

#include <QDialog>
#include <QIcon>
#include <functional>

class QColorDialog;
class QLabel;

// A colour dialog.  Components are 0..1.  The dialog reports every colour
// change through on_color and its closing through on_finished (true when it
// was accepted).  start, rebase and set_default_color report nothing.
class NRV_API NativeColorPicker : public QDialog {
 public:
  NativeColorPicker(const QString& title, bool alpha, QWidget* parent);
  ~NativeColorPicker() override;

  // Shows the colour as the one being edited.
  void start(double r, double g, double b, double a);
  // The colour the dialog's "Default" button gives.
  void set_default_color(double r, double g, double b, double a);
  // Moves the dialog to a colour that changed elsewhere.
  void rebase(double r, double g, double b, double a);
  void get_color(double& r, double& g, double& b, double& a) const;
  // As the user choosing a colour in the dialog: the colour is shown and
  // on_color is called.
  void user_set_color(double r, double g, double b, double a);

  std::function<void(double r, double g, double b, double a)> on_color;
  std::function<void(bool accepted)> on_finished;

  void done(int result) override;

 private:
  void show_quietly(double r, double g, double b, double a);
  QColorDialog* chooser;
  bool alpha;
  double color[4] = {0, 0, 0, 1};
  double default_color[4] = {0, 0, 0, 1};
  bool quiet = false;
};

// Starts a pick in the compositor.  The host calls on_color with the colour
// the user clicked and on_end when the pick is over (after a click, or on
// Escape).  A pick that is running is ended first (its on_end is called).
// Returns true when the pick started.
NRV_API bool native_color_start_pick(QWidget* anchor,
                                     std::function<void(double, double, double)> on_color,
                                     std::function<void()> on_end);
// Stops a running pick: its callbacks are dropped without being called (the
// caller knows it stopped the pick).
NRV_API void native_color_cancel_pick();
// A pipette icon of size x size logical pixels drawn in color.
NRV_API QIcon native_color_dropper_icon(int size, const QColor& color);

// -- the compositor's side of the pick ------------------------------------------
// Whether a pick is running.
NRV_API bool native_color_pick_running();
// The user clicks the picture where its colour is (r, g, b): on_color, then
// on_end.  False when no pick is running.
NRV_API bool native_color_pick_at(double r, double g, double b);
// The user presses Escape: on_end only.  False when no pick is running.
NRV_API bool native_color_pick_escape();
// While set, native_color_start_pick refuses (the compositor is not there).
NRV_API void native_color_set_pick_refused(bool refused);
