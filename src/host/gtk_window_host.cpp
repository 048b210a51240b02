#include "host/gtk_window_host.h"

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appconfig/app_config.h"
#include "host/asset_route.h"
#include "host/gtk_file_drop.h"
#include "host/gtk_main_call.h"
#include "host/gtk_present_surface.h"
#include "host/native_host_window.h"
#include "shell/dispatcher.h"

namespace quorvane::host {
namespace {

constexpr std::string_view origin_prefix = "app://localhost/";

bool in_app_origin(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(origin_prefix);
}

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// The input stream of an asset answer: its span of the local file, read a buffer at a time.
// The stream is not pollable, so GIO runs the web view's asynchronous reads on its worker
// threads, never on the main thread.
struct QvAssetStream {
  GInputStream parent;
  std::shared_ptr<const AssetFile>* file;  // released when the stream closes or ends
  std::uint64_t position;
};
struct QvAssetStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(QvAssetStream, qv_asset_stream, G_TYPE_INPUT_STREAM)

gssize qv_asset_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                            GError** error) {
  auto* self = reinterpret_cast<QvAssetStream*>(stream);
  if (self->file == nullptr) return 0;
  const auto got = (*self->file)->read(self->position, static_cast<char*>(buffer), count);
  if (!got) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", got.error().c_str());
    return -1;
  }
  self->position += *got;
  return static_cast<gssize>(*got);
}

gboolean qv_asset_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<QvAssetStream*>(stream);
  delete std::exchange(self->file, nullptr);
  return TRUE;
}

void qv_asset_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<QvAssetStream*>(object);
  delete std::exchange(self->file, nullptr);
  G_OBJECT_CLASS(qv_asset_stream_parent_class)->finalize(object);
}

void qv_asset_stream_class_init(QvAssetStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qv_asset_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = qv_asset_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = qv_asset_stream_close;
}

void qv_asset_stream_init(QvAssetStream* self) {
  self->file = nullptr;
  self->position = 0;
}

GInputStream* asset_stream_new(std::shared_ptr<const AssetFile> file) {
  auto* self = static_cast<QvAssetStream*>(g_object_new(qv_asset_stream_get_type(), nullptr));
  self->file = new std::shared_ptr<const AssetFile>(std::move(file));
  return G_INPUT_STREAM(self);
}

// Finishes a scheme request with a whole body.
void respond(WebKitURISchemeRequest* request, int status, const char* mime, GBytes* body,
             std::string_view csp = {}) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason_of(status));
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the content type from the headers, which replace the response's own.
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (!csp.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(csp).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void respond_text(WebKitURISchemeRequest* request, int status, std::string_view text) {
  GBytes* body = g_bytes_new(text.data(), text.size());
  respond(request, status, "text/plain; charset=utf-8", body);
  g_bytes_unref(body);
}

// A command's answer on its way back to the main thread.
struct Finish {
  WebKitURISchemeRequest* request;
  shell::CommandResult result;
};

gboolean finish_on_main(gpointer data) {
  auto* f = static_cast<Finish*>(data);
  if (!f->result) {
    respond_text(f->request, 400, f->result.error());
  } else if (f->result->kind == shell::Answer::Kind::bytes) {
    // The bytes are handed to WebKit in place; the answer keeps them alive until it is done.
    auto* keep = new std::shared_ptr<const shell::Bytes>(f->result->bytes);
    GBytes* body = g_bytes_new_with_free_func(
        (*keep)->data(), (*keep)->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const shell::Bytes>*>(p); }, keep);
    respond(f->request, 200, "application/octet-stream", body);
    g_bytes_unref(body);
  } else {
    auto* text = new std::string(std::move(f->result->json));
    GBytes* body = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    respond(f->request, 200, "application/json", body);
    g_bytes_unref(body);
  }
  return G_SOURCE_REMOVE;
}

void destroy_finish(gpointer data) {
  auto* f = static_cast<Finish*>(data);
  g_object_unref(f->request);
  delete f;
}

// A command's answer as the reply to the extension's "quorvane:invoke" message: the JSON text
// or error text with its status, or the bytes in a memory file. Built off the main thread.
struct MessageReply {
  std::string name;
  GVariant* params = nullptr;  // floating until the reply takes it
  GUnixFDList* fds = nullptr;  // owned
};

MessageReply answer_reply(int status, std::string_view text) {
  return {"quorvane:answer",
          g_variant_new("(is)", static_cast<gint32>(status), std::string(text).c_str()), nullptr};
}

