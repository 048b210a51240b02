/*
 * Asks the desktop's file manager over D-Bus to show a file, and falls back to xdg-open on the
 * parent folder. show_in_file_browser finds a bus address, makes one blocking call on a connection
 * of its own, and takes the fallback when either step fails, so a bus error never reaches the
 * caller.
 */
#include "platform/file_browser.h"

#include <gio/gio.h>

#include <thread>
#include <utility>

#include "platform/process.h"

namespace quorvane::platform {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// Milliseconds the blocking ShowItems call may take before it counts as failed and the folder is
// opened instead.
constexpr int kBusCallTimeoutMs = 3000;

// The session bus address, or empty when the session has none we can reach without
// starting a bus of our own.
std::string session_bus_address(const EnvLookup& env) {
  if (auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
    return *address;
  }
  auto runtime = env("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty() || (*runtime)[0] != '/') return {};
  const std::filesystem::path socket = std::filesystem::path(*runtime) / "bus";
  std::error_code ec;
  if (!std::filesystem::is_socket(socket, ec)) return {};
  // Characters that a D-Bus address reserves are percent-encoded, so a ":" in the path becomes
  // "%3A". The result is GLib memory, freed once copied.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// Asks the file-manager service to show `item`; false when the bus or the service is not
// there or the call fails.
bool show_items_over_bus(const std::string& address, const std::filesystem::path& item) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // A private connection, closed and released below, not GLib's shared one. The message-bus flag
  // makes GLib send the Hello that a bus requires before other calls.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  bool shown = false;
  if (bus != nullptr) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    // "(ass)" is an array of strings followed by one string. g_variant_new consumes the builder
    // and the call takes the floating tuple, so neither is freed here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
        g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
        nullptr, &error);
    if (reply != nullptr) {
      shown = true;
      g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_clear_error(&error);
  g_free(uri);
  return shown;
}

}  // namespace

std::expected<void, std::string> open_with_xdg_open(const std::string& target) {
  // "--" is not understood by xdg-open; a target that looks like an option is refused instead.
  if (target.empty() || target.front() == '-') {
    return std::unexpected("cannot open " + target + ": not an address or a path");
  }
  SpawnOptions options;
  options.stdout_mode = StreamMode::Null;
  options.stderr_mode = StreamMode::Null;
  auto child = spawn_process({"xdg-open", target}, options);
  if (!child) return std::unexpected("cannot start xdg-open: " + child.error());
  // Waiting reaps the child, which would otherwise stay a zombie. Its exit status is dropped, so
  // success means only that xdg-open started.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  return {};
}

std::expected<void, std::string> show_in_file_browser(const std::filesystem::path& item,
                                                      const EnvLookup& env) {
  if (!item.is_absolute()) {
    return std::unexpected("cannot show " + item.string() + ": not an absolute path");
  }
  if (const std::string address = session_bus_address(env);
      !address.empty() && show_items_over_bus(address, item)) {
    return {};
  }
  std::filesystem::path folder = item.parent_path();
  if (folder.empty()) folder = item;
  return open_with_xdg_open(folder.string());
}

}  // namespace quorvane::platform
