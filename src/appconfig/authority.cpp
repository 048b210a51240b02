/*
 * Builds the table of plug-in commands that each window may send and checks calls against it.
 * module_specs lists the commands, permission_catalogue turns them into named allow and deny
 * rules, and build_command_authority expands the identifiers of window_grants through
 * resolve_permission into keys such as "plugin:window|center". CommandAuthority::check then looks
 * a call's key up and matches the window, webview and origin. Commands without the plug-in prefix
 * bypass the table while own_manifest_ is false and depend on the origin alone.
 */
#include "appconfig/authority.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "appconfig/opener_scope.h"

namespace quorvane::appconfig {

namespace {

// resolve_permission writes keys with this prefix and check reads it back, so both have to use the
// same text.
constexpr std::string_view kPluginPrefix = "plugin:";

std::string refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

// Commands are spelled with underscores and permission names with dashes: "set_min_size" is
// granted as "allow-set-min-size".
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The raw material of one catalogue module. `defaults` holds command names, not rule names;
// build_module adds the "allow-" prefix and the dashes.
struct ModuleSpec {
  std::string_view key;
  std::vector<std::string_view> commands;
  // Default set by command name; empty with all_default for "every allow rule".
  std::vector<std::string_view> defaults;
  bool all_default = false;
};

// Each module's commands. Modules list their whole vocabulary where the program grants
// from it; the rest list the commands that grants could name.
std::vector<ModuleSpec> module_specs(BuildKind kind) {
  // The inspector toggle has its allow and deny rules in both build kinds, but joins the default
  // set in development only. As "main" holds core:default, that set alone decides whether the
  // toggle is admitted.
  std::vector<std::string_view> webview_defaults = {"get_all_webviews", "webview_position",
                                                    "webview_size"};
  if (kind == BuildKind::Development) webview_defaults.push_back("internal_toggle_devtools");
  return {
      {"core:app",
       {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
        "remove_listener", "supports_multiple_windows", "app_show", "app_hide",
        "default_window_icon", "set_app_theme", "set_dock_visibility",
        "fetch_data_store_identifiers", "remove_data_store", "exit"},
       {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
        "remove_listener", "supports_multiple_windows"}},
      {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {}, true},
      {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}, true},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {},
       true},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"},
       {},
       true},
      {"core:resources", {"close"}, {}, true},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"},
       {},
       true},
      {"core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
        "create_webview", "create_webview_window", "webview_close", "set_webview_size",
        "set_webview_position", "set_webview_focus", "set_webview_zoom", "webview_hide",
        "webview_show", "reparent", "clear_all_browsing_data", "set_webview_background_color",
        "set_webview_auto_resize", "print"},
       webview_defaults},
      {"core:window",
       {// read-only queries of the default set
        "activity_name", "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
        "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
        "scene_identifier", "theme", "title", "internal_toggle_maximize",
        // actions
        "center", "close", "maximize", "minimize", "set_fullscreen", "set_min_size", "set_size",
        "start_dragging", "toggle_maximize", "unmaximize", "create", "destroy", "hide", "show",
        "set_title", "set_position", "set_decorations", "set_always_on_top", "set_always_on_bottom",
        "set_resizable", "set_maximizable", "set_minimizable", "set_closable", "set_max_size",
        "set_focus", "set_focusable", "set_icon", "set_skip_taskbar", "set_cursor_grab",
        "set_cursor_visible", "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events",
        "start_resize_dragging", "request_user_attention", "set_progress_bar", "set_badge_count",
        "set_badge_label", "set_overlay_icon", "set_shadow", "set_effects", "set_content_protected",
        "set_visible_on_all_workspaces", "set_title_bar_style", "set_theme", "set_background_color",
        "set_size_constraints", "set_enabled", "set_simple_fullscreen", "unminimize"},
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "theme",
        "title",
        "internal_toggle_maximize"}},
      {"deep-link", {"get_current", "register", "unregister", "is_registered"}, {"get_current"}},
      {"dialog", {"message", "open", "save"}, {"message", "save", "open"}},
      {"os",
       {"platform", "version", "os_type", "family", "arch", "exe_extension", "locale", "hostname"},
       {"platform", "version", "os_type", "family", "arch", "exe_extension", "locale"}},
      {"process", {"exit", "restart"}, {}, true},
      {"sentry", {"envelope", "breadcrumb", "event"}, {"envelope", "breadcrumb"}},
      {"store",
       {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values",
        "entries", "length", "reload", "save"},
       {},
       true},
      {"updater", {"check", "download", "install", "download_and_install"}, {}, true},
  };
}

