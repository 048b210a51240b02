#include "appconfig/opener_scope.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace quorvane::appconfig {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct Site {
  std::string_view host;
  bool any_path;
};

}  // namespace

ScopeLists open_url_scope() {
  static constexpr Site kSites[] = {
      {"polyhaven.com", true},  // the outside 3D-model library's web site
      {"quorvane.app", false},  // the product's web site
      {"quorvane.app", true},
      {"*.quorvane.app", false},  // documentation, help
      {"*.quorvane.app", true},
      {"quorvane.com", false},  // the maker's web site
      {"quorvane.com", true},
      {"*.quorvane.com", false},
      {"*.quorvane.com", true},
      {"instagram.com", true},  // social and community sites: main host only
      {"tiktok.com", true},
      {"youtube.com", true},
      {"bsky.app", true},
      {"x.com", true},
      {"discord.gg", true},
      {"pixabay.com", false},  // the stock image and video library's web site
      {"pixabay.com", true},
      {"codeberg.org", true},  // source links of acknowledged components
      {"npmjs.com", true},
      {"github.com", true},
      {"gitlab.com", true},
      {"gitlab.freedesktop.org", true},
      {"gitlab.gnome.org", true},
  };
  ScopeLists scope;
  for (const Site& site : kSites) {
    scope.allow.push_back(
        {{"url", "https://" + std::string(site.host) + (site.any_path ? "/**" : "")}});
  }
  return scope;
}

ScopeLists open_path_scope() {
  ScopeLists scope;
  scope.allow.push_back({{"path", "$APPLOG"}});
  scope.allow.push_back({{"path", "$APPLOG/**"}});
  return scope;
}

namespace {

struct ParsedUrl {
  std::string scheme, host, path;
};

// Scheme, host and path of an absolute address (or of a pattern, whose host may begin
// with "*."); nothing for an address with user information, a port, spaces or control
// characters.
std::optional<ParsedUrl> parse_url(std::string_view url, bool pattern) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  }
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  ParsedUrl out;
  out.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  if (authority.find(':') != std::string_view::npos) {
    // Only the scheme's default port is the same site.
    if (authority.ends_with(":443") && out.scheme == "https") {
      authority.remove_suffix(4);
    } else {
      return std::nullopt;
    }
  }
  if (authority.ends_with(".")) authority.remove_suffix(1);
  // A host name is letters, digits, "-", "_" and dots. Percent escapes and other
  // characters are decoded differently by different readers of the address, so the host
  // that was checked might not be the host that is opened.
  const auto host_char = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  };
  std::string_view name = authority;
  if (pattern && name.starts_with("*.")) name.remove_prefix(2);
  if (!std::all_of(name.begin(), name.end(), host_char)) return std::nullopt;
  out.host = lower(authority);
  std::string_view after = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  const std::size_t query = after.find_first_of("?#");
  out.path = std::string(after.substr(0, query));
  if (out.path.empty()) out.path.assign(1, '/');
  return out;
}

bool host_matches(std::string_view pattern, std::string_view host) {
  if (pattern.starts_with("*.")) {
    const std::string_view base = pattern.substr(1);  // ".example.com"
    return host.size() > base.size() && host.ends_with(base);
  }
  return host == pattern;
}

}  // namespace

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  const auto p = parse_url(pattern, true);
  const auto u = parse_url(url, false);
  if (!p || !u || p->scheme != u->scheme || !host_matches(p->host, u->host)) return false;
  if (p->path == "/**") return true;
  return u->path == p->path;
}

namespace {

std::vector<const nlohmann::json*> scope_objects(const AdmittedCall& call, bool allow) {
  std::vector<const nlohmann::json*> out;
  for (const ScopeLists* s : {call.command_scope, call.module_scope}) {
    if (!s) continue;
    for (const auto& o : allow ? s->allow : s->deny) out.push_back(&o);
  }
  return out;
}

}  // namespace

std::expected<void, std::string> check_open_url(const AdmittedCall& call, std::string_view url) {
  const auto refused = std::unexpected("Not allowed to open url " + std::string(url));
  const auto matches = [&](const nlohmann::json* o) {
    return o->contains("url") && (*o)["url"].is_string() &&
           url_pattern_matches((*o)["url"].get<std::string>(), url);
  };
  const auto deny = scope_objects(call, false);
  if (std::any_of(deny.begin(), deny.end(), matches)) return refused;
  const auto allow = scope_objects(call, true);
  if (!std::any_of(allow.begin(), allow.end(), matches)) return refused;
  return {};
}

namespace {

// The path with its links and "." parts resolved, or nothing when the system cannot resolve
// it (a name or path too long, a loop of links, a folder that may not be searched). Read as
// text instead, "link/./././…" past the system's length limit would stand for a place inside
// the folder, while a file manager drops the "." parts and follows the link out of it.
std::optional<std::filesystem::path> resolved_opener_path(const std::filesystem::path& p) {
  std::error_code ec;
  auto out = std::filesystem::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return out;
}

bool path_pattern_matches(std::string_view pattern, const std::filesystem::path& path,
                          const std::filesystem::path& root) {
  constexpr std::string_view kVar = "$APPLOG";
  if (!pattern.starts_with(kVar)) return false;
  const std::string_view rest = pattern.substr(kVar.size());
  if (rest.empty()) return path == root;
  if (rest == "/**") {
    const auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
  }
  return false;
}

}  // namespace

std::expected<void, std::string> check_open_path(const AdmittedCall& call, std::string_view path,
                                                 const std::filesystem::path& log_folder) {
  const auto refused = std::unexpected("Not allowed to open path " + std::string(path));
  const std::filesystem::path asked(path);
  // The system reads a path only up to a NUL: what it opened would not be the path asked for.
  if (!asked.is_absolute() || log_folder.empty() || path.find('\0') != std::string_view::npos)
    return refused;
  // ".." is refused outright: the system steps back from where a link leads, while a file
  // manager may first drop "x/.." from the text, so the two could reach different places.
  if (std::any_of(asked.begin(), asked.end(), [](const auto& part) { return part == ".."; }))
    return refused;
  const auto real = resolved_opener_path(asked);
  const auto root = resolved_opener_path(log_folder);
  if (!real || !root) return refused;
  const auto matches = [&](const nlohmann::json* o) {
    return o->contains("path") && (*o)["path"].is_string() &&
           path_pattern_matches((*o)["path"].get<std::string>(), *real, *root);
  };
  const auto deny = scope_objects(call, false);
  if (std::any_of(deny.begin(), deny.end(), matches)) return refused;
  const auto allow = scope_objects(call, true);
  if (!std::any_of(allow.begin(), allow.end(), matches)) return refused;
  return {};
}

}  // namespace quorvane::appconfig
