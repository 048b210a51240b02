#pragma once
// Approvals of automation loads: what binds a passed archive check to the load that follows.
//
// The automation bridge checks an archive before it forwards a client's load_project, and
// the page's load_project then reads the path again, so an archive swapped in between would
// load unchecked. A passed check therefore records an approval (the archive's canonical
// path and the path as the client named it, the client with its read and write roots, its
// artifacts folder, a short expiry). `load_project` takes the approval for its path, if one
// is pending, and runs the same walk over the bytes it has just read, before anything
// changes; a failure refuses the load with the check's text. A load with no approval
// pending (the user's own) is not checked. Each approval serves one load, and lives no longer
// than the request that asked for the load: when that request ends (answered, failed before
// it reached the page, or out of time) an approval still pending is withdrawn, so a later load
// of the same path by the user is not judged against the client's folders.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/automation/archive_check.h"

namespace quorvane::commands::automation {

using ApprovalClock = std::chrono::steady_clock;

// How long a forwarded load may take to arrive.
inline constexpr std::chrono::seconds kLoadApprovalLifetime{120};

struct LoadApproval {
  std::string canonical_path;  // the archive's canonical path when it was checked, or ""
  std::string requested_path;  // the path as named, absolute and lexically normal
  Client client;
  std::filesystem::path artifacts;
  BridgeAccess access;
  ApprovalClock::time_point expires;
};

// The keys under which an approval for `path` is found: its canonical path (when it
// resolves) and its lexically normal absolute form.
std::vector<std::string> approval_keys(std::string_view path);

class LoadApprovals {
public:
  void record(LoadApproval approval, ApprovalClock::time_point now = ApprovalClock::now());
  // Takes out the oldest pending approval matching one of `keys`; expired ones are dropped.
  std::optional<LoadApproval> take(std::span<const std::string> keys,
                                   ApprovalClock::time_point now = ApprovalClock::now());
  size_t pending(ApprovalClock::time_point now = ApprovalClock::now());
  // Drops the pending approvals of `client_id` matching one of `keys`.
  void withdraw(std::string_view client_id, std::span<const std::string> keys);

private:
  void drop_expired(ApprovalClock::time_point now);

  std::mutex mutex_;
  std::vector<LoadApproval> approvals_;
};

// The process's registry: the bridge records, load_project takes.
LoadApprovals& load_approvals();

// The bridge's step for a load_project request, after its reading check has accepted the
// project path: runs the archive check and, when it passes, records an approval for the
// archive.
std::expected<void, std::string> approve_automation_project_load(
    LoadApprovals& approvals, const std::filesystem::path& data_dir, const Client& client,
    std::string_view project_path, const BridgeAccess& access,
    ApprovalClock::time_point now = ApprovalClock::now());

// The end of the request that asked to load `project_path` for `client_id`: the approval its
// check recorded, if no load took it, is withdrawn.
void end_automation_project_load(LoadApprovals& approvals, std::string_view client_id,
                                 std::string_view project_path);

// load_project's steps: the approval pending for `path`, taken out, and the walk over the
// bytes read from it.
std::optional<LoadApproval> take_load_approval(
    LoadApprovals& approvals, std::string_view path,
    ApprovalClock::time_point now = ApprovalClock::now());
std::expected<void, std::string> check_approved_load(const LoadApproval& approval,
                                                     std::string_view path,
                                                     std::span<const uint8_t> archive);

}  // namespace quorvane::commands::automation