// Each command gives two rules: "set_size" becomes "allow-set-size", which lists it as allowed,
// and "deny-set-size", which lists it as denied. The rules themselves keep the underscore
// spelling, since the keys are made from it.
ModulePermissions build_module(const ModuleSpec& entry) {
  ModulePermissions m;
  for (std::string_view command : entry.commands) {
    const std::string allow = "allow-" + dashed(command);
    const std::string deny = "deny-" + dashed(command);
    m.permissions[allow] = {allow, {std::string(command)}, {}, std::nullopt, std::nullopt};
    m.permissions[deny] = {deny, {}, {std::string(command)}, std::nullopt, std::nullopt};
    if (entry.all_default) m.default_set.push_back(allow);
  }
  // A default that is missing from `commands` is not noticed here. It surfaces when the module's
  // default set is resolved, as an unknown permission.
  for (std::string_view command : entry.defaults)
    m.default_set.push_back("allow-" + dashed(command));
  return m;
}

}  // namespace

std::map<std::string, ModulePermissions> permission_catalogue(BuildKind kind) {
  std::map<std::string, ModulePermissions> catalogue;
  for (const ModuleSpec& entry : module_specs(kind))
    catalogue[std::string(entry.key)] = build_module(entry);

  // "core" has a default set only: the nine core default sets.
  catalogue["core"].default_set = {
      "core:path:default",      "core:event:default", "core:window:default",
      "core:webview:default",   "core:app:default",   "core:image:default",
      "core:resources:default", "core:menu:default",  "core:tray:default"};

  // Asking and confirming send the dialog module's "message" command.
  auto& dialog = catalogue["dialog"].permissions;
  // These rules carry another command's name, so "dialog:allow-ask" resolves to
  // "plugin:dialog|message"; no key for "ask" exists.
  for (const char* verb : {"ask", "confirm"}) {
    dialog[std::string("allow-") + verb] = {
        std::string("allow-") + verb, {"message"}, {}, std::nullopt, std::nullopt};
    dialog[std::string("deny-") + verb] = {
        std::string("deny-") + verb, {}, {"message"}, std::nullopt, std::nullopt};
  }

  // The opener: open_url, open_path, reveal_item_in_dir, and a default URL scope rule.
  ModulePermissions opener;
  for (std::string_view command : {"open_url", "open_path", "reveal_item_in_dir"}) {
    const std::string allow = "allow-" + dashed(command), deny = "deny-" + dashed(command);
    opener.permissions[allow] = {allow, {std::string(command)}, {}, std::nullopt, std::nullopt};
    opener.permissions[deny] = {deny, {}, {std::string(command)}, std::nullopt, std::nullopt};
  }
  // This rule names no command, so it resolves to an empty list of keys; it holds URL patterns
  // only.
  opener.permissions["allow-default-urls"] = {
      "allow-default-urls",
      {},
      {},
      std::vector<nlohmann::json>{
          {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}},
      std::nullopt};
  // "allow-open-path" is left out, so opening a path needs a grant of its own.
  opener.default_set = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
  catalogue["opener"] = std::move(opener);
  return catalogue;
}

