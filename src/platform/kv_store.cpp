#include "platform/kv_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "base/atomic_file.h"

namespace quorvane::platform {
namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::filesystem::path, std::shared_ptr<KvStore>>& registry() {
  static std::map<std::filesystem::path, std::shared_ptr<KvStore>> stores;
  return stores;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Why the file cannot be used, or nothing with `values` filled (a missing file is empty).
struct Loaded {
  nlohmann::json values = nlohmann::json::object();
  std::optional<std::string> unreadable;  // the reason when the file exists but is unusable
  KvStore::FileStamp stamp;               // of the file read
};

std::expected<Loaded, std::string> load_file(const std::filesystem::path& path) {
  Loaded out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing file, or a folder on its path that is a plain file: nothing to read.
    if (errno == ENOENT || errno == ENOTDIR) return out;
    out.unreadable = std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.unreadable = std::strerror(errno);
    ::close(fd);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(path.string() + " is not a regular file");
  }
  out.stamp = base::file_stamp_of(st);
  // Reads block from here on.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.unreadable = std::strerror(errno);
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  try {
    auto value = nlohmann::json::parse(text);
    if (!value.is_object()) {
      out.unreadable = "the file's top-level value is not an object";
    } else {
      out.values = std::move(value);
    }
  } catch (const nlohmann::json::exception& e) {
    out.unreadable = e.what();
  }
  return out;
}

// Renames the unusable file aside under a name that does not exist yet.
std::expected<std::filesystem::path, std::string> keep_aside(const std::filesystem::path& path) {
  const std::string base = path.string() + unreadable_suffix(std::chrono::system_clock::now());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::filesystem::path target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    // Never over an existing file: a rename that refuses to replace, else (a file system
    // without it) a link and an unlink.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    if ((errno == EINVAL || errno == ENOSYS) && ::link(path.c_str(), target.c_str()) == 0) {
      if (::unlink(path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(target.c_str());
        return std::unexpected("cannot set aside unreadable " + path.string() + ": " + reason);
      }
      return target;
    }
    if (errno != EEXIST) {
      return std::unexpected("cannot set aside unreadable " + path.string() + ": " +
                             std::strerror(errno));
    }
  }
  return std::unexpected("cannot set aside unreadable " + path.string() +
                         ": too many kept-aside files");
}

}  // namespace

std::string unreadable_suffix(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(".unreadable-") + buf;
}

KvStore::KvStore(std::filesystem::path path, nlohmann::json values, FileStamp stamp,
                 KvStoreOptions options)
    : path_(std::move(path)),
      options_(std::move(options)),
      values_(std::move(values)),
      stamp_(stamp) {}

std::expected<std::shared_ptr<KvStore>, std::string> KvStore::open(std::string_view file_name,
                                                                   const KvStoreOptions& options,
                                                                   const EnvLookup& env) {
  if (!is_plain_file_name(file_name)) {
    return std::unexpected("invalid store file name \"" + std::string(file_name) + "\"");
  }
  auto folder = ensure_known_folder(KnownFolder::AppData, env);
  if (!folder) return std::unexpected(folder.error());
  return open_at(*folder / std::string(file_name), options);
}

std::expected<std::shared_ptr<KvStore>, std::string> KvStore::open_at(
    const std::filesystem::path& file, const KvStoreOptions& options) {
  if (!file.is_absolute() || !file.has_filename()) {
    return std::unexpected("store path " + file.string() + " is not an absolute file path");
  }
  const std::filesystem::path key = file.lexically_normal();
  std::lock_guard lock(registry_mutex());
  auto& stores = registry();
  if (auto it = stores.find(key); it != stores.end()) return it->second;

  auto loaded = load_file(key);
  if (!loaded) return std::unexpected(loaded.error());
  if (loaded->unreadable) {
    auto kept = keep_aside(key);
    if (!kept) return std::unexpected(kept.error());
    if (options.on_kept_aside) options.on_kept_aside(key, *kept, *loaded->unreadable);
    loaded->stamp = {};
  }
  auto store = std::make_shared<KvStore>(key, std::move(loaded->values), loaded->stamp, options);
  stores.emplace(key, store);
  return store;
}

KvStore::UpdateLock KvStore::lock_for_update() {
  std::unique_lock<std::mutex> in_process(update_mutex_);
  // The other editors' updates of this file wait on the lock file (and this one on theirs).
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  const std::string lock_path = path_.string() + ".lock";
  base::UniqueFd lock_file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock_file) lock_file = base::UniqueFd(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (lock_file) {
    while (::flock(lock_file.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  reload_if_replaced();
  return UpdateLock(std::move(in_process), std::move(lock_file));
}

void KvStore::reload_if_replaced() {
  std::lock_guard lock(data_mutex_);
  const FileStamp now = base::file_stamp(path_);
  // Unchanged, or gone (nothing there to take in; the next save writes it again).
  if (now == stamp_ || !now.exists) return;
  auto loaded = load_file(path_);
  if (!loaded) return;  // not a regular file: the save reports it
  if (loaded->unreadable) {
    // Another program left a file that cannot be read: it is kept, and so are these values.
    auto kept = keep_aside(path_);
    if (kept && options_.on_kept_aside) options_.on_kept_aside(path_, *kept, *loaded->unreadable);
    stamp_ = {};
    return;
  }
  values_ = std::move(loaded->values);
  stamp_ = loaded->stamp;
}

std::optional<nlohmann::json> KvStore::get(std::string_view key) const {
  std::lock_guard lock(data_mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void KvStore::set(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(data_mutex_);
  values_[std::string(key)] = std::move(value);
}

std::expected<void, std::string> KvStore::save() {
  std::lock_guard lock(data_mutex_);
  std::string text = values_.dump(2);
  text.push_back('\n');
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  auto written = base::atomic_write_file(path_, text, base::AtomicWriteOptions{.mode = 0600});
  if (written) stamp_ = base::file_stamp(path_);
  return written;
}

}  // namespace quorvane::platform
