/*
 * Switches the bridge on and off and reports its status. Switching on acquires things in a fixed
 * order: installation lock, listening socket, instance id, listener thread, discovery file. A
 * failure gives back what was acquired before it, and the control members are filled in only after
 * the last step. Switching off clears those members under the control guard, then cancels
 * requests, empties the retry cache and sends the stop event with the guard released. The instance
 * id ties a listener to its own switch-on.
 */
#include "automation/enablement.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "appconfig/app_config.h"
#include "automation/client_registry.h"
#include "automation/http_transport.h"

namespace quorvane::automation {

namespace {

std::string errno_text(int e) { return std::system_category().message(e); }

std::string rpc_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/rpc";
}

// The lock file sits beside the discovery file: instance.json gives instance.lock.
std::filesystem::path lock_file_path(std::filesystem::path discovery) {
  return discovery.replace_extension("lock");
}

std::expected<std::filesystem::path, std::string> discovery_path(AutomationControlState& state) {
  return with_client_store(state, [](McpClientRegistry& registry)
                                      -> std::expected<std::filesystem::path, std::string> {
    return discovery_file_path(registry.directory);
  });
}

// A TCP socket on 127.0.0.1 with a port the system picks, listening and non-blocking.
std::expected<std::pair<int, std::uint16_t>, std::string> bind_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system to choose; getsockname below overwrites addr with the chosen port,
  // still in network byte order.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // close may change errno, so the cause is saved first.
    int e = errno;
    ::close(fd);
    return std::unexpected(errno_text(e));
  }
  return std::pair{fd, ntohs(addr.sin_port)};
}

std::expected<void, std::string> start_thread(const AutomationServices& services,
                                              std::function<void()> body) {
  if (services.start_listener) return services.start_listener(std::move(body));
  try {
    std::thread t(std::move(body));
    // Linux allows 15 characters in a thread name besides the terminating null; this one has 12.
    pthread_setname_np(t.native_handle(), "quorvane-mcp");
    // Nothing joins this thread. It is ended through the stop flag, so its body must own whatever
    // it uses.
    t.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.code().message()));
  }
  return {};
}

// The switch-off under the control-state lock: stop the listener, withdraw the discovery
// file, release the installation lock.
void take_down(ControlMembers& c) {
  if (c.stop_sender) {
    c.stop_sender->stop = true;
    c.stop_sender.reset();
  }
  c.enabled = false;
  c.port.reset();
  c.instance_id.reset();
  if (c.discovery_path) {
    std::error_code ec;
    // The file goes while the installation lock is still held. In the other order, another process
    // could take the lock and publish its own discovery file, which this call would then delete. A
    // failed removal is ignored so that the switch-off still completes.
    std::filesystem::remove(*c.discovery_path, ec);
    c.discovery_path.reset();
  }
  if (c.instance_lock) {
    ::close(*c.instance_lock);
    c.instance_lock.reset();
  }
}

// What follows every switch-off once the control-state lock is released.
void after_switch_off(AutomationControlState& state) {
  // The members already say the bridge is off, so a request checked from now on gets
  // CONTROL_STOPPED while the older ones are being ended.
  cancel_pending_control_requests(state, std::nullopt);
  clear_retry_cache(state);
  (void)state.services.emit(kMcpStopEvent, "{}");
}