// The memory files that carry one window's byte answers to its page. A file is reused once
// the page has read it and said so ("quorvane:release"): making the pages of a new file costs
// more than the copy into them. Two at most are kept, of 64 MiB at most; a larger answer, or
// one that comes while both are being read, gets a file of its own. The page gets a
// read-only descriptor of a kept file.
class AnswerFiles {
public:
  struct File {
    std::uint32_t id = 0;  // 0: a file outside the pool
    int fd = -1;           // the caller's
  };

  AnswerFiles() = default;
  AnswerFiles(const AnswerFiles&) = delete;
  AnswerFiles& operator=(const AnswerFiles&) = delete;
  ~AnswerFiles() {
    for (auto& s : slots_) {
      if (s.map != nullptr) munmap(s.map, s.capacity);
      close(s.fd);
    }
  }

  // A file holding `bytes`, or the error.
  std::expected<File, std::string> put(const shell::Bytes& bytes) {
    // Answers larger than a 4K frame are not kept for reuse.
    if (bytes.size() > largest_kept) return one_off(bytes);
    std::lock_guard lock(mutex_);
    Slot* slot = nullptr;
    for (auto& s : slots_) {
      if (!s.busy && (slot == nullptr || s.capacity >= bytes.size())) slot = &s;
    }
    if (slot == nullptr && slots_.size() < kept) {
      const int fd = memfd_create("quorvane-answer", MFD_CLOEXEC);
      if (fd < 0) return std::unexpected(failure("memfd_create"));
      slots_.push_back(Slot{.id = static_cast<std::uint32_t>(slots_.size() + 1), .fd = fd});
      slot = &slots_.back();
    }
    if (slot == nullptr) return one_off(bytes);
    if (slot->capacity < bytes.size()) {
      if (slot->map != nullptr) munmap(slot->map, slot->capacity);
      slot->map = nullptr;
      slot->capacity = 0;
      if (ftruncate(slot->fd, static_cast<off_t>(bytes.size())) != 0) {
        return std::unexpected(failure("ftruncate"));
      }
      void* map = mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, slot->fd, 0);
      if (map == MAP_FAILED) return std::unexpected(failure("mmap"));
      slot->map = static_cast<std::uint8_t*>(map);
      slot->capacity = bytes.size();
    }
    std::memcpy(slot->map, bytes.data(), bytes.size());
    const int fd = read_only(slot->fd);
    if (fd < 0) return std::unexpected(failure("open"));
    slot->busy = true;
    return File{slot->id, fd};
  }

  void release(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    for (auto& s : slots_) {
      if (s.id == id) s.busy = false;
    }
  }
  // A new page replaced the one that was reading (or never read) its answers.
  void release_all() {
    std::lock_guard lock(mutex_);
    for (auto& s : slots_) s.busy = false;
  }

private:
  static constexpr std::size_t kept = 2;
  static constexpr std::size_t largest_kept = std::size_t{64} << 20;
  struct Slot {
    std::uint32_t id = 0;
    int fd = -1;
    std::uint8_t* map = nullptr;
    std::size_t capacity = 0;
    bool busy = false;
  };

  static std::string failure(const char* what) {
    return std::string("cannot pass the answer to the page: ") + what + ": " + std::strerror(errno);
  }
  // A new descriptor of the file that can only read it.
  static int read_only(int fd) {
    return open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  }
  static std::expected<File, std::string> one_off(const shell::Bytes& bytes) {
    const int fd = memfd_create("quorvane-answer", MFD_CLOEXEC);
    if (fd < 0) return std::unexpected(failure("memfd_create"));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        auto error = failure("write");
        close(fd);
        return std::unexpected(std::move(error));
      }
      done += static_cast<std::size_t>(n);
    }
    return File{0, fd};
  }

  std::mutex mutex_;
  std::vector<Slot> slots_;
};

MessageReply bytes_reply(const shell::Bytes& bytes, AnswerFiles& files) {
  if (bytes.empty()) return {"quorvane:bytes", g_variant_new("(tu)", guint64{0}, 0u), nullptr};
  auto file = files.put(bytes);
  // Failed on its way (status 0): the page shows the text.
  if (!file) return answer_reply(0, file.error());
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&file->fd, 1);  // takes the descriptor
  return {"quorvane:bytes",
          g_variant_new("(tu)", static_cast<guint64>(bytes.size()), static_cast<guint32>(file->id)),
          fds};
}

MessageReply message_reply(const shell::CommandResult& result, AnswerFiles& files) {
  if (!result) return answer_reply(400, result.error());
  if (result->kind == shell::Answer::Kind::bytes) {
    return result->bytes ? bytes_reply(*result->bytes, files) : bytes_reply({}, files);
  }
  return answer_reply(200, result->json);
}

