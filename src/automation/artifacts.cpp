/*
 * Keeps a folder of generated files for each client: it creates the folder, makes up names for new
 * files, and lists and reads what is there. mcp_artifacts_dir supplies the canonical folder that
 * the other functions take as an argument. Listing and reading both go through
 * resolve_artifact_name and so accept the same names, and the quota is worked out from the
 * listing. Nothing is cached, so each answer comes from a fresh look at the disk.
 * list_mcp_artifacts ties the parts together and runs inside the client store.
 */
#include "automation/artifacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "automation/base64_text.h"
#include "automation/client_registry.h"
#include "base/unique_fd.h"

namespace quorvane::automation {

namespace {

std::string system_text(int err) { return std::strerror(err); }

// No separator is allowed and "." and ".." are refused, so folder / name stays directly inside the
// folder. The permitted characters also need no escaping in the artifact URI. The limit of 255
// counts bytes, which here equal characters.
bool valid_artifact_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

using Fd = base::UniqueFd;

// The trimmed text of `s` without Unicode white space at either end (UTF-8).
std::string_view trim_space(std::string_view s) {
  // Gives the byte length of the white space character that `t` starts with, or 0 when it starts
  // with something else.
  auto space_at_front = [](std::string_view t) -> std::size_t {
    static constexpr std::string_view kMultiByte[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    if (t.empty()) return 0;
    // strchr also finds the terminating NUL of its list, so without the second test a NUL byte
    // would be taken for white space.
    if (std::strchr(" \t\n\v\f\r", t.front()) && t.front() != '\0') return 1;
    for (auto m : kMultiByte) {
      if (t.starts_with(m)) return m.size();
    }
    return 0;
  };
  while (auto n = space_at_front(s)) s.remove_prefix(n);
  // The length of the last character is not known from the end, so tails of 1 to 3 bytes are
  // tried, 3 being the longest entry in the table. A tail is cut only if it is exactly one space
  // character: for "a\xC2\xA0" the tail "\xA0" does not match, but "\xC2\xA0" does, leaving "a".
  for (;;) {
    bool trimmed = false;
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      auto tail = s.substr(s.size() - len);
      if (space_at_front(tail) == len) {
        s.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) return s;
  }
}

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// The folder must be created before realpath, which fails on a missing path. The canonical form
// matters to the path checks, which compare this folder component by component with resolved
// targets.
std::expected<std::filesystem::path, std::string> mcp_artifacts_dir(const std::filesystem::path& installation,
                                                                    std::string_view client_id) {
  const auto folder = installation / "artifacts" / std::string(client_id);
  if (auto ok = ensure_mcp_data_dir(folder); !ok) return std::unexpected(std::move(ok.error()));
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return std::unexpected(system_text(errno));
  return std::filesystem::path(resolved);
}

std::expected<std::filesystem::path, std::string> resolve_artifact_name(const std::filesystem::path& folder,
                                                                       std::string_view name) {
  // The name is validated before it is joined to the folder, so the disk is not touched for a
  // malformed one.
  if (!valid_artifact_name(name)) return std::unexpected(std::string("INVALID_ARTIFACT: Use a name from list_artifacts"));
  auto path = folder / std::string(name);
  struct stat st {};
  // lstat reports on a link itself; with stat, the link test below could not succeed. Other
  // special files, such as a FIFO, pass here and are turned away by read_artifact_file once
  // opened.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(system_text(errno));
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return std::unexpected(std::string(kNotGeneratedFile));
  return path;
}

std::string artifact_mime_type(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension, so ".png" gets the general type. The
  // comparison below is case-sensitive, which suits new_artifact_path, as that writes extensions
  // in lower case.
  if (name.empty() || name == ".." || dot == std::string::npos || dot == 0) return "application/octet-stream";
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "mp4") return "video/mp4";
  if (ext == "webm") return "video/webm";
  return "application/octet-stream";
}

std::expected<json::Value, std::string> list_artifact_folder(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(system_text(errno));
  // Closes the directory on every way out, including the error returns inside the loop.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  std::vector<std::pair<std::string, json::Value>> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(system_text(errno));
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(system_text(errno));
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    auto path = resolve_artifact_name(folder, name);
    // A file whose name the rules do not accept is passed over without an error, and so counts
    // towards neither the limit nor the quota.
    if (!path) continue;
    // Tested before an entry is added: 100 files are listed in full, while a 101st makes the whole
    // listing fail instead of being cut short.
    if (entries.size() >= kArtifactListLimit) {
      return std::unexpected(
          std::string("ARTIFACT_LIMIT: Remove unneeded generated files from this client's artifact directory"));
    }
    json::Value entry = json::Value::object();
    entry["bytes"] = static_cast<std::uint64_t>(st.st_size);
    entry["mimeType"] = artifact_mime_type(*path);
    entry["name"] = name;
    entry["path"] = path->string();
    entry["uri"] = "quorvane://artifacts/" + name;
    entries.emplace_back(name, std::move(entry));
  }
  // readdir promises no order, so sorting keeps the answer stable between calls.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Value list = json::Value::array();
  for (auto& [name, entry] : entries) list.push_back(std::move(entry));
  json::Value out = json::Value::object();
  out["artifacts"] = std::move(list);
  return out;
}

std::expected<void, std::string> check_artifact_quota(const std::filesystem::path& folder) {
  auto listing = list_artifact_folder(folder);
  if (!listing) return std::unexpected(std::move(listing.error()));
  const auto& entries = (*listing)["artifacts"];
  const std::string full = "ARTIFACT_LIMIT: Remove unneeded generated files or choose an approved export folder";
  // Exactly 100 files can still be listed but leave no room for another. With more than that, the
  // listing above has already failed with its own message.
  if (entries.size() >= kArtifactListLimit) return std::unexpected(full);
  std::uint64_t total = 0;
  for (const auto& e : entries) {
    total += e["bytes"].get<std::uint64_t>();
    // A total of exactly 2,147,483,647 bytes still passes. Stopping at the first excess also keeps
    // the running sum small enough that it cannot wrap. The size of the file to come is not known
    // here and is not counted.
    if (total > kArtifactQuotaBytes) return std::unexpected(full);
  }
  return {};
}

std::expected<std::filesystem::path, std::string> new_artifact_path(const std::filesystem::path& folder,
                                                                   const std::optional<std::string>& base,
                                                                   std::string_view extension) {
  std::string cleaned;
  for (char c : trim_space(base ? std::string_view(*base) : std::string_view("quorvane"))) {
    // Multi-byte characters become one "-" each.
    const auto u = static_cast<unsigned char>(c);
    // Continuation bytes are skipped and the lead byte becomes the "-". The base " Mé dia! " is
    // thus trimmed to "Mé dia!" and turned into "M--dia-".
    if ((u & 0xC0) == 0x80) continue;
    cleaned += (ascii_alnum(u) || c == '_' || c == '-') ? c : '-';
  }
  const auto first = cleaned.find_first_not_of('-');
  cleaned = first == std::string::npos ? std::string() : cleaned.substr(first, cleaned.find_last_not_of('-') - first + 1);
  if (cleaned.empty()) cleaned = "quorvane-export";
  // The UUID is what keeps names apart when the same base is used again; the folder is not
  // searched for a clash, and no file is created.
  auto uuid = new_uuid_v4();
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  std::string_view ext = trim_space(extension);
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  std::string kept;
  // Other characters are dropped rather than replaced: ".MP4" gives "mp4" and "tar.gz" gives
  // "targz". If nothing remains, the call fails, since there is no default extension.
  for (char c : ext) {
    const auto u = static_cast<unsigned char>(c);
    if (ascii_alnum(u)) kept += static_cast<char>(std::tolower(u));
  }
  if (kept.empty()) return std::unexpected(std::string("automation export extension must be non-empty"));
  return folder / (cleaned + "-" + *uuid + "." + kept);
}

std::expected<json::Value, std::string> read_artifact_file(const std::filesystem::path& folder,
                                                           std::string_view name) {
  // This must come before openat: it ensures that the name has no separator and so refers to an
  // entry of the opened folder. The resulting path is used afterwards only to derive the MIME
  // type.
  auto path = resolve_artifact_name(folder, name);
  if (!path) return std::unexpected(std::move(path.error()));
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.get() < 0) return std::unexpected(system_text(errno));
  // Opened by name inside the folder, never through a link, never waiting on a FIFO; the
  // opened file itself is judged, so a swap after the name check changes nothing.
  Fd file{::openat(dir.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.get() < 0) {
    // With O_NOFOLLOW, opening a link fails with ELOOP, which is reported in the same words as the
    // link test in resolve_artifact_name.
    if (errno == ELOOP) return std::unexpected(std::string(kNotGeneratedFile));
    return std::unexpected(system_text(errno));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotGeneratedFile));
  if (static_cast<std::uint64_t>(st.st_size) > kArtifactReadLimit) {
    return std::unexpected(
        std::string("ARTIFACT_TOO_LARGE: Use the local path from list_artifacts for files larger than 8 MiB"));
  }
  // The spare byte reveals a file that grows after fstat. A file of 5 bytes gets a buffer of 6:
  // normally 5 bytes arrive and the next read returns 0. If the sixth is filled too, the buffer
  // doubles to 12 and reading goes on, up to one byte over the limit.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == bytes.size() && got <= kArtifactReadLimit) bytes.resize(std::min<std::size_t>(got * 2, kArtifactReadLimit + 1));
  }
  // The size test above used the size at opening; this one uses the bytes actually read.
  if (got > kArtifactReadLimit) return std::unexpected(std::string("ARTIFACT_TOO_LARGE"));
  // Cuts off the spare space, which would otherwise be encoded as trailing zero bytes.
  bytes.resize(got);
  json::Value out = json::Value::object();
  out["blob"] = base64_text(bytes);
  out["mimeType"] = artifact_mime_type(*path);
  out["uri"] = "quorvane://artifacts/" + std::string(name);
  return out;
}

std::expected<json::Value, std::string> list_mcp_artifacts(AutomationControlState& state, const Client& client,
                                                           std::string_view method, const json::Value& params) {
  return with_client_store(state, [&](McpClientRegistry& registry) -> std::expected<json::Value, std::string> {
    auto folder = mcp_artifacts_dir(registry.directory, client.id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // Any other method is answered as a read of a single artifact.
    if (method == "list_artifacts") return list_artifact_folder(*folder);
    // A missing name, or one that is not a string, stays empty and is refused by
    // resolve_artifact_name as invalid.
    std::string name;
    if (params.is_object()) {
      if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
    }
    return read_artifact_file(*folder, name);
  });
}

}  // namespace quorvane::automation