std::expected<void, std::string> switch_on(const std::shared_ptr<AutomationControlState>& state) {
  // Looked up before the control guard is taken, because the client store and the control state
  // must not be held together.
  auto discovery = discovery_path(*state);
  if (!discovery) return std::unexpected(std::move(discovery.error()));
  auto control = state->control.lock(kStatePoisoned);
  if (!control) return std::unexpected(std::move(control.error()));
  ControlMembers& c = **control;
  // Switching on twice is a success that changes nothing: port, instance id and listener stay as
  // they are.
  if (c.enabled) return {};

  const auto lock_path = lock_file_path(*discovery);
  // O_NOFOLLOW refuses a symbolic link at this path, and O_CLOEXEC keeps started programs from
  // inheriting the descriptor and with it the lock. The file stays on disk after a switch-off;
  // what counts is the lock on it, not its existence.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text(errno));
  // LOCK_NB makes this answer at once instead of waiting for the other holder to finish.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    return std::unexpected(std::string(kInstanceBusy));
  }
  auto bound = bind_loopback();
  if (!bound) {
    ::close(lock_fd);
    return std::unexpected(std::move(bound.error()));
  }
  auto [socket_fd, port] = *bound;
  auto instance_id = new_uuid_v4();
  if (!instance_id) {
    ::close(socket_fd);
    ::close(lock_fd);
    return std::unexpected(std::move(instance_id.error()));
  }

  // The listener runs before the discovery file names its port.
  auto stop = std::make_shared<StopSignal>();
  // The closure shares ownership of the state, so the state outlives the listener. The control
  // guard is still held here: a listener thread that fails at once and calls
  // disable_automation_instance waits for it, and then finds its own id in the members set below.
  auto started = start_thread(state->services, [socket_fd, stop, state, id = *instance_id] {
    run_automation_listener(socket_fd, stop, state, id);
  });
  if (!started) {
    ::close(socket_fd);
    ::close(lock_fd);
    return std::unexpected(std::move(started.error()));
  }

  json::Value record = json::Value::object();
  record["instanceId"] = *instance_id;
  record["pid"] = static_cast<std::int64_t>(::getpid());
  record["url"] = rpc_url(port);
  record["version"] = std::string(appconfig::kVersion);
  // From here on the socket belongs to the running listener, so this failure closes only the lock
  // descriptor.
  if (auto written = write_file_atomically(*discovery, record.dump()); !written) {
    stop->stop = true;  // the listener closes its socket at its next poll
    ::close(lock_fd);
    return std::unexpected(std::move(written.error()));
  }

  if (c.instance_lock) ::close(*c.instance_lock);
  c.enabled = true;
  c.port = port;
  c.instance_id = *instance_id;
  c.discovery_path = *discovery;
  c.instance_lock = lock_fd;
  c.stop_sender = std::move(stop);
  return {};
}

}  // namespace

std::expected<shell::AutomationControlStatus, std::string> automation_control_status(
    AutomationControlState& state) {
  shell::AutomationControlStatus status;
  status.available = true;
  // The client list and the switch state are read under separate guards, one after the other, so a
  // change in between can show in one and not the other.
  auto listed = with_client_store(state, [&](McpClientRegistry& registry)
                                             -> std::expected<void, std::string> {
    status.discovery_path = discovery_file_path(registry.directory).string();
    for (const auto& c : registry.clients) {
      // Invalid UTF-8 in a client's texts comes out as replacement characters; the default handler
      // would throw.
      status.clients.push_back(
          client_summary_json(c).dump(-1, ' ', false, json::Value::error_handler_t::replace));
    }
    return {};
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto control = state.control.lock(kStatePoisoned);
  if (!control) return std::unexpected(std::move(control.error()));
  status.enabled = (*control)->enabled;
  status.port = (*control)->port;
  if (status.port) status.url = rpc_url(*status.port);
  return status;
}

std::expected<shell::AutomationControlStatus, std::string> set_automation_control_enabled(
    const std::shared_ptr<AutomationControlState>& state, bool enabled) {
  if (enabled) {
    if (auto ok = switch_on(state); !ok) return std::unexpected(std::move(ok.error()));
    return automation_control_status(*state);
  }
  {
    auto control = state->control.lock(kStatePoisoned);
    if (!control) return std::unexpected(std::move(control.error()));
    // On a bridge that is already off this changes nothing, but the cancellation and the stop
    // event below still follow.
    take_down(**control);
  }
  after_switch_off(*state);
  return automation_control_status(*state);
}

void disable_automation_instance(AutomationControlState& state, const std::string& instance_id) {
  {
    auto control = state.control.lock(kStatePoisoned);
    // A listener of an earlier switch-on that gives up late carries an old id and must not end the
    // present one. When the bridge is off there is no id, so nothing matches either.
    if (!control || (*control)->instance_id != instance_id) return;
    take_down(**control);
  }
  after_switch_off(state);
}

void set_mcp_editor_ready(AutomationControlState& state, bool ready) {
  // Stored before the cancellation, so a request checked from now on is refused. The bridge itself
  // stays on, with its port, lock and cached replies.
  state.editor_ready.store(ready);
  if (!ready) {
    cancel_pending_control_requests(state, std::nullopt);
    (void)state.services.emit(kMcpStopEvent, "{}");
  }
}

}  // namespace quorvane::automation