void send_reply(WebKitUserMessage* message, MessageReply reply) {
  WebKitUserMessage* r =
      reply.fds ? webkit_user_message_new_with_fd_list(reply.name.c_str(), reply.params, reply.fds)
                : webkit_user_message_new(reply.name.c_str(), reply.params);
  webkit_user_message_send_reply(message, r);  // sinks the floating reply
  if (reply.fds) g_object_unref(reply.fds);
}

// A reference to `object` that is given up on the main context `ctx`, wherever the last
// holder lets it go.
template <typename T>
std::shared_ptr<T> hold_on(GMainContext* ctx, T* object) {
  return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), [ctx](T* p) {
    invoke_on_main(
        ctx,
        [](gpointer o) -> gboolean {
          g_object_unref(o);
          return G_SOURCE_REMOVE;
        },
        p, nullptr);
  });
}

}  // namespace

// WebDriver automation (WebKitWebDriver) of the main window: development builds only, and
// only with QUORVANE_WEBDRIVER_AUTOMATION=1 in the environment; a release build never
// allows it.
bool webdriver_automation_switched_on() {
#ifdef QV_DEVELOPMENT_BUILD
  const char* value = std::getenv(kWebDriverAutomationVariable);
  return value != nullptr && std::string_view(value) == "1";
#else
  return false;
#endif
}

