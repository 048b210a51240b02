#pragma once
// The command authority: which framework commands ("plugin:<module>|<command>") each
// window's page may call, with the scopes that travel with an admitted call. It is built
// once with the application context and read-only afterwards.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/content_policy.h"
#include "json/nlohmann.h"

namespace quorvane::appconfig {

struct PermissionRule {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
};

struct ModulePermissions {
  std::vector<std::string> default_set;  // permission identifiers of the set "default"
  std::map<std::string, PermissionRule> permissions;
};

enum class OriginKind { Local, Remote };

struct CommandEntry {
  OriginKind origin = OriginKind::Local;
  std::string remote_pattern;                // Remote only
  std::vector<std::string> window_patterns;  // glob patterns of window labels
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Where the calling page came from: served by the application itself, or any other address.
struct CallOrigin {
  bool local = true;
  std::string url;
};

struct AdmittedCall {
  std::vector<const CommandEntry*> entries;   // empty for product commands
  const ScopeLists* command_scope = nullptr;  // the scope named by a matching entry
  const ScopeLists* module_scope = nullptr;
};

using CommandTable = std::map<std::string, std::vector<CommandEntry>>;

class CommandAuthority {
public:
  CommandAuthority(std::map<std::string, ModulePermissions> catalogue, CommandTable allowed,
                   CommandTable denied, std::map<std::uint64_t, ScopeLists> command_scopes,
                   std::map<std::string, ScopeLists> module_scopes, bool own_manifest);

  // Admits or refuses one call. A refusal is "Command <key> not allowed by ACL". Names
  // without the "plugin:" prefix are product commands and pass unchecked, but only from a
  // page the application served itself.
  std::expected<AdmittedCall, std::string> check(std::string_view command_key,
                                                 std::string_view window_label,
                                                 std::string_view webview_label,
                                                 const CallOrigin& origin) const;

  const std::map<std::string, ModulePermissions>& catalogue() const { return catalogue_; }
  const CommandTable& allowed_commands() const { return allowed_; }
  const CommandTable& denied_commands() const { return denied_; }
  const std::map<std::uint64_t, ScopeLists>& command_scopes() const { return command_scopes_; }

private:
  std::map<std::string, ModulePermissions> catalogue_;
  CommandTable allowed_;
  CommandTable denied_;
  std::map<std::uint64_t, ScopeLists> command_scopes_;
  std::map<std::string, ScopeLists> module_scopes_;
  bool own_manifest_ = false;
};

// Glob match of a label pattern ("*" any run, "?" one character; case matters).
bool label_matches(std::string_view pattern, std::string_view label);

// The permission vocabulary of every module.
std::map<std::string, ModulePermissions> permission_catalogue(BuildKind kind);

// Resolves permission identifiers ("core:default", "dialog:allow-open") to command keys
// ("plugin:dialog|open"); an unknown identifier is an error naming it.
std::expected<std::vector<std::string>, std::string> resolve_permission(
    const std::map<std::string, ModulePermissions>& catalogue, std::string_view identifier);

// The program's authority: the grants of "main" and "realtime-output" with the opener
// scopes. In release builds the web-view devtools toggle is not part of any grant.
CommandAuthority build_command_authority(BuildKind kind = kBuildKind);

inline constexpr std::uint64_t kOpenUrlScopeId = 1;
inline constexpr std::uint64_t kOpenPathScopeId = 2;

}  // namespace quorvane::appconfig
