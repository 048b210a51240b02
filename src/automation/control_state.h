// The managed state of the automation bridge: everything the bridge keeps in memory while
// the editor runs, one instance per process, reached by the front-end commands and by the
// endpoint's threads. Each member has its own guard; a poisoned guard reports the text
// beside it. Lock order: the request gate is held for a whole handled request and the other
// locks are taken one at a time inside it; the client store and the control state are never
// held together; when the pending-request map and the job map are held together the
// pending-request map comes first; nothing is locked while an event is sent or a reply is
// awaited.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/file_stamp.h"
#include "base/poisonable.h"
#include "json/value.h"
#include "platform/folders.h"

namespace quorvane::automation {

inline constexpr std::string_view kStatePoisoned = "MCP state poisoned";
inline constexpr std::string_view kClientStorePoisoned = "MCP client store poisoned";
inline constexpr std::string_view kPendingPoisoned = "MCP pending poisoned";
inline constexpr std::string_view kPendingMapPoisoned = "MCP pending map poisoned";
inline constexpr std::string_view kJobsPoisoned = "MCP jobs poisoned";
inline constexpr std::string_view kRetriesPoisoned = "MCP retries poisoned";
inline constexpr std::string_view kRequestCancelled = "CONTROL_STOPPED: Request cancelled";
inline constexpr std::string_view kMcpStopEvent = "quorvane:mcp-stop";

// One paired client. `token` holds the stored form of the bearer secret: "sha256:" and the
// 64 lower-case hex digits of the secret's SHA-256; the secret itself lives only in the
// client's connection file and in the requests it sends.
struct Client {
  std::string id;
  std::string name;
  bool edit = false;
  std::vector<std::string> read_roots;
  std::vector<std::string> write_roots;
  std::string token;
};

struct McpClientRegistry {
  std::filesystem::path directory;   // the installation folder
  std::filesystem::path executable;  // canonical path of the program (or of APPIMAGE)
  std::vector<Client> clients;       // in pairing order, at most 32
  // clients.json as this process last read or wrote it: another editor of the installation
  // (a second window of the same program) may have replaced it since.
  base::FileStamp file{};
};

// The outcome of one forwarded request: an error text, or a result (none counts as null).
struct AutomationReply {
  std::optional<std::string> error;
  std::optional<json::Value> result;
};

// A one-answer channel between a waiting endpoint call and whoever answers it. Senders can
// be copied (a retained job keeps one); the receiver notices when every sender is gone.
class ReplyChannel {
public:
  class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<ReplyChannel> channel);
    Sender(const Sender& other);
    Sender& operator=(const Sender& other);
    Sender(Sender&& other) noexcept;
    Sender& operator=(Sender&& other) noexcept;
    ~Sender();
    // False when the receiver has gone (or there is no channel).
    bool send(AutomationReply reply) const;

  private:
    void release();
    std::shared_ptr<ReplyChannel> channel_;
  };

  class Receiver {
  public:
    explicit Receiver(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();
    // The reply, or none when `limit` passed or every sender went without sending.
    std::optional<AutomationReply> wait_for(std::chrono::steady_clock::duration limit);

  private:
    std::shared_ptr<ReplyChannel> channel_;
  };

  // A new channel: its first sender and its receiver.
  static std::pair<Sender, std::unique_ptr<Receiver>> make();

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<AutomationReply> reply_;
  unsigned senders_ = 0;
  bool receiver_alive_ = true;
};

struct PendingAutomationRequest {
  ReplyChannel::Sender reply_sender;
  Client client;
  std::string method;
  std::string instance_id;
  std::chrono::steady_clock::time_point deadline;
  json::Value params;
};

using McpJob = PendingAutomationRequest;

// What the bridge knows of a method from the tool catalogue.
struct ToolInfo {
  std::string scope;  // "inspect" or "edit"
  bool background = false;
  bool is_edit() const { return scope == "edit"; }
};