// Splits at the last colon, because module names may contain one: "core:window:allow-center" gives
// module "core:window" and rule "allow-center". An identifier without a colon, or with an unknown
// module or rule, is an error. The result may hold the same key twice; the caller removes repeats.
std::expected<std::vector<std::string>, std::string> resolve_permission(
    const std::map<std::string, ModulePermissions>& catalogue, std::string_view identifier) {
  std::vector<std::string> keys;
  const std::size_t split = identifier.rfind(':');
  if (split == std::string_view::npos)
    return std::unexpected("unknown permission " + std::string(identifier));
  const std::string module(identifier.substr(0, split));
  const std::string name(identifier.substr(split + 1));
  const auto it = catalogue.find(module);
  if (it == catalogue.end())
    return std::unexpected("unknown permission " + std::string(identifier));
  const ModulePermissions& m = it->second;
  // Keys drop the "core:" part, so "core:window:allow-center" ends as "plugin:window|center".
  const std::string module_name = module.starts_with("core:") ? module.substr(5) : module;

  if (name == "default") {
    // A member with a colon is a full identifier, as in the set of "core"; one without belongs to
    // this module and gets its name in front. "core:default" thus expands "core:path:default",
    // which expands "core:path:allow-join". Default sets must not refer to each other in a circle,
    // or this recursion would not end.
    for (const std::string& member : m.default_set) {
      auto inner = member.find(':') != std::string::npos
                       ? resolve_permission(catalogue, member)
                       : resolve_permission(catalogue, module + ":" + member);
      if (!inner) return inner;
      keys.insert(keys.end(), inner->begin(), inner->end());
    }
    return keys;
  }
  const auto rule = m.permissions.find(name);
  if (rule == m.permissions.end())
    return std::unexpected("unknown permission " + std::string(identifier));
  // Only allowed commands become keys. A deny rule therefore resolves to an empty list, not to an
  // error.
  for (const std::string& command : rule->second.commands_allowed) {
    keys.push_back(std::string(kPluginPrefix) + module_name + "|" + command);
  }
  return keys;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking over the last "*".
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" takes one more character and matching restarts behind it. With
      // "a*bc" and "abbc" the star first takes nothing, "b" matches and "c" fails on the second
      // "b"; the star then takes the first "b", and "bc" matches the rest.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The label is used up here, so whatever remains of the pattern after trailing stars means no
  // match.
  return p == pattern.size();
}

CommandAuthority::CommandAuthority(std::map<std::string, ModulePermissions> catalogue,
                                   CommandTable allowed, CommandTable denied,
                                   std::map<std::uint64_t, ScopeLists> command_scopes,
                                   std::map<std::string, ScopeLists> module_scopes,
                                   bool own_manifest)
    : catalogue_(std::move(catalogue)),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      module_scopes_(std::move(module_scopes)),
      own_manifest_(own_manifest) {}

namespace {

// The origin is a hard condition, while window and webview are alternatives: one matching pattern
// in either list is enough. An empty list matches nothing, so an entry without webview patterns
// depends on the window label alone.
bool entry_matches(const CommandEntry& entry, std::string_view window, std::string_view webview,
                   const CallOrigin& origin) {
  if (entry.origin == OriginKind::Local) {
    if (!origin.local) return false;
  } else if (origin.local || !label_matches(entry.remote_pattern, origin.url)) {
    return false;
  }
  const bool window_ok =
      std::any_of(entry.window_patterns.begin(), entry.window_patterns.end(),
                  [&](const std::string& p) { return label_matches(p, window); });
  const bool webview_ok =
      std::any_of(entry.webview_patterns.begin(), entry.webview_patterns.end(),
                  [&](const std::string& p) { return label_matches(p, webview); });
  return window_ok || webview_ok;
}

}  // namespace

// Admits a call or refuses it with one and the same message, whatever the reason. The admitted
// call points into this object's tables for its entries and scopes, so the authority must outlive
// it.
std::expected<AdmittedCall, std::string> CommandAuthority::check(std::string_view key,
                                                                 std::string_view window,
                                                                 std::string_view webview,
                                                                 const CallOrigin& origin) const {
  if (!key.starts_with(kPluginPrefix) && !own_manifest_) {
    // Product commands are the application's own: only its own pages may send them.
    if (!origin.local) return std::unexpected(refusal(key));
    // No entry and no scope is attached, and the window label plays no part: each window showing a
    // local page may send these commands.
    return AdmittedCall{};
  }
  const std::string k(key);
  // Denials are tested before the allow table, so one matching denial overrides every grant of the
  // same command.
  if (const auto denied = denied_.find(k); denied != denied_.end()) {
    for (const CommandEntry& e : denied->second) {
      if (entry_matches(e, window, webview, origin)) return std::unexpected(refusal(key));
    }
  }
  const auto it = allowed_.find(k);
  if (it == allowed_.end()) return std::unexpected(refusal(key));
  AdmittedCall call;
  for (const CommandEntry& e : it->second) {
    if (!entry_matches(e, window, webview, origin)) continue;
    call.entries.push_back(&e);
    // The first matching entry whose scope id has lists supplies the command scope; later entries
    // are still recorded but do not replace or extend it. An id without lists leaves the scope
    // unset.
    if (e.scope_id && !call.command_scope) {
      if (const auto s = command_scopes_.find(*e.scope_id); s != command_scopes_.end()) {
        call.command_scope = &s->second;
      }
    }
  }
  // The command is granted somewhere, but not to this window, webview or origin.
  if (call.entries.empty()) return std::unexpected(refusal(key));
  const std::size_t bar = k.find('|');
  // For "plugin:opener|open_url" the bar is at 13 and the prefix is 7 long, so 6 characters are
  // taken: "opener". Module scopes are looked up by this short name, without "core:".
  std::string module = k.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
  if (const auto m = module_scopes_.find(module); m != module_scopes_.end())
    call.module_scope = &m->second;
  return call;
}