struct GtkWindowHost::Impl {
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int width = 0, height = 0;  // last allocated size
    std::shared_ptr<AnswerFiles> answer_files = std::make_shared<AnswerFiles>();
    std::shared_ptr<NativeHostWindow> native_window;  // what a native presenter knows of it
  };

  InvokeSink sink;
  const PageAssets& assets;
  AssetPathCheck asset_check;  // set on the first asset request (main thread)
  WindowEventSink window_events;
  PageLoadSink page_loads;
  GMainContext* main_context = nullptr;
  WebKitWebContext* context = nullptr;
  bool automation = false;  // WebDriver automation allowed (see webdriver_automation_switched_on)
  std::vector<Window> windows;
  // The native presentation surface of every window opened, live or destroyed (any thread,
  // under the mutex). A presenter may still hold the surface of a destroyed window; it stays
  // until the host ends, and answers that its window is gone.
  mutable std::mutex surfaces_mutex;
  std::vector<std::shared_ptr<GtkPresentSurface>> surfaces;

  Impl(InvokeSink s, const PageAssets& a) : sink(std::move(s)), assets(a) {}

  const Window* find(std::string_view label) const {
    for (const auto& w : windows) {
      if (w.label == label) return &w;
    }
    return nullptr;
  }
  const Window* find(WebKitWebView* view) const {
    for (const auto& w : windows) {
      if (w.view == view) return &w;
    }
    return nullptr;
  }

  static void on_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<Impl*>(self)->serve(request);
  }

  void serve(WebKitURISchemeRequest* request) {
    if (!in_app_origin(webkit_uri_scheme_request_get_uri(request))) {
      return respond_text(request, 403, "forbidden");
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const Window* window = view ? find(view) : nullptr;
    // Only web views of this host, while they show a page of the app's own origin.
    if (window == nullptr || !in_app_origin(webkit_web_view_get_uri(view))) {
      return respond_text(request, 403, "forbidden");
    }
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (path.starts_with("/invoke/")) {
      if (method == nullptr || std::strcmp(method, "POST") != 0) {
        return respond_text(request, 403, "forbidden");
      }
      return invoke(request, window->label, path.substr(std::strlen("/invoke/")));
    }
    if (path.starts_with(asset_route_prefix)) return serve_asset(request);
    const auto file = assets.find(page_path(path));
    if (!file) return respond_text(request, 404, "not found");
    // Table bytes are sent in place; bytes made for this request are held until sent.
    auto* owner = new std::shared_ptr<const void>(file->owner);
    GBytes* body = g_bytes_new_with_free_func(
        file->bytes.data(), file->bytes.size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const void>*>(p); }, owner);
    respond(request, 200, file->mime_type.c_str(), body, file->content_security_policy);
    g_bytes_unref(body);
  }

  // A local file through the asset route; the address's raw path is decoded once.
  void serve_asset(WebKitURISchemeRequest* request) {
    std::string_view target = webkit_uri_scheme_request_get_uri(request);
    // Keep the path's own leading "/".
    target.remove_prefix(std::min(target.size(), origin_prefix.size() - 1));
    target = target.substr(0, target.find_first_of("?#"));
    if (!target.starts_with(asset_route_prefix)) return respond_text(request, 400, "bad asset address");
    const char* range = nullptr;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      range = soup_message_headers_get_one(h, "Range");
    }
    if (!asset_check) asset_check = app_asset_path_check();
    // The path is checked and the file opened here; its bytes are read as the web view asks
    // for them, off the main thread.
    auto reply = serve_asset_file(asset_check, target.substr(asset_route_prefix.size()),
                                  range ? range : "");
    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (reply.file) {
      length = static_cast<gint64>(reply.file->length());
      stream = asset_stream_new(std::move(reply.file));
    } else {
      length = static_cast<gint64>(reply.body.size());
      stream = g_memory_input_stream_new_from_data(g_memdup2(reply.body.data(), reply.body.size()),
                                                   length, g_free);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status),
                                          reason_of(reply.status));
    webkit_uri_scheme_response_set_content_type(response, reply.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", reply.mime_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    if (!reply.content_range.empty()) {
      soup_message_headers_append(headers, "Content-Range", reply.content_range.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  void invoke(WebKitURISchemeRequest* request, const std::string& label, std::string_view encoded) {
    shell::Invoke call;
    char* name = g_uri_unescape_string(std::string(encoded).c_str(), nullptr);
    call.name = name ? name : std::string(encoded);
    g_free(name);
    call.window_label = label;

    // The request headers go with every call, JSON or raw; credentials are left out.
    bool raw = false;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      const char* type = soup_message_headers_get_content_type(h, nullptr);
      raw = type != nullptr && std::strcmp(type, "application/octet-stream") == 0;
      soup_message_headers_foreach(
          h,
          [](const char* n, const char* v, gpointer out) {
            std::string key(n);
            for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
            if (key == "cookie" || key == "authorization") return;
            static_cast<std::vector<shell::Header>*>(out)->push_back({std::move(key), v});
          },
          &call.headers);
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);  // transfer full

    // The answer may come from any thread; the request is finished, and released, on the
    // main thread.
    GMainContext* ctx = main_context;
    auto held = hold_on(ctx, request);
    call.resolver = shell::Resolver([held, ctx](shell::CommandResult result) {
      invoke_on_main(
          ctx, finish_on_main,
          new Finish{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(held.get())), std::move(result)},
          destroy_finish);
    });
    // The body is read and the call handed over off the main thread.
    std::thread([sink = sink, body, raw, call = std::move(call)]() mutable {
      shell::Bytes bytes;
      if (body != nullptr) {
        std::uint8_t chunk[64 * 1024];
        for (;;) {
          gsize got = 0;
          if (!g_input_stream_read_all(body, chunk, sizeof chunk, &got, nullptr, nullptr)) break;
          bytes.insert(bytes.end(), chunk, chunk + got);
          if (got < sizeof chunk) break;
        }
        g_object_unref(body);
      }
      if (raw) {
        call.payload = shell::RawBody{std::move(bytes), {}};
      } else {
        call.payload = std::string(bytes.begin(), bytes.end());
      }
      sink(std::move(call));
    }).detach();
  }

  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string_view name = webkit_user_message_get_name(message);
    if (name == "quorvane:invoke") {
      impl->invoke_message(view, message);
      return TRUE;
    }
    if (name == "quorvane:release") {
      // The page has read one of its window's answer files.
      GVariant* params = webkit_user_message_get_parameters(message);
      const Window* window = impl->find(view);
      if (window != nullptr && params != nullptr &&
          g_variant_is_of_type(params, G_VARIANT_TYPE("(u)"))) {
        guint32 id = 0;
        g_variant_get(params, "(u)", &id);
        window->answer_files->release(id);
      }
      return TRUE;
    }
    return FALSE;
  }

  // A call from the extension in `view`'s web process, admitted like a scheme request.
  void invoke_message(WebKitWebView* view, WebKitUserMessage* message) {
    const Window* window = find(view);
    if (window == nullptr || !in_app_origin(webkit_web_view_get_uri(view))) {
      return send_reply(message, answer_reply(403, "forbidden"));
    }
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
      return send_reply(message, answer_reply(403, "forbidden"));
    }
    const char* name = nullptr;
    const char* args = nullptr;
    g_variant_get(params, "(&s&s)", &name, &args);
    shell::Invoke call;
    call.name = name;
    call.window_label = window->label;
    call.payload = std::string(args);
    // The reply is made where the answer comes (the bytes copied into their memory file
    // there) and sent, and the message released, on the main thread.
    GMainContext* ctx = main_context;
    auto held = hold_on(ctx, message);
    call.resolver =
        shell::Resolver([held, ctx, files = window->answer_files](shell::CommandResult result) {
          struct Send {
            std::shared_ptr<WebKitUserMessage> message;
            MessageReply reply;
          };
          invoke_on_main(
              ctx,
              [](gpointer p) -> gboolean {
                auto* s = static_cast<Send*>(p);
                send_reply(s->message.get(), std::exchange(s->reply, {}));
                return G_SOURCE_REMOVE;
              },
              new Send{held, message_reply(result, *files)},
              [](gpointer p) {
                auto* s = static_cast<Send*>(p);
                if (s->reply.params) g_variant_unref(g_variant_ref_sink(s->reply.params));
                if (s->reply.fds) g_object_unref(s->reply.fds);
                delete s;
              });
        });
    // Handed over off the main thread, as the scheme's calls are: a plugin may wait there
    // for the main thread.
    std::thread([sink = sink, call = std::move(call)]() mutable {
      sink(std::move(call));
    }).detach();
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!in_app_origin(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // A WebDriver session started: it names the program and drives the main window's view,
  // the only one it is given (no other window is opened for it).
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(appconfig::kProductName).c_str());
    if (auto v = appconfig::parse_semantic_version(appconfig::kVersion)) {
      webkit_application_info_set_version(info, static_cast<guint64>(v->major),
                                          static_cast<guint64>(v->minor),
                                          static_cast<guint64>(v->patch));
    }
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_view), self);
  }
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self) {
    const Window* main = static_cast<Impl*>(self)->find(appconfig::kMainWindowLabel);
    return main != nullptr && webkit_web_view_is_controlled_by_automation(main->view) ? main->view
                                                                                       : nullptr;
  }
  // The session closes its browsing context (a WebDriver session ending, or its window
  // closed): WebKit leaves destroying the view to its owner, and the session waits until the
  // context is gone. The main window is destroyed without asking the page (the session is
  // over), and the editor's loop ends with it.
  static void on_automation_close(WebKitWebView* view, gpointer self) {
    for (const auto& w : static_cast<Impl*>(self)->windows) {
      if (w.view == view) {
        gtk_widget_destroy(w.window);
        return;
      }
    }
  }

  static void on_destroy(GtkWidget* widget, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const Window* w = impl->find_window(widget);
    if (w != nullptr) w->native_window->mark_destroyed();
    if (w != nullptr && impl->window_events) {
      const std::string label = w->label;
      impl->window_events(label, shell::WindowEvent{.kind = shell::WindowEventKind::destroyed});
    }
    std::erase_if(impl->windows, [widget](const Window& w) { return w.window == widget; });
  }

  const Window* find_window(GtkWidget* widget) const {
    for (const auto& w : windows) {
      if (w.window == widget) return &w;
    }
    return nullptr;
  }

  // Sends one event of `widget`'s window to the sink; true when a close was prevented.
  bool window_event(GtkWidget* widget, shell::WindowEvent event) {
    const Window* w = find_window(widget);
    if (w == nullptr || !window_events) return false;
    bool prevented = false;
    if (event.kind == shell::WindowEventKind::close_requested) {
      event.prevent_close = [&prevented] { prevented = true; };
    }
    const std::string label = w->label;  // the sink may close windows
    window_events(label, event);
    return prevented;
  }

  // The window manager's close button, and gtk_window_close.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
    return static_cast<Impl*>(self)->window_event(
        widget, shell::WindowEvent{.kind = shell::WindowEventKind::close_requested});
  }
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer self) {
    static_cast<Impl*>(self)->window_event(
        widget, shell::WindowEvent{.kind = shell::WindowEventKind::focus_gained});
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer self) {
    static_cast<Impl*>(self)->window_event(
        widget, shell::WindowEvent{.kind = shell::WindowEventKind::focus_lost});
    return FALSE;
  }
  static void on_size_allocate(GtkWidget* widget, GdkRectangle* area, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    for (auto& w : impl->windows) {
      if (w.window != widget) continue;
      if (w.width == area->width && w.height == area->height) return;
      w.width = area->width;
      w.height = area->height;
    }
    // The window's new size in physical pixels, which its native surfaces are sized in.
    const int scale = gtk_widget_get_scale_factor(widget);
    shell::WindowEvent event{.kind = shell::WindowEventKind::resized};
    event.width = static_cast<std::uint32_t>(area->width * scale);
    event.height = static_cast<std::uint32_t>(area->height * scale);
    impl->window_event(widget, std::move(event));
  }
  // The page's web process crashed or was killed: the window stays up with nothing in it.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const Window* w = impl->find(view);
    if (w == nullptr) return;
    impl->window_event(w->window,
                       shell::WindowEvent{.kind = shell::WindowEventKind::content_process_ended});
  }
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const Window* w = impl->find(view);
    if (w == nullptr) return;
    if (load == WEBKIT_LOAD_COMMITTED) w->answer_files->release_all();
    if (!impl->page_loads) return;
    if (load == WEBKIT_LOAD_STARTED) impl->page_loads(w->label, shell::PageLoadEvent::started);
    if (load == WEBKIT_LOAD_FINISHED) impl->page_loads(w->label, shell::PageLoadEvent::finished);
  }
};

