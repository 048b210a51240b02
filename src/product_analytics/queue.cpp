#include "product_analytics/queue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <span>
#include <system_error>

#include "appconfig/app_config.h"
#include "base/atomic_file.h"
#include "records/analytics_retention.h"

namespace quorvane::product_analytics {

namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> storage_error() { return std::unexpected(std::string(kStorageError)); }

const auto& queue_desc() {
  using R = PersistedQueue;
  static const auto desc = qj::record<R>("PersistedQueue")
                               .field("schema_version", &R::schema_version)
                               .required()
                               .field("disclosure_version", &R::disclosure_version)
                               .required()
                               .field("consent_revision", &R::consent_revision)
                               .required()
                               .field("account_hint", &R::account_hint)
                               .optional()
                               .field("installation_id", &R::installation_id)
                               .required()
                               .field("events", &R::events)
                               .required()
                               .field("dropped_events", &R::dropped_events)
                               .required()
                               .deny_unknown_fields();
  return desc;
}

void add_saturating(uint64_t& count, uint64_t n) {
  count = n > std::numeric_limits<uint64_t>::max() - count ? std::numeric_limits<uint64_t>::max()
                                                           : count + n;
}

class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

bool fill_random(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> pending_name() {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<uint8_t, 6> raw{};
  if (!fill_random(raw)) return std::nullopt;
  std::string name(kPendingPrefix);
  // 62 * 4 = 248: bytes from 248 up would favour the first characters; the skew of the
  // remainder is harmless for a temporary name, but keep the draw even anyway.
  for (uint8_t b : raw) {
    while (b >= 248) {
      std::array<uint8_t, 1> again{};
      if (!fill_random(again)) return std::nullopt;
      b = again[0];
    }
    name.push_back(kChars[b % kChars.size()]);
  }
  return name;
}

// The names in the open folder `dir` (without "." and ".."), in the order listed.
bool list_folder(int dir, std::vector<std::string>& names) {
  int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return false;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return false;
  }
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) break;
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int list_errno = errno;
  ::closedir(d);
  return list_errno == 0;
}

// Removes everything inside the open folder `dir`, following no link.
bool clear_folder(int dir) {
  std::vector<std::string> names;
  if (!list_folder(dir, names)) return false;
  for (const auto& name : names) {
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0 || !clear_folder(sub.get())) return false;
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return false;
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return false;
    }
  }
  return true;
}

}  // namespace

fs::path analytics_folder_in(const fs::path& app_data) {
  return app_data / std::string(kAnalyticsFolderName);
}

bool is_canonical_uuid_v4(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

bool valid_account_hint(const std::optional<std::string>& hint) {
  if (!hint) return true;
  if (hint->empty() || hint->size() > 128) return false;
  return std::all_of(hint->begin(), hint->end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '-' || c == '_';
  });
}

bool queued_events_valid(const std::vector<QueuedEvent>& events,
                         std::string_view installation_id) {
  for (const auto& e : events) {
    if (e.schema_version != 1 || e.installation_id != installation_id ||
        !is_canonical_uuid_v4(e.event_id) || !is_canonical_uuid_v4(e.session_id) ||
        e.app_version.empty() || e.app_version.size() > 64 ||
        (e.platform != "windows" && e.platform != "macos" && e.platform != "linux")) {
      return false;
    }
  }
  return true;
}

std::expected<std::optional<PersistedQueue>, std::string> load_analytics_queue(
    const fs::path& folder) {
  const fs::path path = folder / std::string(kQueueFileName);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<PersistedQueue>{};
    return storage_error();
  }
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxQueueBytes)) {
    return storage_error();
  }
  // Non-blocking, and checked again once open: the path may have been swapped for a FIFO
  // or a device since it was looked at.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return storage_error();
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return storage_error();
  std::string text(kMaxQueueBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return storage_error();
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxQueueBytes) return storage_error();
  text.resize(got);
  auto in = qj::make_text_input(text);
  PersistedQueue q;
  const auto& info = queue_desc().info();
  if (!qj::read_record(info, &q, *in, info.expecting, info.length_text) || !in->finish()) {
    return storage_error();
  }
  if (q.schema_version != 1 || q.disclosure_version != kDisclosureVersion ||
      !is_canonical_uuid_v4(q.consent_revision) || !is_canonical_uuid_v4(q.installation_id) ||
      !valid_account_hint(q.account_hint) || q.events.size() > kMaxQueuedEvents ||
      !queued_events_valid(q.events, q.installation_id)) {
    return storage_error();
  }
  return std::optional<PersistedQueue>(std::move(q));
}

std::string serialize_persisted_queue(const PersistedQueue& queue) {
  std::string s;
  qj::TextOutput out(s, qj::Layout::compact);
  queue_desc().write(&queue, out);
  return s;
}

StorageResult persist_analytics_queue(const fs::path& folder, const PersistedQueue& queue) {
  return persist_analytics_queue_text(folder, serialize_persisted_queue(queue));
}

