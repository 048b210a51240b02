// The paired-client registry: the installation folder that holds every file of the bridge,
// clients.json, the connection file of each client, pairing and revoking, and the lookup by
// which the endpoint authenticates a caller.
//
// The installation folder is app-data/mcp/<key>, the key a version-5 UUID (URL namespace) of
// the canonical executable path (or of APPIMAGE when set), so two installed copies never share
// clients. Folders are created 0700 and files written 0600, since they hold secrets.
// clients.json stores each token as "sha256:" and its hex digest; an older file holding a
// plain token still authenticates, and the next save stores the digest instead.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/control_state.h"
#include "base/unique_fd.h"
#include "json/value.h"

namespace quorvane::automation {

inline constexpr std::string_view kClientRevoked =
    "CLIENT_REVOKED: Reconnect this client in Settings > Integrations";
inline constexpr std::string_view kUnknownClient = "Unknown MCP client";
inline constexpr std::size_t kMaxClients = 32;
inline constexpr std::size_t kMaxClientNameBytes = 80;

// Fills `out` from the kernel's random source.
std::expected<void, std::string> random_bytes(std::span<unsigned char> out);
// A fresh random version-4 UUID, hyphenated lower case.
std::expected<std::string, std::string> new_uuid_v4();
// The version-5 UUID of `name` in the URL namespace, hyphenated lower case.
std::string uuid_v5_url(std::string_view name);

// The stored form of a bearer token: "sha256:" and the lower-case hex SHA-256 of the token.
std::string token_digest(std::string_view plain_token);

// Writes `bytes` to a fresh temporary file beside `target` (mode 0600, never through a link),
// flushes it, renames it over `target` and flushes the folder; the target keeps its former
// content on any failure and the temporary file is removed.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::string_view bytes);

// Creates the folder and its missing parents (mode 0700), refuses a link, and checks that the
// folder is private to this user.
std::expected<void, std::string> ensure_mcp_data_dir(const std::filesystem::path& dir);

std::filesystem::path connection_file_path(const std::filesystem::path& dir,
                                           std::string_view client_id);
std::filesystem::path discovery_file_path(const std::filesystem::path& dir);

std::expected<McpClientRegistry, std::string> load_mcp_client_registry(
    const AutomationServices& services);
std::expected<void, std::string> save_mcp_client_registry(const McpClientRegistry& registry);
// Loads the registry into `held` when it holds none (a failed load keeps nothing, so the next
// call tries again); true when it was loaded just now.
std::expected<bool, std::string> hold_mcp_client_registry(std::optional<McpClientRegistry>& held,
                                                          const AutomationServices& services);

// Two editors of one installation share its files. Takes in clients.json when another process
// has replaced it since this one last read or wrote it; an error when it cannot be read then,
// the held clients staying as they are. A missing file or one that is no regular file is not
// taken in (the next save writes it, or reports it).
std::expected<void, std::string> refresh_mcp_client_registry(McpClientRegistry& registry);
// Locks the installation folder (flock, held while the answer lives) against the pairings and
// revocations of other editors, then refreshes the registry as above. Where the folder cannot
// be locked the update goes on without the lock.
std::expected<base::UniqueFd, std::string> begin_mcp_client_update(McpClientRegistry& registry);

// The clients.json text of `clients` (indented, tokens in their stored form).
std::string registry_file_text(const std::vector<Client>& clients);
// Reads clients.json text; plain tokens come back in their stored form.
std::expected<std::vector<Client>, std::string> parse_registry_file(std::string_view text);

// Runs `op` on the held registry under the client-store lock, loading it first when none is
// held (a failed load keeps nothing, so the next call tries again); a held registry first
// takes in what another editor saved since (a file that cannot be read then leaves it as it is).
template <class F>
auto with_client_store(AutomationControlState& state, F&& op)
    -> std::expected<typename std::invoke_result_t<F, McpClientRegistry&>::value_type,
                     std::string>;
// The same for `op`s that change and save the registry: they run under the installation
// folder's lock, on what the file holds then (a file that cannot be read fails the update).
template <class F>
auto update_client_store(AutomationControlState& state, F&& op)
    -> std::expected<typename std::invoke_result_t<F, McpClientRegistry&>::value_type,
                     std::string>;

// The first client with this id whose stored token is the digest of `plain_token`.
std::expected<Client, std::string> find_paired_client(const std::vector<Client>& clients,
                                                      std::string_view id,
                                                      std::string_view plain_token);
// The first client with this id and this stored token (a record copied earlier).
std::expected<Client, std::string> find_client_record(const std::vector<Client>& clients,
                                                      std::string_view id,
                                                      std::string_view stored_token);

// The view of a client that leaves the editor: never the token.
json::Value client_summary_json(const Client& client);
std::expected<json::Value, std::string> build_mcp_client_config(const McpClientRegistry& registry,
                                                                std::string_view client_id);

// The front-end commands of pairing.
std::expected<json::Value, std::string> pair_mcp_client(AutomationControlState& state,
                                                        std::string_view name, bool edit,
                                                        const std::vector<std::string>& read_roots,
                                                        const std::vector<std::string>& write_roots);
std::expected<void, std::string> revoke_mcp_client(AutomationControlState& state,
                                                   std::string_view client_id);
std::expected<json::Value, std::string> get_mcp_client_config(AutomationControlState& state,
                                                              std::string_view client_id);

// ---------------------------------------------------------------------------------------

template <class F>
auto with_client_store(AutomationControlState& state, F&& op)
    -> std::expected<typename std::invoke_result_t<F, McpClientRegistry&>::value_type,
                     std::string> {
  auto store = state.client_store.lock(kClientStorePoisoned);
  if (!store) return std::unexpected(std::move(store.error()));
  auto loaded = hold_mcp_client_registry(**store, state.services);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) (void)refresh_mcp_client_registry(***store);
  return op(***store);
}

template <class F>
auto update_client_store(AutomationControlState& state, F&& op)
    -> std::expected<typename std::invoke_result_t<F, McpClientRegistry&>::value_type,
                     std::string> {
  auto store = state.client_store.lock(kClientStorePoisoned);
  if (!store) return std::unexpected(std::move(store.error()));
  if (auto loaded = hold_mcp_client_registry(**store, state.services); !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  auto held = begin_mcp_client_update(***store);
  if (!held) return std::unexpected(std::move(held.error()));
  return op(***store);
}

}  // namespace quorvane::automation
