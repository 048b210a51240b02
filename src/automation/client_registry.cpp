/*
 * Keeps the paired clients of one installation in clients.json and holds a copy in memory whose
 * tokens are digests. A file stamp tells whether the held copy is still current, so an unchanged
 * file is not read again. Pairing and revoking run inside update_client_store, in a fixed order:
 * lock the store, lock the folder, refresh, change the list, save it, record the new stamp.
 * Changing the list before the refresh would drop what another editor had saved. Lookups hash the
 * token a caller presents and compare it with the stored digest.
 */
#include "automation/client_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/atomic_file.h"
#include "base/hex_text.h"
#include "base/unicode_text.h"
#include "json/record.h"
#include "platform/temp_root.h"

namespace quorvane::automation {

// These names are the keys of clients.json for both reading and writing, so renaming one also
// affects files that are already saved.
inline const auto& describe(json::tag<Client>) {
  static const auto desc = json::record<Client>("Client")
                               .field("id", &Client::id)
                               .required()
                               .field("name", &Client::name)
                               .required()
                               .field("edit", &Client::edit)
                               .required()
                               .field("readRoots", &Client::read_roots)
                               .required()
                               .field("writeRoots", &Client::write_roots)
                               .required()
                               .field("token", &Client::token)
                               .required();
  return desc;
}

namespace {

constexpr std::string_view kDigestPrefix = "sha256:";
constexpr std::string_view kNameRefusal =
    "Choose a client name (1–80 characters); at most 32 clients are supported";

std::string errno_text(int e) {
  return std::system_category().message(e);
}

// Cuts the 32 hex digits at 8, 12, 16 and 20, which gives the usual 8-4-4-4-12 groups.
std::string uuid_text(const std::array<unsigned char, 16>& b) {
  std::string h = base::lower_hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// A fresh version-4 UUID's 16 bytes.
std::expected<std::array<unsigned char, 16>, std::string> uuid_v4_bytes() {
  std::array<unsigned char, 16> b{};
  if (auto ok = random_bytes(b); !ok) return std::unexpected(std::move(ok.error()));
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant; the
  // other bits stay random. For example 0xab becomes 0x4b in byte 6, and 0xff becomes 0xbf in byte
  // 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return b;
}

// A fresh token: two version-4 UUIDs as 32 hex digits each.
std::expected<std::string, std::string> new_token() {
  std::string token;
  for (int i = 0; i < 2; ++i) {
    auto b = uuid_v4_bytes();
    if (!b) return std::unexpected(std::move(b.error()));
    token += base::lower_hex(*b);
  }
  return token;
}

// Accepts exactly the form token_digest writes: the 7-character prefix and 64 lower-case hex
// digits, 71 characters in all. A plain token from new_token also has 64 hex digits, so the prefix
// is what tells the two apart.
bool is_digest(std::string_view stored) {
  if (stored.size() != kDigestPrefix.size() + 64 || !stored.starts_with(kDigestPrefix)) {
    return false;
  }
  for (char c : stored.substr(kDigestPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Equal texts of equal length, compared without an early exit.
bool same_secret(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because CRYPTO_memcmp reads a.size() bytes from both texts.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Bytes that are not valid UTF-8 are replaced, so the result may name another path. Callers that
// write paths into JSON check paths_are_text first.
std::string path_text(const std::filesystem::path& p) {
  return base::encode_utf8(base::decode_utf8_lossy(p.native()));
}

// The program's path and the installation folder go into the connection file and the client
// configuration as JSON text; a path that is not Unicode text would be written as another one.
constexpr std::string_view kPathsNotText = "The program's folders must have valid Unicode names";

bool paths_are_text(const McpClientRegistry& registry) {
  return base::is_valid_utf8(registry.executable.native()) &&
         base::is_valid_utf8(registry.directory.native());
}

std::string trim_whitespace(std::string_view s) {
  return std::string(base::trim_unicode_whitespace(s));
}

// Turns the requested folders into real paths, in the order given. The first folder that fails
// ends the whole list with its error, and an empty list stays empty.
std::expected<std::vector<std::string>, std::string> normalise_roots(
    const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (const auto& root : roots) {
    std::error_code ec;
    // Resolves links and ".." parts and fails when the path does not exist, so the stored
    // permission names the real folder and not a link that could later point elsewhere.
    auto canonical = std::filesystem::canonical(root, ec);
    if (ec) return std::unexpected(ec.message());
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return std::unexpected(std::string("Folder permissions must name existing folders"));
    }
    // clients.json, the summaries and the configuration are JSON text: a folder whose real
    // path is not Unicode text cannot be stored there faithfully.
    if (!base::is_valid_utf8(canonical.native())) {
      return std::unexpected(std::string("Folder paths must be valid Unicode text"));
    }
    out.push_back(canonical.native());
  }
  return out;
}

}  // namespace

std::expected<void, std::string> random_bytes(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // getrandom may deliver fewer bytes than asked for. If 10 of 16 arrive, the next round asks
    // for 6 at offset 10; a call interrupted by a signal is simply repeated.
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("random source unavailable: " + errno_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::string> new_uuid_v4() {
  auto b = uuid_v4_bytes();
  if (!b) return std::unexpected(std::move(b.error()));
  return uuid_text(*b);
}

// The same name gives the same UUID on every run, which lets the installation folder be found
// again from the executable's path alone.
std::string uuid_v5_url(std::string_view name) {
  // The URL namespace of RFC 4122: 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
  static constexpr unsigned char ns[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                           0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  std::string input(reinterpret_cast<const char*>(ns), sizeof ns);
  input.append(name);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  std::array<unsigned char, 16> b{};
  // SHA-1 yields 20 bytes; the UUID takes the first 16, then has its version and variant bits set
  // over them.
  std::memcpy(b.data(), digest, 16);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x50);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return uuid_text(b);
}

// Hashes the token's text as it stands, so the digest depends on the exact characters, including
// the case of hex digits.
std::string token_digest(std::string_view plain_token) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(plain_token.data()), plain_token.size(), d.data());
  return std::string(kDigestPrefix) + base::lower_hex(d);
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::string_view bytes) {
  const auto name = target.filename();
  // A target such as "dir/" has an empty file name, and "." or ".." name folders, so none of them
  // can be replaced by a rename.
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(std::string("automation discovery path must name a file"));
  }
  auto uuid = new_uuid_v4();
  if (!uuid)
    return std::unexpected("failed to create automation discovery temp file: " + uuid.error());
  // For clients.json this gives ".clients.json.<uuid>.tmp". The fresh UUID keeps concurrent
  // writers from picking the same name.
  const std::string temp = "." + name.native() + "." + *uuid + ".tmp";
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";

  // The temporary file is created, renamed and removed relative to this descriptor, so all steps
  // act on the same folder even if its path changes meanwhile.
  int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return std::unexpected("failed to create automation discovery temp file: " + errno_text(errno));
  // O_EXCL makes the call fail if the name exists already, and 0600 keeps the contents from other
  // users from the moment the file appears.
  int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved before close, which may overwrite errno.
    int e = errno;
    ::close(dir);
    return std::unexpected("failed to create automation discovery temp file: " + errno_text(e));
  }
  // Shared clean-up for the steps up to the rename. The reason text is built by the caller before
  // this runs, so the close and unlink calls here cannot change the errno it reports.
  auto fail = [&](std::string_view what, std::string reason) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    ::close(dir);
    return std::unexpected(std::string(what) + reason);
  };
  if (auto w = base::write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size()))); !w) {
    return fail("failed to write automation discovery temp file: ", w.error());
  }
  // The contents must reach the disk before the rename; otherwise a crash could leave the final
  // name on an incomplete file.
  if (::fsync(fd) != 0)
    return fail("failed to sync automation discovery temp file: ", errno_text(errno));
  int closed = ::close(fd);
  // Marks the descriptor as closed, so that fail does not close the same number again, which may
  // by then belong to another file.
  fd = -1;
  if (closed != 0)
    return fail("failed to write automation discovery temp file: ", errno_text(errno));
  // Source and target are in one folder, hence on one file system, where rename replaces the
  // target in a single step: a reader sees the old file or the new one, never a mixture.
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    return fail("failed to publish automation discovery file: ", errno_text(errno));
  }
  // Flushes the folder entry, since the rename itself is not durable until then. The temporary
  // name is gone by now, so this branch closes the folder itself and does not use fail.
  if (::fsync(dir) != 0) {
    int e = errno;
    ::close(dir);
    return std::unexpected("failed to publish automation discovery file: " + errno_text(e));
  }
  ::close(dir);
  return {};
}

