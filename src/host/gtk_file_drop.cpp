#include "host/gtk_file_drop.h"

#include <gtk/gtk.h>

#include "json/value.h"

namespace quorvane::host {
namespace {

struct DropState {
  std::function<void(const std::string&)> emit;
  bool entered = false;   // an enter was sent for the drag under way
  bool requested = false;  // the data of the drag was asked for
  bool dropping = false;
  bool leave_pending = false;  // a leave waits to see whether a drop follows it
  std::vector<std::string> paths;
};

bool carries_uri_list(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uri = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uri) return true;
  }
  return false;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!carries_uri_list(context)) return FALSE;
  s->leave_pending = false;
  if (!s->requested) {
    s->requested = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (s->entered) {
    s->emit(file_drop_payload("over", {}));
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

constexpr const char* kStateKey = "quorvane-file-drop";

gboolean finish_leave(gpointer widget) {
  auto* s = static_cast<DropState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
  if (s != nullptr && s->leave_pending && !s->dropping) {
    s->leave_pending = false;
    if (s->entered) s->emit(file_drop_payload("leave", {}));
    s->entered = false;
    s->requested = false;
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (s->dropping) return;
  // GTK sends a leave right before every drop, in the same dispatch: the leave is sent
  // afterwards, and only when no drop followed it.
  s->leave_pending = true;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, finish_leave, g_object_ref(widget), g_object_unref);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!carries_uri_list(context)) return FALSE;
  s->dropping = true;
  s->leave_pending = false;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  const guchar* raw = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  std::vector<std::string> paths;
  if (raw != nullptr && length > 0) {
    paths = local_paths_of_uri_list(std::string_view(reinterpret_cast<const char*>(raw), length));
  }
  if (s->dropping) {
    if (!paths.empty()) s->emit(file_drop_payload("drop", paths));
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    s->dropping = false;
    s->entered = false;
    s->requested = false;
    return;
  }
  // The answer of a drag that ended (dropped or left) before its files were read.
  if (!s->requested) return;
  if (!paths.empty() && !s->entered) {
    s->entered = true;
    s->paths = paths;
    s->emit(file_drop_payload("enter", paths));
  }
}

}  // namespace

std::vector<std::string> local_paths_of_uri_list(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    const bool local = path != nullptr && (host == nullptr || g_strcmp0(host, "localhost") == 0 || *host == '\0');
    if (local) out.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return out;
}

std::string file_drop_payload(std::string_view type, const std::vector<std::string>& paths) {
  json::Value v{{"type", std::string(type)}, {"paths", paths}};
  // File names are bytes: one that is not UTF-8 reads as U+FFFD, and the page reports that
  // file as unreadable (a strict dump would throw out of the GTK signal handler).
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

void attach_file_drop(GtkWidget* view, std::function<void(const std::string& payload)> emit) {
  auto* state = new DropState{std::move(emit)};
  g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace quorvane::host
