// The window's file-drop events. A drag that carries a URI list over a web view is taken
// from the web view: its local file:// paths reach the page as the event "window:file-drop"
// with {type: "enter" | "over" | "drop" | "leave", paths} ("over" and "leave" carry none).
// Remote URIs are left out; a drag without local files produces no events.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace quorvane::host {

inline constexpr std::string_view kFileDropEvent = "window:file-drop";

// The local paths of a text/uri-list body (one URI a line, "#" lines are comments).
std::vector<std::string> local_paths_of_uri_list(std::string_view text);
// The event payload: {"type":TYPE,"paths":[...]}.
std::string file_drop_payload(std::string_view type, const std::vector<std::string>& paths);

// Takes file drags of `view`; `emit` gets each payload on the main thread.
void attach_file_drop(GtkWidget* view, std::function<void(const std::string& payload)> emit);

}  // namespace quorvane::host
