// The host's plug-in dialog for a client that offers a native panel, and the
// off-screen picture of a panel for the command-line host.
#pragma once

#include "nrv_api.h"

#include <QPointer>
#include <QWidget>

class PluginClient;

// Takes a panel away from its holder and destroys it.  The panel first sees
// its parent about to change (so that it stops writing the configuration),
// also when it was never shown, which is when Qt itself would not tell it.
NRV_API void nrv_destroy_panel(QWidget* panel);

// Asks the client for its panel (create_native_panel), embeds it and brings
// it up to date (refresh_native_panel).  While it shows the panel, the
// client's gui_open() answers 1.  The dialog owns the panel: closing
// first takes the panel away from the dialog (the panel sees its parent about
// to change and stops writing the configuration), then destroys it.
class NRV_API NativePanelDialog : public QWidget {
 public:
  explicit NativePanelDialog(PluginClient* client, QWidget* parent = nullptr);
  ~NativePanelDialog() override;
  // The embedded panel; null when the client made none or it was closed.
  QWidget* panel() const { return embedded.data(); }
  void close_panel();
  PluginClient* client;

 private:
  QPointer<QWidget> embedded;
  // The client whose panels_shown this dialog raised (PluginClient::gui_open).
  PluginClient* shown_by = nullptr;
};

// Loads a plug-in file (a name in the plug-in directory or a path), places it
// in a project of its own, opens its native panel off screen and saves a
// picture of it as a PNG file.  0 on success; otherwise 1 with a message in
// error (cut to error_size).  Looked up with dlsym by the command-line host,
// which loads this library only for this.
extern "C" NRV_API int nrv_panel_snapshot(const char* plugin, const char* png_path, char* error,
                                          int error_size);
class VFrame;
// The same, with a picture on the effect's track: once the panel is open, the
// effect renders the picture at the playhead (a render-side instance of its
// own, as in the editor, so that the panel receives what the render side
// hands over), then the panel is saved.  input may be null.
extern "C" NRV_API int nrv_panel_snapshot_frame(const char* plugin, const char* png_path,
                                                const VFrame* input, char* error,
                                                int error_size);