namespace {

// One window label with the permissions it holds; the optional number is the id of the scope lists
// that go with a permission.
struct Grant {
  std::string window;
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> permissions;
};

// What each window may send beyond the product commands. A catalogue module that no grant names,
// such as "store", "os" or "deep-link", stays refused. "main" gets single window actions because
// the default window set holds mainly queries, and "process:allow-restart" instead of the default,
// which would add "exit". "realtime-output" may listen to events but not emit them through the
// event module.
std::vector<Grant> window_grants() {
  return {
      {"main",
       {{"core:default", std::nullopt},
        {"core:window:allow-center", std::nullopt},
        {"core:window:allow-close", std::nullopt},
        {"core:window:allow-maximize", std::nullopt},
        {"core:window:allow-minimize", std::nullopt},
        {"core:window:allow-set-fullscreen", std::nullopt},
        {"core:window:allow-set-min-size", std::nullopt},
        {"core:window:allow-set-size", std::nullopt},
        {"core:window:allow-start-dragging", std::nullopt},
        {"core:window:allow-toggle-maximize", std::nullopt},
        {"core:window:allow-unmaximize", std::nullopt},
        {"dialog:default", std::nullopt},
        {"opener:allow-open-url", kOpenUrlScopeId},
        {"opener:allow-open-path", kOpenPathScopeId},
        {"process:allow-restart", std::nullopt},
        {"sentry:default", std::nullopt},
        {"updater:default", std::nullopt}}},
      {"realtime-output",
       {{"core:event:allow-listen", std::nullopt},
        {"core:event:allow-unlisten", std::nullopt},
        {"core:window:allow-is-fullscreen", std::nullopt}}},
  };
}

}  // namespace

CommandAuthority build_command_authority(BuildKind kind) {
  auto catalogue = permission_catalogue(kind);
  CommandTable allowed;
  for (const Grant& grant : window_grants()) {
    for (const auto& [identifier, scope] : grant.permissions) {
      auto keys = resolve_permission(catalogue, identifier);
      // A misspelt grant or a default set with an unknown member stops the build here, so it
      // cannot pass as a permission that is quietly missing.
      if (!keys) throw std::logic_error(keys.error());
      std::set<std::string> seen;
      for (const std::string& key : *keys) {
        // Default sets can lead to the same key more than once within one identifier; the first
        // one counts.
        if (!seen.insert(key).second) continue;
        auto& entries = allowed[key];
        // Two identifiers granted to one window may overlap, and the entry is then stored once.
        // Entries that differ in window or scope are kept side by side: "plugin:event|listen" has
        // one for "main" and one for "realtime-output".
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const CommandEntry& e) {
          return e.scope_id == scope && e.window_patterns == std::vector<std::string>{grant.window};
        });
        if (same != entries.end()) continue;
        // Each entry is local and has no webview pattern, so a page from a remote origin matches
        // none of them and the window label decides for the rest.
        entries.push_back({OriginKind::Local, {}, {grant.window}, {}, scope});
      }
    }
  }
  // These ids have to match the ones in window_grants, since check finds the lists by the id
  // stored in the entry.
  std::map<std::uint64_t, ScopeLists> scopes;
  scopes[kOpenUrlScopeId] = open_url_scope();
  scopes[kOpenPathScopeId] = open_path_scope();
  // The catalogue is moved only now because the loop above resolves against it. The denied table
  // and the module scopes are empty, and the final false keeps product commands on the origin test
  // alone.
  return CommandAuthority(std::move(catalogue), std::move(allowed), {}, std::move(scopes), {},
                          false);
}

}  // namespace quorvane::appconfig