std::expected<void, std::string> ensure_mcp_data_dir(const std::filesystem::path& dir) {
  // Each missing level is made private; levels that exist already are left as they are.
  std::filesystem::path built;
  // Builds the path one part at a time: for /a/b it tries "/", "/a" and "/a/b". EEXIST is the
  // normal answer for levels that are already there.
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(errno_text(errno));
  }
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and hide it from the next check.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (S_ISLNK(st.st_mode))
    return std::unexpected(std::string("MCP data directory cannot be a symlink"));
  return platform::check_private_folder(dir);
}

std::filesystem::path connection_file_path(const std::filesystem::path& dir,
                                           std::string_view client_id) {
  return dir / (std::string(client_id) + ".json");
}

std::filesystem::path discovery_file_path(const std::filesystem::path& dir) {
  return dir / "instance.json";
}

std::string registry_file_text(const std::vector<Client>& clients) {
  return json::to_text(clients, json::Layout::indented);
}

std::expected<std::vector<Client>, std::string> parse_registry_file(std::string_view text) {
  auto clients = json::from_text<std::vector<Client>>(text);
  if (!clients) return std::unexpected("Read MCP clients: " + clients.error());
  for (auto& c : *clients) {
    // The test keeps digests as they are. Hashing a stored digest again would make every lookup of
    // that client fail.
    if (!is_digest(c.token)) c.token = token_digest(c.token);
  }
  return clients;
}