namespace {

// Stores the area's allocation, in physical pixels, in its window's record.
void track_allocation(GtkWidget* area, const std::shared_ptr<NativeHostWindow>& record) {
  g_signal_connect_data(
      area, "size-allocate", G_CALLBACK(+[](GtkWidget* widget, GdkRectangle* a, gpointer p) {
        static_cast<std::shared_ptr<NativeHostWindow>*>(p)->get()->set_allocation(
            a->width, a->height, gtk_widget_get_scale_factor(widget));
      }),
      new std::shared_ptr<NativeHostWindow>(record),
      [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<NativeHostWindow>*>(p); },
      GConnectFlags{});
}

// Tells the bridge of every page the view loads what this host offers, before the page's
// scripts run.
void add_capabilities_script(WebKitWebView* view, const HostCapabilities& caps) {
  const std::string source =
      std::string("window.__quorvaneHostCapabilities = Object.freeze({sharedBuffers: ") +
      (caps.shared_buffers ? "true" : "false") +
      ", nativePresenter: " + (caps.native_presenter ? "true" : "false") + "});";
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

// How a window looks when it opens. The editor window "main" as the compiled-in
// configuration declares it: its title, size, minimum size, centred, and without a native
// frame (its page draws its own title bar). The Canvas Output window: its own title, 960 x 540
// and at least 320 x 180 logical pixels, centred on the screen, with a transparent background
// under its page. Any other window: the product's name as its title, at 1280 x 800.
struct WindowLook {
  std::string title = "quorvane";
  int width = 1280, height = 800;
  int min_width = 0, min_height = 0;
  bool centred = false;
  bool decorated = true;
  bool canvas_output = false;
};

WindowLook window_look(std::string_view label) {
  if (label == appconfig::kMainWindowLabel) {
    const appconfig::WindowConfig config = appconfig::main_window_config();
    return {.title = config.title,
            .width = static_cast<int>(config.width),
            .height = static_cast<int>(config.height),
            .min_width = static_cast<int>(config.min_width.value_or(0)),
            .min_height = static_cast<int>(config.min_height.value_or(0)),
            .centred = config.center,
            .decorated = config.decorations};
  }
  if (label != kCanvasOutputWindowLabel) return {};
  return {.title = "quorvane Canvas Output",
          .width = 960,
          .height = 540,
          .min_width = 320,
          .min_height = 180,
          .centred = true,
          .canvas_output = true};
}

void make_background_transparent(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: rgba(0, 0, 0, 0); }", -1,
                                  nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// A window without a native frame is resized from its page's edges: a primary-button press
// within this many logical pixels of the window's border starts the window manager's resize
// from that edge or corner instead of reaching the page.
constexpr int kFramelessResizeBorder = 5;

gboolean on_frameless_edge_press(GtkWidget* view, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (!GTK_IS_WINDOW(top) || !gtk_window_get_resizable(GTK_WINDOW(top))) return FALSE;
  GdkWindow* gdk = gtk_widget_get_window(top);
  if (gdk == nullptr || (gdk_window_get_state(gdk) &
                         (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
    return FALSE;
  }
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(view, top, static_cast<int>(event->x),
                                        static_cast<int>(event->y), &x, &y)) {
    return FALSE;
  }
  const int width = gtk_widget_get_allocated_width(top);
  const int height = gtk_widget_get_allocated_height(top);
  const bool left = x < kFramelessResizeBorder, right = x >= width - kFramelessResizeBorder;
  const bool above = y < kFramelessResizeBorder, below = y >= height - kFramelessResizeBorder;
  // The edge or corner under the press.
  const std::optional<GdkWindowEdge> edge = [&]() -> std::optional<GdkWindowEdge> {
    if (above) {
      return left ? GDK_WINDOW_EDGE_NORTH_WEST
                  : (right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH);
    }
    if (below) {
      return left ? GDK_WINDOW_EDGE_SOUTH_WEST
                  : (right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH);
    }
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
  }();
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(top), *edge, static_cast<int>(event->button),
                               static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                               event->time);
  return TRUE;
}

// How long a call from another thread waits for the main loop to answer.
constexpr std::chrono::milliseconds kMainLoopAnswerBound{5000};

std::string not_open(std::string_view label) {
  return "no window " + std::string(label) + " is open";
}

}  // namespace

std::expected<std::string, std::string> GtkWindowHost::page_url(std::string_view label) {
  return call_on_main<std::string>(
      [weak = std::weak_ptr<Impl>(impl_),
       name = std::string(label)]() -> std::expected<std::string, std::string> {
        auto impl = weak.lock();
        const auto* w = impl ? impl->find(name) : nullptr;
        if (w == nullptr) return std::unexpected(not_open(name));
        const char* uri = webkit_web_view_get_uri(w->view);
        if (uri == nullptr) return std::unexpected("window " + name + " shows no page");
        return std::string(uri);
      },
      kMainLoopAnswerBound);
}

std::expected<void, std::string> GtkWindowHost::load_url(std::string_view label,
                                                         std::string_view url) {
  if (!in_app_origin(std::string(url).c_str())) {
    return std::unexpected("cannot navigate window " + std::string(label) + " outside the app");
  }
  return call_on_main<void>(
      [weak = std::weak_ptr<Impl>(impl_), name = std::string(label),
       uri = std::string(url)]() -> std::expected<void, std::string> {
        auto impl = weak.lock();
        const auto* w = impl ? impl->find(name) : nullptr;
        if (w == nullptr) return std::unexpected(not_open(name));
        webkit_web_view_load_uri(w->view, uri.c_str());
        return {};
      },
      kMainLoopAnswerBound);
}

std::expected<void, std::string> GtkWindowHost::on_window(
    std::string_view label, std::function<void(GtkWidget* window)> act) {
  return call_on_main<void>(
      [weak = std::weak_ptr<Impl>(impl_), name = std::string(label),
       act = std::move(act)]() -> std::expected<void, std::string> {
        auto impl = weak.lock();
        const auto* w = impl ? impl->find(name) : nullptr;
        if (w == nullptr) return std::unexpected(not_open(name));
        act(w->window);
        return {};
      },
      kMainLoopAnswerBound);
}

std::expected<void, std::string> GtkWindowHost::destroy_window(std::string_view label) {
  return on_window(label, [](GtkWidget* window) { gtk_widget_destroy(window); });
}

std::expected<void, std::string> GtkWindowHost::show_window(std::string_view label) {
  return on_window(label, [](GtkWidget* window) { gtk_widget_show(window); });
}

std::expected<void, std::string> GtkWindowHost::focus_window(std::string_view label) {
  return on_window(label, [](GtkWidget* window) { gtk_window_present(GTK_WINDOW(window)); });
}

HostCapabilities GtkWindowHost::capabilities() const {
  return HostCapabilities{.shared_buffers = false, .native_presenter = true};
}

std::expected<output_presenter::PresentSurface*, std::string> GtkWindowHost::native_present_surface(
    std::string_view window_label) {
  std::lock_guard lock(impl_->surfaces_mutex);
  for (const auto& surface : impl_->surfaces) {
    if (surface->is_live() && surface->window().label() == window_label) return surface.get();
  }
  return std::unexpected("no window " + std::string(window_label) + " is open");
}

GtkPresentSurface* GtkWindowHost::present_surface(std::string_view window_label) {
  auto surface = native_present_surface(window_label);
  return surface ? static_cast<GtkPresentSurface*>(*surface) : nullptr;
}

std::filesystem::path GtkWindowHost::default_web_extensions() {
  return QV_WEB_EXTENSION_DIR;
}

GtkWindowHost::GtkWindowHost(InvokeSink sink, const PageAssets& assets)
    : GtkWindowHost(std::move(sink), assets, default_web_extensions()) {}

GtkWindowHost::GtkWindowHost(InvokeSink sink, const PageAssets& assets,
                             const std::filesystem::path& web_extensions)
    : impl_(std::make_shared<Impl>(std::move(sink), assets)) {
  impl_->main_context = g_main_context_default();
  impl_->context = webkit_web_context_new();
  if (!web_extensions.empty()) {
    webkit_web_context_set_web_extensions_directory(impl_->context, web_extensions.c_str());
  }
  webkit_web_context_register_uri_scheme(impl_->context, "app", &Impl::on_request, impl_.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  impl_->automation = webdriver_automation_switched_on();
  if (impl_->automation) {
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(&Impl::on_automation_started),
                     impl_.get());
  }
}

GtkWindowHost::~GtkWindowHost() {
  impl_->window_events = nullptr;
  impl_->page_loads = nullptr;
  while (!impl_->windows.empty()) gtk_widget_destroy(impl_->windows.back().window);
  g_object_unref(impl_->context);
}

std::expected<void, std::string> GtkWindowHost::open_window(std::string_view label,
                                                            std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return std::unexpected("cannot open window " + std::string(label) + ": bad page path");
  }
  // GTK is touched only on its main thread: a call from elsewhere is answered from there.
  if (!g_main_context_is_owner(impl_->main_context)) {
    return call_on_main<void>(
        [this, weak = std::weak_ptr<Impl>(impl_), name = std::string(label),
         page = std::string(path)]() -> std::expected<void, std::string> {
          if (weak.expired()) return std::unexpected(not_open(name));
          return open_window(name, page);
        },
        kMainLoopAnswerBound);
  }
  const std::string uri = std::string(app_origin) + std::string(path);
  if (const auto* w = impl_->find(label)) {
    webkit_web_view_load_uri(w->view, uri.c_str());
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  }
  const WindowLook look = window_look(label);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), look.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), look.width, look.height);
  if (look.min_width > 0 || look.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = look.min_width;
    hints.min_height = look.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (look.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), look.decorated ? TRUE : FALSE);
  if (look.canvas_output) make_background_transparent(window);
  // Under WebDriver automation the main window's view is the session's one browsing context;
  // WebKit takes only a view made for automation.
  const gboolean automated = impl_->automation && label == appconfig::kMainWindowLabel;
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                            "is-controlled-by-automation", automated, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page reads the clipboard itself (an image pasted into a media layer): without this,
  // WebKit refuses every read of the asynchronous clipboard. Only the app's own pages load in
  // these views (see on_decide_policy).
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), nullptr);
  if (!look.decorated) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_frameless_edge_press), nullptr);
  }
  if (automated) {
    g_signal_connect(view, "close", G_CALLBACK(&Impl::on_automation_close), impl_.get());
  }
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), impl_.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), impl_.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), impl_.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), impl_.get());
  g_signal_connect(window, "size-allocate", G_CALLBACK(&Impl::on_size_allocate), impl_.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), impl_.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated),
                   impl_.get());
  g_signal_connect(view, "user-message-received", G_CALLBACK(&Impl::on_user_message), impl_.get());
  attach_file_drop(GTK_WIDGET(view), [this, name = std::string(label)](const std::string& payload) {
    emit(kFileDropEvent, payload, name);
  });
  // The page lies over a drawing area that shows the frames of a native presenter where the
  // page leaves its background transparent.
  GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &transparent);
  add_capabilities_script(view, capabilities());
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(overlay), area);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), overlay);
  auto native_window = std::make_shared<NativeHostWindow>(std::string(label));
  track_allocation(area, native_window);
  {
    std::lock_guard lock(impl_->surfaces_mutex);
    impl_->surfaces.push_back(std::make_shared<GtkPresentSurface>(native_window, area));
  }
  impl_->windows.push_back(Impl::Window{.label = std::string(label),
                                        .window = window,
                                        .view = view,
                                        .native_window = std::move(native_window)});
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show_all(window);
  return {};
}

