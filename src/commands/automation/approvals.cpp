/*
 * Keeps approvals to load a project, each valid for a limited time and for one load.
 * approve_automation_project_load runs the archive check, then stores the client, artifacts folder
 * and access under two forms of the path. The load claims that record with take_load_approval and
 * passes it to check_approved_load, which judges the actual bytes on the saved terms;
 * end_automation_project_load removes what was not claimed. The list is shared, so its public
 * methods lock mutex_, and drop_expired relies on its caller holding that lock.
 */
#include "commands/automation/approvals.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace quorvane::commands::automation {

namespace fs = std::filesystem;

namespace {

// Follows symbolic links, so the path has to exist; any failure gives an empty string, which
// callers treat as no key.
std::string canonical_form(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Works on the text alone, so it also serves a path that no longer exists: "/a/b/../c" becomes
// "/a/c" even where b is a link and the canonical form would differ.
std::string lexical_form(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec);
  return ec ? std::string() : absolute.lexically_normal().string();
}

// Whether `approval` is found under one of `keys`.
bool found_under(const LoadApproval& approval, std::span<const std::string> keys) {
  // The empty test is needed because canonical_path is empty when the path could not be resolved;
  // without it an empty key would match every such approval.
  return std::ranges::any_of(keys, [&](const std::string& key) {
    return !key.empty() && (key == approval.canonical_path || key == approval.requested_path);
  });
}

}  // namespace

std::vector<std::string> approval_keys(std::string_view path) {
  std::vector<std::string> keys;
  if (path.empty()) return keys;
  const std::string text(path);
  for (auto key : {canonical_form(text), lexical_form(text)}) {
    if (!key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

void LoadApprovals::drop_expired(ApprovalClock::time_point now) {
  // The end is exclusive: an approval whose expiry equals now is already gone.
  std::erase_if(approvals_, [now](const LoadApproval& a) { return a.expires <= now; });
}

void LoadApprovals::record(LoadApproval approval, ApprovalClock::time_point now) {
  const std::lock_guard lock(mutex_);
  drop_expired(now);
  approvals_.push_back(std::move(approval));
}

std::optional<LoadApproval> LoadApprovals::take(std::span<const std::string> keys,
                                                ApprovalClock::time_point now) {
  const std::lock_guard lock(mutex_);
  drop_expired(now);
  // New approvals are appended, so the first match is the oldest. Approving one path twice leaves
  // two records, and each take uses up one.
  const auto it = std::ranges::find_if(approvals_, [&](const LoadApproval& a) { return found_under(a, keys); });
  if (it == approvals_.end()) return std::nullopt;
  LoadApproval taken = std::move(*it);
  approvals_.erase(it);
  return taken;
}

size_t LoadApprovals::pending(ApprovalClock::time_point now) {
  const std::lock_guard lock(mutex_);
  drop_expired(now);
  return approvals_.size();
}

void LoadApprovals::withdraw(std::string_view client_id, std::span<const std::string> keys) {
  const std::lock_guard lock(mutex_);
  // Unlike take, this removes every match, but only those of the given client; another client's
  // approval for the same path stays.
  std::erase_if(approvals_, [&](const LoadApproval& a) { return a.client.id == client_id && found_under(a, keys); });
}

LoadApprovals& load_approvals() {
  static LoadApprovals approvals;
  return approvals;
}

std::expected<void, std::string> approve_automation_project_load(
    LoadApprovals& approvals, const fs::path& data_dir, const Client& client,
    std::string_view project_path, const BridgeAccess& access, ApprovalClock::time_point now) {
  // Nothing is recorded unless this check passes, so a refused project leaves no approval behind.
  if (auto checked = check_automation_project_archive(data_dir, client, project_path, access);
      !checked) {
    return checked;
  }
  // The artifacts folder was made by the check; asking again answers the same folder.
  auto artifacts = access.mcp_artifacts_dir(data_dir, client.id);
  if (!artifacts) return std::unexpected(std::move(artifacts.error()));
  LoadApproval approval{.client = client,
                        .artifacts = std::move(*artifacts),
                        .access = access,
                        .expires = now + kLoadApprovalLifetime};
  // Both forms are kept: a path swapped for a link afterwards still finds the approval.
  const std::string text(project_path);
  approval.canonical_path = canonical_form(text);
  approval.requested_path = lexical_form(text);
  approvals.record(std::move(approval), now);
  return {};
}

void end_automation_project_load(LoadApprovals& approvals, std::string_view client_id,
                                 std::string_view project_path) {
  // The keys are worked out afresh from the path as it is now. If the file has vanished since, the
  // canonical key is missing and the lexical one still matches requested_path.
  const auto keys = approval_keys(project_path);
  approvals.withdraw(client_id, keys);
}

std::optional<LoadApproval> take_load_approval(LoadApprovals& approvals, std::string_view path,
                                               ApprovalClock::time_point now) {
  const auto keys = approval_keys(path);
  return approvals.take(keys, now);
}

// Takes the archive as bytes, so the verdict applies to the content the caller holds and not to a
// later reading of the path. Client, artifacts folder and access come from the approval, as they
// stood when it was granted.
std::expected<void, std::string> check_approved_load(const LoadApproval& approval,
                                                     std::string_view path,
                                                     std::span<const uint8_t> archive) {
  return check_automation_project_bytes(archive, path, approval.client, approval.artifacts,
                                        approval.access);
}

}  // namespace quorvane::commands::automation