namespace {

struct RegistryFile {
  std::vector<Client> clients;
  base::FileStamp stamp;  // of the version read
};

// Reads the whole file and the stamp of that same version. A file that cannot be parsed is an
// error and yields no partial list.
std::expected<RegistryFile, std::string> read_registry_file(const std::filesystem::path& file) {
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_text(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  RegistryFile out;
  struct stat st {};
  // Taken from the open descriptor and not from the path: if another editor renames a new file
  // into place during the read, the stamp still belongs to the contents read here, and the next
  // refresh notices the change.
  if (::fstat(fd.get(), &st) == 0) out.stamp = base::file_stamp_of(st);
  auto clients = parse_registry_file(text);
  if (!clients) return std::unexpected(std::move(clients.error()));
  out.clients = std::move(*clients);
  return out;
}

}  // namespace

std::expected<McpClientRegistry, std::string> load_mcp_client_registry(
    const AutomationServices& services) {
  auto running = services.executable_path();
  if (!running) return std::unexpected(std::move(running.error()));
  std::filesystem::path exe = *running;
  // An AppImage runs from a temporary mount point, so its running path differs between starts.
  // APPIMAGE names the image file itself, which gives a stable folder key.
  if (auto appimage = services.env("APPIMAGE")) exe = *appimage;
  std::error_code ec;
  // Starting the program through a link leads to the same real path, and so to the same
  // installation folder.
  auto canonical = std::filesystem::canonical(exe, ec);
  if (ec) return std::unexpected(ec.message());

  auto app_data = services.app_data_folder();
  if (!app_data) return std::unexpected(std::move(app_data.error()));
  McpClientRegistry registry;
  registry.executable = canonical;
  registry.directory = *app_data / "mcp" / uuid_v5_url(path_text(canonical));
  if (auto ok = ensure_mcp_data_dir(registry.directory); !ok) return std::unexpected(ok.error());

  const auto file = registry.directory / "clients.json";
  struct stat st {};
  // Before the first pairing there is no clients.json, and the registry starts with no clients.
  if (::stat(file.c_str(), &st) != 0) return registry;
  auto read = read_registry_file(file);
  if (!read) return std::unexpected(std::move(read.error()));
  registry.clients = std::move(read->clients);
  registry.file = read->stamp;
  return registry;
}

std::expected<bool, std::string> hold_mcp_client_registry(std::optional<McpClientRegistry>& held,
                                                          const AutomationServices& services) {
  // The false answer tells with_client_store that the registry was held before and needs a
  // refresh; one loaded just now has already read the file.
  if (held) return false;
  auto loaded = load_mcp_client_registry(services);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  held = std::move(*loaded);
  return true;
}

std::expected<void, std::string> save_mcp_client_registry(const McpClientRegistry& registry) {
  return write_file_atomically(registry.directory / "clients.json",
                               registry_file_text(registry.clients));
}

std::expected<void, std::string> refresh_mcp_client_registry(McpClientRegistry& registry) {
  const auto file = registry.directory / "clients.json";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // An equal stamp means the held list came from this version of the file, so reading and parsing
  // are skipped.
  if (base::file_stamp_of(st) == registry.file) return {};
  auto read = read_registry_file(file);
  // The held list and its stamp are replaced only after a complete read, so the next refresh after
  // an error tries the file again.
  if (!read) return std::unexpected(std::move(read.error()));
  registry.clients = std::move(read->clients);
  registry.file = read->stamp;
  return {};
}

std::expected<base::UniqueFd, std::string> begin_mcp_client_update(McpClientRegistry& registry) {
  // The lock is taken on the folder because each save replaces clients.json with a new file: a
  // lock on the old file would not hold off an editor that opens the new one.
  base::UniqueFd lock(::open(registry.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock) {
    while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // The refresh must follow the lock. Done earlier, it could miss a save that another editor
  // finishes while this one waits.
  if (auto refreshed = refresh_mcp_client_registry(registry); !refreshed) {
    return std::unexpected(std::move(refreshed.error()));
  }
  // The lock lasts as long as this descriptor stays open, so the caller must keep the result until
  // its save is done.
  return lock;
}

std::expected<Client, std::string> find_paired_client(const std::vector<Client>& clients,
                                                      std::string_view id,
                                                      std::string_view plain_token) {
  // Only the digest of the presented token is compared, as the registry does not hold plain
  // tokens.
  return find_client_record(clients, id, token_digest(plain_token));
}

std::expected<Client, std::string> find_client_record(const std::vector<Client>& clients,
                                                      std::string_view id,
                                                      std::string_view stored_token) {
  for (const auto& c : clients) {
    // An unknown id and a wrong token end in the same error, so the answer does not tell which of
    // the two failed.
    if (c.id == id && same_secret(c.token, stored_token)) return c;
  }
  return std::unexpected(std::string(kClientRevoked));
}

json::Value client_summary_json(const Client& client) {
  json::Value v = json::Value::object();
  v["id"] = client.id;
  v["name"] = client.name;
  v["edit"] = client.edit;
  v["readRoots"] = client.read_roots;
  v["writeRoots"] = client.write_roots;
  return v;
}

std::expected<json::Value, std::string> build_mcp_client_config(const McpClientRegistry& registry,
                                                                std::string_view client_id) {
  for (const auto& c : registry.clients) {
    if (c.id != client_id) continue;
    if (!paths_are_text(registry)) return std::unexpected(std::string(kPathsNotText));
    json::Value server = json::Value::object();
    server["command"] = path_text(registry.executable);
    // The configuration passes the path of the connection file, not the token, which therefore
    // does not appear in the command line.
    server["args"] = json::Value::array(
        {"--mcp", "--connection", path_text(connection_file_path(registry.directory, c.id))});
    json::Value config = json::Value::object();
    config["mcpServers"]["quorvane"] = std::move(server);
    return config;
  }
  return std::unexpected(std::string(kUnknownClient));
}

// Creates a client with a fresh id and token, writes its connection file, then saves the registry.
// The answer holds the client's summary and its configuration, without the token.
std::expected<json::Value, std::string> pair_mcp_client(
    AutomationControlState& state, std::string_view name, bool edit,
    const std::vector<std::string>& read_roots, const std::vector<std::string>& write_roots) {
  return update_client_store(
      state, [&](McpClientRegistry& registry) -> std::expected<json::Value, std::string> {
        Client client;
        client.name = trim_whitespace(name);
        // The client count is that of the refreshed list, so clients paired by another editor
        // count towards the limit. With 32 present, the next pairing is refused.
        if (client.name.empty() || client.name.size() > kMaxClientNameBytes ||
            registry.clients.size() >= kMaxClients) {
          return std::unexpected(std::string(kNameRefusal));
        }
        if (!paths_are_text(registry)) return std::unexpected(std::string(kPathsNotText));
        auto id = new_uuid_v4();
        if (!id) return std::unexpected(std::move(id.error()));
        client.id = *id;
        client.edit = edit;
        auto reads = normalise_roots(read_roots);
        if (!reads) return std::unexpected(std::move(reads.error()));
        auto writes = normalise_roots(write_roots);
        if (!writes) return std::unexpected(std::move(writes.error()));
        client.read_roots = std::move(*reads);
        client.write_roots = std::move(*writes);
        auto token = new_token();
        if (!token) return std::unexpected(std::move(token.error()));

        // The connection file holds the only copy of the plain token; members in this order.
        nlohmann::ordered_json connection = nlohmann::ordered_json::object();
        connection["clientId"] = client.id;
        connection["token"] = *token;
        connection["discoveryPath"] = path_text(discovery_file_path(registry.directory));
        const auto connection_path = connection_file_path(registry.directory, client.id);
        // The connection file comes first: if it cannot be written, the registry has not been
        // touched yet.
        if (auto ok = write_file_atomically(connection_path, connection.dump()); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        // From here on the record carries the digest; the plain token stays in the local variable
        // and in the connection file.
        client.token = token_digest(*token);
        registry.clients.push_back(client);
        if (auto ok = save_mcp_client_registry(registry); !ok) {
          // The new client is the last element, so removing it restores the held list. Its
          // connection file goes too, as no registered client would belong to it.
          registry.clients.pop_back();
          std::error_code ec;
          std::filesystem::remove(connection_path, ec);
          return std::unexpected(std::move(ok.error()));
        }
        // Records this editor's own save, so that the next refresh does not take it for another
        // editor's change and read the file again.
        registry.file = base::file_stamp(registry.directory / "clients.json");
        json::Value answer = json::Value::object();
        answer["client"] = client_summary_json(client);
        // Read without a check because both ways to fail are ruled out: the client was added
        // above, and the paths were checked as text before that.
        answer["config"] = *build_mcp_client_config(registry, client.id);
        return answer;
      });
}

std::expected<void, std::string> revoke_mcp_client(AutomationControlState& state,
                                                   std::string_view client_id) {
  auto revoked = update_client_store(
      state, [&](McpClientRegistry& registry) -> std::expected<std::string, std::string> {
        auto it = std::find_if(registry.clients.begin(), registry.clients.end(),
                               [&](const Client& c) { return c.id == client_id; });
        if (it == registry.clients.end()) return std::unexpected(std::string(kUnknownClient));
        // Kept as a number because erase invalidates the iterator. If the save fails, the client
        // returns to its former place in the list.
        const auto index = it - registry.clients.begin();
        Client removed = std::move(*it);
        registry.clients.erase(it);
        if (auto ok = save_mcp_client_registry(registry); !ok) {
          registry.clients.insert(registry.clients.begin() + index, std::move(removed));
          return std::unexpected(std::move(ok.error()));
        }
        registry.file = base::file_stamp(registry.directory / "clients.json");
        std::error_code ec;
        // Removed only after the save has succeeded. An error here is ignored, since the client is
        // no longer in the registry and its token matches nothing.
        std::filesystem::remove(connection_file_path(registry.directory, removed.id), ec);
        return removed.id;
      });
  if (!revoked) return std::unexpected(std::move(revoked.error()));
  // Runs after update_client_store has returned and released both locks. Waiting requests of the
  // client are cancelled first, then the front end is told which client to stop.
  cancel_pending_control_requests(state, *revoked);
  json::Value payload = json::Value::object();
  payload["clientId"] = *revoked;
  (void)state.services.emit(kMcpStopEvent, payload.dump());
  return {};
}

std::expected<json::Value, std::string> get_mcp_client_config(AutomationControlState& state,
                                                              std::string_view client_id) {
  // Goes through with_client_store, so a client that another editor paired a moment ago can be
  // found here as well.
  return with_client_store(state, [&](McpClientRegistry& registry) {
    return build_mcp_client_config(registry, client_id);
  });
}

}  // namespace quorvane::automation