void GtkWindowHost::close_window(std::string_view label) {
  if (const auto* w = impl_->find(label)) gtk_widget_destroy(w->window);
}

GtkWindow* GtkWindowHost::gtk_window(std::string_view label) const {
  const auto* w = impl_->find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

std::vector<std::string> GtkWindowHost::labels() const {
  std::vector<std::string> out;
  for (const auto& w : impl_->windows) out.push_back(w.label);
  return out;
}

void GtkWindowHost::set_window_event_sink(WindowEventSink sink) {
  impl_->window_events = std::move(sink);
}

void GtkWindowHost::set_page_load_sink(PageLoadSink sink) {
  impl_->page_loads = std::move(sink);
}

WebKitWebView* GtkWindowHost::web_view(std::string_view label) const {
  const auto* w = impl_->find(label);
  return w ? w->view : nullptr;
}

void GtkWindowHost::emit(std::string_view event, std::string_view payload_json,
                         std::string_view label) {
  struct Emit {
    std::weak_ptr<Impl> impl;
    std::string script;
    std::string label;
  };
  // JSON text is a script expression, so the message goes in as it is.
  auto* e = new Emit{impl_,
                     "window.__quorvaneDeliver && window.__quorvaneDeliver(" +
                         event_message(event, payload_json) + ");",
                     std::string(label)};
  invoke_on_main(
      impl_->main_context,
      [](gpointer data) -> gboolean {
        auto* e = static_cast<Emit*>(data);
        if (auto impl = e->impl.lock()) {
          for (const auto& w : impl->windows) {
            if (!e->label.empty() && w.label != e->label) continue;
            webkit_web_view_evaluate_javascript(w.view, e->script.c_str(),
                                                static_cast<gssize>(e->script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
          }
        }
        return G_SOURCE_REMOVE;
      },
      e, [](gpointer data) { delete static_cast<Emit*>(data); });
}

}  // namespace quorvane::host
