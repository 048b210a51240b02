// The product window's file dialogs: a GTK file chooser over the calling window, run on
// the GTK main thread while the calling command thread waits.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "host/file_dialogs.h"

namespace quorvane::host {

class GtkFileDialogs final : public FileDialogs {
public:
  // `parent_of` answers the top-level window of a window label (null when unknown); it is
  // called on the main thread.
  explicit GtkFileDialogs(std::function<GtkWindow*(std::string_view label)> parent_of);
  std::expected<json::Value, std::string> show(std::string_view window_label,
                                               const DialogRequest& request) override;

private:
  std::function<GtkWindow*(std::string_view)> parent_of_;
};

}  // namespace quorvane::host