// The catalogue and the checks that lie beyond the bridge's own, handed in by the program.
struct AutomationMethods {
  // The method must be in the catalogue and `params` must satisfy its input schema; the
  // refusal text otherwise.
  std::function<std::expected<ToolInfo, std::string>(std::string_view method,
                                                      const json::Value& params)>
      validate;
  // Further checks of a call before it is handed to the front end (the client's folders);
  // none when unset.
  std::function<std::expected<void, std::string>(const McpClientRegistry& registry,
                                                 const Client& client, std::string_view method,
                                                 const json::Value& params)>
      check_call;
  // Whether the catalogue marks the method as one that starts a background job; none: no
  // method does.
  std::function<bool(std::string_view method)> is_background;
  // The look inside a project archive that a client asks to load (its references must stay
  // within the client's folders), given the installation folder, the client and the path as
  // named. It lies with the project files; the program hands it in. None: such loads are
  // refused.
  std::function<std::expected<void, std::string>(const std::filesystem::path& installation,
                                                 const Client& client, std::string_view project_path)>
      check_project_archive;
  // Ends what check_project_archive left pending for the client's load of the path, once the
  // request that asked for it has ended in any way (answered, failed before it reached the
  // page, out of time). None: nothing to end.
  std::function<void(const Client& client, std::string_view project_path)> end_project_load;
};

// The framework facilities the bridge reaches.
struct AutomationServices {
  // Sends an event with a JSON payload to every web view.
  std::function<std::expected<void, std::string>(std::string_view event,
                                                 std::string_view payload_json)>
      emit;
  // The application-data folder of this program.
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_folder;
  // The path of the running executable (before canonicalisation).
  std::function<std::expected<std::filesystem::path, std::string>()> executable_path;
  platform::EnvLookup env;
  // Starts the listener thread running `body`; a test may refuse to.
  std::function<std::expected<void, std::string>(std::function<void()> body)> start_listener;
  // The time a forwarded call may wait for the front end; none: the per-method limits. A test
  // may shorten it.
  std::function<std::chrono::milliseconds(std::string_view method, const json::Value& params)>
      request_timeout;
};

// The services of the running program: framework events go nowhere until `emit` is set.
AutomationServices default_automation_services();

// The sending end of the listener's stop signal.
struct StopSignal {
  std::atomic<bool> stop{false};
};

struct ControlMembers {
  bool enabled = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> instance_id;
  std::optional<std::filesystem::path> discovery_path;
  std::optional<int> instance_lock;  // descriptor of the open, locked lock file
  std::shared_ptr<StopSignal> stop_sender;
};

// A stored reply, with the switch-on (instance id) whose request it answered: the cache
// belongs to one switch-on, so an entry that a request of an earlier one stored while the
// bridge was being switched off counts as absent.
struct RetryEntry {
  json::Value fingerprint;
  AutomationReply reply;
  std::string instance_id;
};

struct AutomationControlState {
  explicit AutomationControlState(AutomationServices services = default_automation_services(),
                                  AutomationMethods methods = {});
  ~AutomationControlState();
  AutomationControlState(const AutomationControlState&) = delete;
  AutomationControlState& operator=(const AutomationControlState&) = delete;

  AutomationServices services;
  AutomationMethods methods;

  base::Poisonable<ControlMembers> control;
  base::Poisonable<std::optional<McpClientRegistry>> client_store;
  base::Poisonable<std::map<std::string, PendingAutomationRequest>> pending;
  base::Poisonable<std::map<std::string, McpJob>> jobs;
  base::Poisonable<std::monostate> request_gate;
  base::Poisonable<std::map<std::string, RetryEntry>> retries;
  std::atomic<unsigned> active_connections{0};
  std::atomic<bool> editor_ready{false};
};

// Ends the pending requests (with the cancellation reply) and drops the jobs of one client,
// or of every client when `client_id` is none. Poisoned maps count as nothing to do.
void cancel_pending_control_requests(AutomationControlState& state,
                                     const std::optional<std::string>& client_id);

// Empties the retry cache; a poisoned cache stays as it is.
void clear_retry_cache(AutomationControlState& state);

}  // namespace quorvane::automation
