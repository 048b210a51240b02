#include "product_analytics/queue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <span>
#include <system_error>

#include "appconfig/app_config.h"
#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "records/analytics_retention.h"

namespace quorvane::product_analytics {

namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> storage_error() { return std::unexpected(std::string(kStorageError)); }

void add_saturating(uint64_t& count, uint64_t n) {
  count = n > std::numeric_limits<uint64_t>::max() - count ? std::numeric_limits<uint64_t>::max()
                                                           : count + n;
}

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
      base::UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0 || !clear_folder(sub.get())) return false;
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return false;
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return false;
    }
  }
  return true;
}

size_t decimal_digits(uint64_t v) {
  size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

// The queue written without its events, {..."events":[],"dropped_events":N}, split where
// the events' texts go.
QueueText queue_frame(const PersistedQueue& q, uint64_t dropped_events) {
  PersistedQueue frame;
  frame.schema_version = q.schema_version;
  frame.disclosure_version = q.disclosure_version;
  frame.consent_revision = q.consent_revision;
  frame.account_hint = q.account_hint;
  frame.installation_id = q.installation_id;
  frame.dropped_events = dropped_events;
  std::string text;
  qj::TextOutput out(text, qj::Layout::compact);
  describe(qj::tag<PersistedQueue>{}).write(&frame, out);
  // The members after "events" hold no text, so the last match is the member itself.
  static constexpr std::string_view kEmptyEvents = "\"events\":[]";
  const size_t at = text.rfind(kEmptyEvents);
  if (at == std::string::npos) std::abort();  // the record always writes the member
  const size_t split = at + kEmptyEvents.size() - 1;
  QueueText t;
  t.tail = text.substr(split);
  text.resize(split);
  t.head = std::move(text);
  return t;
}

using WrittenEvents = std::vector<std::shared_ptr<const WrittenEvent>>;

// The index in `written` of the text of `e`, looked for from `cursor` on (the writers walk
// the events in order, and the texts are in the order of the last write, so an event comes
// at or after the last one found). An entry with the event's id whose copy differs (the
// event changed since) is passed over and answers none.
std::optional<size_t> written_index(const WrittenEvents& written, size_t& cursor,
                                    const QueuedEvent& e) {
  for (size_t k = cursor; k < written.size(); ++k) {
    // An entry already taken (or left empty by a write that did not finish) is passed over.
    if (!written[k] || written[k]->event.event_id != e.event_id) continue;
    cursor = k + 1;
    if (written[k]->event == e) return k;
    return std::nullopt;
  }
  return std::nullopt;
}

// Writes all of the pieces, in order, retrying short writes and EINTR.
bool write_pieces(int fd, std::vector<iovec>& pieces) {
  size_t at = 0;
  while (at < pieces.size()) {
    const int n = static_cast<int>(std::min<size_t>(pieces.size() - at, IOV_MAX));
    const ssize_t written = ::writev(fd, pieces.data() + at, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t left = static_cast<size_t>(written);
    while (at < pieces.size() && left >= pieces[at].iov_len) left -= pieces[at++].iov_len;
    if (left > 0) {
      pieces[at].iov_base = static_cast<char*>(pieces[at].iov_base) + left;
      pieces[at].iov_len -= left;
    } else if (written == 0 && at < pieces.size()) {
      return false;  // nothing taken of a piece with bytes in it
    }
  }
  return true;
}

// The queue file's write: `bytes` in all, through a new "pending-" file that is flushed and
// renamed over the queue file.
StorageResult persist_queue_bytes(const fs::path& folder, std::vector<iovec> pieces, size_t bytes) {
  if (bytes > kMaxQueueBytes) return storage_error();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return storage_error();
  fs::path tmp;
  base::UniqueFd fd;
  // A taken name is drawn again; never an existing file is opened.
  for (int attempt = 0; attempt < 64 && !fd; ++attempt) {
    auto name = pending_name();
    if (!name) return storage_error();
    tmp = folder / *name;
    // Held locked until the rename, so that the clean-up of another editor spares it.
    fd = base::create_held_file(tmp, 0600);
    if (!fd && errno != EEXIST) return storage_error();
  }
  if (!fd) return storage_error();
  if (!write_pieces(fd.get(), pieces) || ::fsync(fd.get()) != 0 ||
      ::rename(tmp.c_str(), (folder / std::string(kQueueFileName)).c_str()) != 0) {
    fd.reset();
    ::unlink(tmp.c_str());
    return storage_error();
  }
  return {};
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
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
  const auto& info = describe(qj::tag<PersistedQueue>{}).info();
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

size_t QueueText::size() const {
  size_t n = head.size() + tail.size() + (events.empty() ? 0 : events.size() - 1);
  for (const auto& e : events) n += e->text.size();
  return n;
}

std::string QueueText::joined() const {
  std::string s;
  s.reserve(size());
  s += head;
  for (size_t i = 0; i < events.size(); ++i) {
    if (i != 0) s += ',';
    s += events[i]->text;
  }
  s += tail;
  return s;
}

std::string serialize_persisted_queue(const PersistedQueue& queue) {
  const QueueText frame = queue_frame(queue, queue.dropped_events);
  std::string s = frame.head;
  size_t cursor = 0;
  for (size_t i = 0; i < queue.events.size(); ++i) {
    if (i != 0) s += ',';
    const auto& e = queue.events[i];
    if (auto at = written_index(queue.written_events, cursor, e)) {
      s += queue.written_events[*at]->text;
    } else {
      qj::TextOutput out(s, qj::Layout::compact);
      serialize_queued_event(e, out);
    }
  }
  s += frame.tail;
  return s;
}

StorageResult persist_analytics_queue(const fs::path& folder, const PersistedQueue& queue) {
  const std::string text = serialize_persisted_queue(queue);
  return persist_queue_bytes(folder, {iovec{const_cast<char*>(text.data()), text.size()}},
                             text.size());
}

StorageResult persist_analytics_queue_text(const fs::path& folder, const QueueText& text) {
  static char comma = ',';
  std::vector<iovec> pieces;
  pieces.reserve(2 * text.events.size() + 2);
  const auto add = [&](const std::string& s) {
    pieces.push_back({const_cast<char*>(s.data()), s.size()});
  };
  add(text.head);
  for (size_t i = 0; i < text.events.size(); ++i) {
    if (i != 0) pieces.push_back({&comma, 1});
    add(text.events[i]->text);
  }
  add(text.tail);
  return persist_queue_bytes(folder, std::move(pieces), text.size());
}

StorageResult remove_stale_pending_files(const fs::path& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return {};
  base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return storage_error();
  std::vector<std::string> names;
  if (!list_folder(dir.get(), names)) return storage_error();
  for (const auto& name : names) {
    if (!name.starts_with(kPendingPrefix)) continue;
    // The write of another editor sharing the folder holds its file locked until its rename:
    // that one is still being written, and stays.
    const base::UniqueFd entry(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (entry && ::flock(entry.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return storage_error();
  }
  return {};
}

StorageResult remove_analytics_folder(const fs::path& folder) {
  base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

QueueText append_queued_event(PersistedQueue& queue, ProductEvent event,
                              std::string_view session_id, AnalyticsTime occurred_at) {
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

QueueText apply_queue_limits(PersistedQueue& queue, AnalyticsTime reference) {
  const auto before = queue.events.size();
  std::erase_if(queue.events, [&](const QueuedEvent& e) {
    return !records::event_within_retention_window(reference, e.occurred_at);
  });
  add_saturating(queue.dropped_events, before - queue.events.size());
  // Events beyond the count bound go without serialising.
  if (queue.events.size() > kMaxQueuedEvents) {
    const auto extra = queue.events.size() - kMaxQueuedEvents;
    queue.events.erase(queue.events.begin(),
                       queue.events.begin() + static_cast<std::ptrdiff_t>(extra));
    add_saturating(queue.dropped_events, extra);
  }
  // The queue's text is its frame and the events' texts joined by commas, so each event's
  // text is taken from the last write or written once here, and the oldest go until the
  // whole fits without writing the whole again.
  WrittenEvents written;
  written.reserve(queue.events.size());
  size_t events_bytes = 0;
  size_t cursor = 0;
  for (const auto& e : queue.events) {
    if (auto at = written_index(queue.written_events, cursor, e)) {
      written.push_back(std::move(queue.written_events[*at]));
    } else {
      std::string text;
      qj::TextOutput out(text, qj::Layout::compact);
      serialize_queued_event(e, out);
      written.push_back(std::make_shared<const WrittenEvent>(WrittenEvent{e, std::move(text)}));
    }
    events_bytes += written.back()->text.size();
  }
  uint64_t dropped = queue.dropped_events;
  const size_t frame_bytes = queue_frame(queue, 0).size() - 1;  // without the count's digit
  size_t drop = 0;
  const auto total = [&] {
    const size_t kept = written.size() - drop;
    return frame_bytes + decimal_digits(dropped) + events_bytes + (kept > 1 ? kept - 1 : 0);
  };
  while (drop < written.size() && total() > kMaxQueueBytes) {
    events_bytes -= written[drop]->text.size();
    ++drop;
    add_saturating(dropped, 1);
  }
  const auto first = static_cast<std::ptrdiff_t>(drop);
  queue.events.erase(queue.events.begin(), queue.events.begin() + first);
  written.erase(written.begin(), written.begin() + first);
  queue.dropped_events = dropped;
  queue.written_events = std::move(written);

  QueueText text = queue_frame(queue, queue.dropped_events);
  text.events = queue.written_events;
  return text;
}

void drop_acknowledged_events(PersistedQueue& queue,
                              const std::unordered_set<std::string>& event_ids) {
  std::erase_if(queue.events,
                [&](const QueuedEvent& e) { return event_ids.contains(e.event_id); });
}

}  // namespace quorvane::product_analytics
