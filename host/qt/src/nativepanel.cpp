#include "nativepanel.h"
#include "mwindow.h"
#include "pluginclient.h"
#include "pluginfile.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "vframe.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <string>

NativePanelDialog::NativePanelDialog(PluginClient* client, QWidget* parent)
    : QWidget(parent), client(client) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (!client) return;
  setWindowTitle(QString::fromUtf8(client->plugin_title()));
  if (!client->has_native_panel()) return;
  QWidget* panel = client->create_native_panel(this);
  if (!panel) return;
  embedded = panel;
  layout->addWidget(panel);
  shown_by = client;
  client->panels_shown++;
  // A client that goes first takes its panel along; the dialog must not
  // reach that client afterwards.
  QObject::connect(panel, &QObject::destroyed, this, [this] { shown_by = nullptr; });
  client->refresh_native_panel();
}

NativePanelDialog::~NativePanelDialog() { close_panel(); }

void NativePanelDialog::close_panel() {
  // From here on the client's panel no longer counts as open.
  if (shown_by) shown_by->panels_shown--;
  shown_by = nullptr;
  QWidget* panel = embedded.data();
  if (!panel) return;
  embedded = nullptr;
  nrv_destroy_panel(panel);
}

void nrv_destroy_panel(QWidget* panel) {
  // Qt tells a widget that its parent is about to change only once the
  // widget has been shown; a panel that never was hears it from here.
  if (!panel->testAttribute(Qt::WA_WState_Created)) {
    QEvent about_to_change(QEvent::ParentAboutToChange);
    QCoreApplication::sendEvent(panel, &about_to_change);
  }
  panel->setParent(nullptr);
  delete panel;
}

extern "C" int nrv_panel_snapshot(const char* plugin, const char* png_path, char* error,
                                  int error_size) {
  return nrv_panel_snapshot_frame(plugin, png_path, nullptr, error, error_size);
}

extern "C" int nrv_panel_snapshot_frame(const char* plugin, const char* png_path,
                                        const VFrame* input, char* error, int error_size) {
  auto fail = [&](const std::string& message) {
    if (error && error_size > 0) snprintf(error, error_size, "%s", message.c_str());
    return 1;
  };
  if (!plugin || !png_path) return fail("no plug-in or no picture file given");
  QtApplication::start();

  PluginFile file;
  std::string e;
  if (file.open(PluginFile::find(plugin), e)) return fail(e);
  PluginServer server;
  std::unique_ptr<PluginClient> client(file.new_client(&server));
  if (!client) return fail(std::string(plugin) + ": new_plugin gave no client");
  server.client = client.get();
  // With a picture the render side is an instance of its own and the panel's
  // client is the window side, as in the editor.
  std::unique_ptr<PluginClient> render;
  if (input) {
    render.reset(file.new_client(&server));
    if (!render) return fail(std::string(plugin) + ": new_plugin gave no client");
    server.client = render.get();
    server.gui_client = client.get();
    server.set_fallback_frame(input);
    server.project.output_w = input->get_w();
    server.project.output_h = input->get_h();
    server.project.color_model = input->get_color_model();
  }

  // A project of its own: one track of 30 frames a second with the effect
  // over its first ten seconds and the playhead at its start.
  MWindow mwindow;
  Track* track = mwindow.edl->tracks->add_track(server.project.frame_rate);
  mwindow.attach_plugin(&server, track, 0, track->to_units(10.0));

  int result = 0;
  {
    if (!client->has_native_panel()) {
      result = fail(std::string(plugin) + " has no native panel");
    } else {
      NativePanelDialog dialog(client.get());
      if (!dialog.panel()) {
        result = fail(std::string(plugin) + " made no panel");
      } else {
        dialog.adjustSize();
        dialog.show();
        QtApplication::process_events();
        if (input) {
          VFrame output(input->get_w(), input->get_h(), input->get_color_model());
          if (server.process_video(&output, 0)) result = fail(std::string(plugin) + ": the frame did not render");
          QtApplication::process_events();
        }
        QPixmap picture = dialog.grab();
        if (result) {
        } else if (picture.isNull() || !picture.save(QString::fromLocal8Bit(png_path), "PNG"))
          result = fail(std::string("cannot write ") + png_path);
      }
    }
  }
  QtApplication::process_events();
  server.client = nullptr;
  server.gui_client = nullptr;
  client.reset();
  render.reset();
  // Painting may have started Qt's pool threads (large fills and picture
  // conversions run on them); they end here rather than idle on past the
  // program's end.
  QThreadPool::globalInstance()->waitForDone();
  return result;
}
