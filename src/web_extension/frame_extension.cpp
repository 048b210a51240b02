// The product window's web process extension: a faster way for the app's own page to call
// commands, with byte answers (render frames) that skip the scheme's way between processes.
//
// Into the main frame of every page of app://localhost/ it puts one function,
//   __quorvaneSharedInvoke(name, argsJson, done)
// which sends the call to the window host as a WebKit user message "quorvane:invoke" and
// calls done(status, value) with the host's answer: 200 and the JSON text, 200 and an
// ArrayBuffer, 400 and the command's error text, another status (a refused call) and a text,
// or 0 and a text when the answer could not be brought to the page. A byte answer comes as a
// memory file in the reply's file-descriptor list and is read from it straight into the
// page's buffer; then "quorvane:release" tells the host it may reuse the file.
//
// Pages of any other origin, and frames inside a page, get nothing; the host checks the
// sender of every message again on its side.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr char origin_prefix[] = "app://localhost/";
constexpr char function_name[] = "__quorvaneSharedInvoke";

WebKitWebExtension* the_extension = nullptr;

struct Call {
  guint64 page_id;
  JSCValue* done;  // owned
};

void answer(JSCValue* done, int status, JSCValue* value) {
  JSCValue* r =
      jsc_value_function_call(done, G_TYPE_INT, status, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (r != nullptr) g_object_unref(r);
}

void answer_text(JSCValue* done, int status, const char* text) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(done), text);
  answer(done, status, value);
  g_object_unref(value);
}

// The byte answer: `size` bytes of the reply's first file descriptor, read into a new
// ArrayBuffer of the page; nullptr (and `error`) when they cannot be read. (A buffer over the
// mapping itself would need memory outside the script engine's cage, which the web process
// forbids.)
JSCValue* read_buffer(JSCContext* context, WebKitUserMessage* reply, guint64 size,
                      std::string& error) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  const int fd = fds != nullptr && g_unix_fd_list_get_length(fds) >= 1
                     ? g_unix_fd_list_get(fds, 0, nullptr)
                     : -1;
  if (fd < 0 && size > 0) {
    error = "the editor's answer came without its bytes";
    return nullptr;
  }
  JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
  JSCValue* buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE,
                                                static_cast<double>(size), G_TYPE_NONE);
  g_object_unref(constructor);
  gsize length = 0;
  auto* data = buffer != nullptr && jsc_value_is_array_buffer(buffer)
                   ? static_cast<char*>(jsc_value_array_buffer_get_data(buffer, &length))
                   : nullptr;
  if (length != size || (data == nullptr && size > 0)) {
    if (fd >= 0) close(fd);
    if (buffer != nullptr) g_object_unref(buffer);
    error = "no memory for the editor's answer";
    return nullptr;
  }
  guint64 done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<guint64>(n);
  }
  if (fd >= 0) close(fd);
  if (done < size) {
    g_object_unref(buffer);
    error = "the editor's answer ended early";
    return nullptr;
  }
  return buffer;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    const std::string text =
        std::string("the editor is not reachable: ") + (error ? error->message : "no answer");
    g_clear_error(&error);
    answer_text(call->done, 0, text.c_str());
  } else {
    const std::string_view name = webkit_user_message_get_name(reply);
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (name == "quorvane:bytes" && params &&
        g_variant_is_of_type(params, G_VARIANT_TYPE("(tu)"))) {
      guint64 size = 0;
      guint32 file = 0;
      g_variant_get(params, "(tu)", &size, &file);
      std::string failure;
      JSCValue* buffer = read_buffer(jsc_value_get_context(call->done), reply, size, failure);
      // The host may reuse its file now.
      if (file != 0) {
        webkit_web_page_send_message_to_view(
            WEBKIT_WEB_PAGE(source),
            webkit_user_message_new("quorvane:release", g_variant_new("(u)", file)), nullptr,
            nullptr, nullptr);
      }
      if (buffer != nullptr) {
        answer(call->done, 200, buffer);
        g_object_unref(buffer);
      } else {
        answer_text(call->done, 0, failure.c_str());
      }
    } else if (name == "quorvane:answer" && params &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(is)"))) {
      gint32 status = 0;
      const char* text = nullptr;
      g_variant_get(params, "(i&s)", &status, &text);
      answer_text(call->done, status, text);
    } else {
      answer_text(call->done, 0, "the editor sent an answer of an unknown kind");
    }
    g_object_unref(reply);
  }
  g_object_unref(call->done);
  delete call;
}

// The page's call: `done` is called later with the answer.
void invoke(const char* name, const char* args, JSCValue* done, gpointer page_id) {
  if (done == nullptr || !jsc_value_is_function(done)) return;
  WebKitWebPage* page =
      webkit_web_extension_get_page(the_extension, static_cast<guint64>(GPOINTER_TO_SIZE(page_id)));
  if (page == nullptr || name == nullptr) {
    answer_text(done, 0, "the editor is not reachable: the page is gone");
    return;
  }
  GVariant* params = g_variant_new("(ss)", name, args ? args : "{}");
  WebKitUserMessage* message = webkit_user_message_new("quorvane:invoke", params);
  auto* call = new Call{webkit_web_page_get_id(page), JSC_VALUE(g_object_ref(done))};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !g_str_has_prefix(uri, origin_prefix)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn =
      jsc_value_new_function(context, function_name, G_CALLBACK(invoke),
                             GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))),
                             nullptr, G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
  jsc_context_set_value(context, function_name, fn);
  g_object_unref(fn);
  g_object_unref(context);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(
    WebKitWebExtension* extension) {
  the_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
