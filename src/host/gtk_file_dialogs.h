// The product window's file dialogs: a GTK file chooser over the calling window, run on
// the GTK main thread while the calling command thread waits.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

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

// Only under the WebDriver switch (kWebDriverAutomationVariable, development builds): a JSON
// list in this variable, as quorvane-testhost's queued dialog answers take it (paths, lists of
// paths or null), answers the first file dialogs of the run in order, without the chooser;
// the chooser answers the dialogs after them. Automation drives the page but cannot answer
// the chooser.
inline constexpr const char* kAutomationDialogAnswersVariable =
    "QUORVANE_AUTOMATION_DIALOG_ANSWERS";

// The product window's dialogs: the GTK chooser, or with the switch on and answers given, the
// answers first. Answers that are not such a list are refused with a line on stderr, and the
// chooser answers every dialog.
std::shared_ptr<FileDialogs> product_file_dialogs(
    std::function<GtkWindow*(std::string_view label)> parent_of);

}  // namespace quorvane::host