StorageResult persist_analytics_queue_text(const fs::path& folder, std::string_view bytes) {
  if (bytes.size() > kMaxQueueBytes) return storage_error();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return storage_error();
  fs::path tmp;
  int created = -1;
  // A taken name is drawn again; never an existing file is opened.
  for (int attempt = 0; attempt < 64 && created < 0; ++attempt) {
    auto name = pending_name();
    if (!name) return storage_error();
    tmp = folder / *name;
    created = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (created < 0 && errno != EEXIST) return storage_error();
  }
  if (created < 0) return storage_error();
  Fd fd(created);
  const auto span = std::as_bytes(std::span(bytes.data(), bytes.size()));
  if (!base::write_all(fd.get(), span) || ::fsync(fd.get()) != 0 ||
      ::rename(tmp.c_str(), (folder / std::string(kQueueFileName)).c_str()) != 0) {
    ::close(fd.release());
    ::unlink(tmp.c_str());
    return storage_error();
  }
  if (::close(fd.release()) != 0) return storage_error();
  return {};
}

StorageResult remove_stale_pending_files(const fs::path& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return {};
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return storage_error();
  std::vector<std::string> names;
  if (!list_folder(dir.get(), names)) return storage_error();
  for (const auto& name : names) {
    if (!name.starts_with(kPendingPrefix)) continue;
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return storage_error();
  }
  return {};
}

StorageResult remove_analytics_folder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT) return {};
    return storage_error();
  }
  if (!clear_folder(dir.get())) return storage_error();
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return storage_error();
  return {};
}

PersistedQueue new_persisted_queue(std::optional<std::string> account_hint,
                                   std::string consent_revision) {
  PersistedQueue q;
  q.schema_version = 1;
  q.disclosure_version = std::string(kDisclosureVersion);
  q.consent_revision = std::move(consent_revision);
  q.account_hint = std::move(account_hint);
  q.installation_id = base::random_uuid_v4();
  return q;
}

std::string append_queued_event(PersistedQueue& queue, ProductEvent event, std::string_view session_id,
                                AnalyticsTime occurred_at) {
  QueuedEvent e;
  e.event_id = base::random_uuid_v4();
  e.schema_version = 1;
  e.installation_id = queue.installation_id;
  e.session_id = std::string(session_id);
  e.occurred_at = occurred_at;
  e.app_version = std::string(appconfig::kVersion);
  e.platform = std::string(kPlatform);
  e.event = std::move(event);
  queue.events.push_back(std::move(e));
  return apply_queue_limits(queue, occurred_at);
}

std::string apply_queue_limits(PersistedQueue& queue, AnalyticsTime reference) {
  const auto before = queue.events.size();
  std::erase_if(queue.events, [&](const QueuedEvent& e) {
    return !records::event_within_retention_window(reference, e.occurred_at);
  });
  add_saturating(queue.dropped_events, before - queue.events.size());
  // Events beyond the count bound go without serialising; then the oldest go until the
  // queue's text fits.
  if (queue.events.size() > kMaxQueuedEvents) {
    const auto extra = queue.events.size() - kMaxQueuedEvents;
    queue.events.erase(queue.events.begin(),
                       queue.events.begin() + static_cast<std::ptrdiff_t>(extra));
    add_saturating(queue.dropped_events, extra);
  }
  // The text is the members around the events and the events' own texts joined by commas,
  // so each event is written once here, however many have to go, and the text is made from
  // the pieces.
  PersistedQueue frame;
  frame.schema_version = queue.schema_version;
  frame.disclosure_version = queue.disclosure_version;
  frame.consent_revision = queue.consent_revision;
  frame.account_hint = queue.account_hint;
  frame.installation_id = queue.installation_id;
  frame.dropped_events = queue.dropped_events;
  const auto digits = [](uint64_t v) {
    size_t n = 1;
    while (v >= 10) {
      v /= 10;
      ++n;
    }
    return n;
  };
  const size_t frame_bytes = serialize_persisted_queue(frame).size() - digits(frame.dropped_events);
  std::vector<std::string> texts;
  texts.reserve(queue.events.size());
  size_t events_bytes = 0;
  for (const auto& e : queue.events) {
    std::string text;
    qj::TextOutput out(text, qj::Layout::compact);
    serialize_queued_event(e, out);
    events_bytes += text.size();
    texts.push_back(std::move(text));
  }
  size_t drop = 0;
  const auto total = [&] {
    const size_t kept = texts.size() - drop;
    return frame_bytes + digits(frame.dropped_events) + events_bytes + (kept > 1 ? kept - 1 : 0);
  };
  while (drop < texts.size() && total() > kMaxQueueBytes) {
    events_bytes -= texts[drop].size();
    ++drop;
    add_saturating(frame.dropped_events, 1);
  }
  queue.events.erase(queue.events.begin(), queue.events.begin() + static_cast<std::ptrdiff_t>(drop));
  queue.dropped_events = frame.dropped_events;
  // {"schema_version":..,"events":[],"dropped_events":N}: the events go between the brackets.
  std::string text = serialize_persisted_queue(frame);
  static constexpr std::string_view kEmptyEvents = "\"events\":[]";
  const size_t at = text.find(kEmptyEvents);
  if (at == std::string::npos) return serialize_persisted_queue(queue);
  std::string joined;
  joined.reserve(text.size() + events_bytes + texts.size());
  joined.append(text, 0, at + kEmptyEvents.size() - 1);
  for (size_t i = drop; i < texts.size(); ++i) {
    if (i != drop) joined += ',';
    joined += texts[i];
  }
  joined.append(text, at + kEmptyEvents.size() - 1);
  return joined;
}

void drop_acknowledged_events(PersistedQueue& queue,
                              const std::unordered_set<std::string>& event_ids) {
  std::erase_if(queue.events,
                [&](const QueuedEvent& e) { return event_ids.contains(e.event_id); });
}

}  // namespace quorvane::product_analytics
