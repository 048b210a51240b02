/*
 * Keeps the refresh token in the platform's secret store and a small JSON record beside it on
 * disk. Loading, saving and deleting take the file lock before they touch the secret and hold it
 * until they return; any rewrite of the record comes last, so a secret-store failure leaves the
 * record as it was. The worker read does without the lock and reports one fixed error. The first
 * failure ends an operation and is returned as its error text.
 */
#include "commands/auth/auth_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"
#include "json/nlohmann.h"
#include "json/record.h"
#include "platform/secret_store.h"

namespace quorvane::commands::auth {

namespace qj = quorvane::json;
namespace fs = std::filesystem;

// The names given here are the JSON members read from the record; auth_store_record_text writes
// the same names by hand, so a renamed or added field has to change in both places.
inline const auto& describe(qj::tag<AuthStoreRecord>) {
  static const auto desc = qj::record<AuthStoreRecord>("AuthStoreRecord")
                               .field("version", &AuthStoreRecord::version)
                               .field("refreshToken", &AuthStoreRecord::refreshToken)
                               .field("updatedAt", &AuthStoreRecord::updatedAt);
  return desc;
}

namespace {

constexpr std::string_view kPrefix = "AUTH_STORAGE:";

std::unexpected<std::string> storage_error(std::string_view what, std::string_view detail = {}) {
  std::string text(kPrefix);
  text += what;
  text += detail;
  return std::unexpected(std::move(text));
}

std::string errno_text(int code) { return std::error_code(code, std::system_category()).message(); }

// The record with the token removed and the given time, as every writer stores it.
AuthStoreRecord rewritten(std::string updated_at) {
  // The absent token makes auth_store_record_text leave the member out, which is how a rewrite
  // removes a token of the earlier form.
  return AuthStoreRecord{.version = 1, .refreshToken = std::nullopt, .updatedAt = std::move(updated_at)};
}

}  // namespace

AuthStoreLock::~AuthStoreLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string auth_store_time(std::int64_t unix_nanoseconds) {
  std::int64_t seconds = unix_nanoseconds / 1'000'000'000;
  std::int64_t nanos = unix_nanoseconds % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder;
  // borrowing one second makes it positive. For -1 the pair 0 and -1 becomes -1 second and
  // 999999999, printed as 1969-12-31T23:59:59.999999999+00:00.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(head);
  char frac[16];
  // Picks the shortest form that loses nothing: 1500000000 gives 1 second and 500000000
  // nanoseconds, a whole number of milliseconds, so the text is 1970-01-01T00:00:01.500+00:00.
  // Whole seconds get no fraction.
  if (nanos == 0) {
  } else if (nanos % 1'000'000 == 0) {
    std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    out += frac;
  } else if (nanos % 1'000 == 0) {
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
    out += frac;
  } else {
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    out += frac;
  }
  return out + "+00:00";
}

std::string auth_store_time_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return auth_store_time(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

std::expected<fs::path, std::string> auth_store_path(const AuthStoreServices& services) {
  auto dir = platform::known_folder(platform::KnownFolder::AppData, services.env);
  if (!dir) return storage_error("Couldn't resolve app data dir: ", dir.error());
  std::error_code ec;
  if (!fs::exists(*dir, ec)) {
    fs::create_directories(*dir, ec);
    if (ec) return storage_error("Couldn't create app data dir: ", ec.message());
  }
  return *dir / kAuthRecordFile;
}

std::expected<AuthStoreLock, std::string> lock_auth_store(const fs::path& record) {
  const fs::path parent = record.parent_path();
  if (parent.empty()) return storage_error("Invalid auth store path");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return storage_error("Couldn't create auth store dir: ", ec.message());
  fs::path lock_path = record;
  // Replaces .json, so auth_session.json becomes auth_session.json.lock. A separate file is needed
  // because writers rename a new file over the record, and a lock on the record would stay with
  // the replaced one.
  lock_path.replace_extension("json.lock");
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return storage_error("Couldn't open auth store lock: ", errno_text(errno));
  // flock belongs to the open file, so it also keeps apart two threads of this process.
  int rc;
  // A signal can interrupt the wait; that is no failure, so the call is repeated.
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int code = errno;
    ::close(fd);
    return storage_error("Couldn't lock auth store: ", errno_text(code));
  }
  return AuthStoreLock(fd);
}

AuthStoreRecord read_auth_store_record(const fs::path& record) {
  std::ifstream in(record, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  // The record is a JSON object (the array form of records is no record file).
  const std::string content = text.str();
  const size_t first = content.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || content[first] != '{') return {};
  auto parsed = qj::from_text<AuthStoreRecord>(content);
  if (!parsed) return {};
  // Keeps the rule that a present token is non-empty, so load_auth_store does not migrate an empty
  // one.
  if (parsed->refreshToken && parsed->refreshToken->empty()) parsed->refreshToken.reset();
  return std::move(*parsed);
}

std::string auth_store_record_text(const AuthStoreRecord& value) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["version"] = value.version;
  if (value.refreshToken) doc["refreshToken"] = *value.refreshToken;
  doc["updatedAt"] = value.updatedAt ? nlohmann::ordered_json(*value.updatedAt) : nullptr;
  return doc.dump(2);
}

AuthResult write_auth_store_record(const fs::path& record, const AuthStoreRecord& value) {
  const fs::path parent = record.parent_path();
  if (parent.empty()) return storage_error("Invalid auth store path: ", record.string());
  std::error_code ec;
  if (!fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return storage_error("Couldn't create auth store dir: ", ec.message());
  }
  std::string text;
  // dump throws when a string is not valid UTF-8; the exception becomes an ordinary error here,
  // before the old record is touched.
  try {
    text = auth_store_record_text(value);
  } catch (const std::exception& e) {
    return storage_error("Couldn't serialize auth store: ", e.what());
  }
  // The replace: a staging file ".auth-session-" and six random characters (mode 0600),
  // flushed, renamed over the record, and the folder flushed after the rename.
  base::AtomicWriteOptions options{.mode = 0600, .staging_prefix = ".auth-session-"};
  // The callback is told which step failed and must return a plain string, so the text is
  // unwrapped from storage_error's result. A step not named below is worded as a failed replace.
  options.failure_text = [](base::AtomicWriteStep step, std::string_view reason) -> std::string {
    using enum base::AtomicWriteStep;
    const std::string_view what = step == create  ? "Couldn't create auth staging file: "
                                  : step == write ? "Couldn't write auth store: "
                                  : step == flush ? "Couldn't sync auth store: "
                                                  : "Couldn't replace auth store: ";
    return std::move(storage_error(what, reason).error());
  };
  return base::atomic_write_file(record, std::string_view(text), std::move(options));
}

AuthToken read_auth_secret(std::string_view service) {
  auto secret = platform::read_secret(service, kAuthSecretUser);
  if (!secret) return storage_error("Secret-store read failed: ", secret.error());
  // An empty stored secret counts as nobody signed in, so callers see either no token or a
  // non-empty one.
  if (*secret && (*secret)->empty()) return std::optional<std::string>();
  return std::move(*secret);
}

AuthResult write_auth_secret(std::string_view service, std::string_view token) {
  auto written = platform::write_secret(service, kAuthSecretUser, token);
  if (!written) return storage_error("Secret-store write failed: ", written.error());
  return {};
}

AuthToken auth_store_read_worker(const AuthStoreServices& services) {
  const auto unavailable = [] { return std::unexpected(std::string(kAnalyticsAuthUnavailable)); };
  if (!platform::known_folder(platform::KnownFolder::AppData, services.env)) return unavailable();
  auto secret = read_auth_secret(kAuthSecretService);
  if (!secret) return unavailable();
  return secret;
}

AuthToken load_auth_store(const AuthStoreServices& services) {
  auto path = auth_store_path(services);
  if (!path) return std::unexpected(std::move(path.error()));
  auto lock = lock_auth_store(*path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto secret = read_auth_secret(kAuthSecretService);
  if (!secret) return secret;
  if (*secret) return secret;
  AuthStoreRecord record = read_auth_store_record(*path);
  if (!record.refreshToken) return std::optional<std::string>();
  // A token of the earlier form: into the secret store, checked, and out of the record.
  const std::string token = *record.refreshToken;
  // The order protects the token: it leaves the record only after the secret store has returned
  // the same text. A failure before that leaves the record as it was. If only the record write
  // fails, this call reports an error, but the token is already in the secret store for the next
  // load.
  if (auto written = write_auth_secret(kAuthSecretService, token); !written) {
    return std::unexpected(std::move(written.error()));
  }
  auto back = read_auth_secret(kAuthSecretService);
  if (!back) return back;
  if (!*back) return storage_error("Secret-store migration verification failed");
  if (**back != token) return storage_error("Secret-store migration mismatch");
  if (auto written = write_auth_store_record(*path, rewritten(auth_store_time_now())); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::optional<std::string>(token);
}

AuthResult save_auth_refresh_token(std::string_view token, const AuthStoreServices& services) {
  auto path = auth_store_path(services);
  if (!path) return std::unexpected(std::move(path.error()));
  // Taken before the wait for the lock, so the record shows when the save was asked for, not when
  // the lock came free.
  const std::string updated_at = auth_store_time_now();
  auto lock = lock_auth_store(*path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  (void)read_auth_store_record(*path);
  if (auto written = write_auth_secret(kAuthSecretService, token); !written) return written;
  auto back = read_auth_secret(kAuthSecretService);
  if (!back) return std::unexpected(std::move(back.error()));
  if (!*back) return storage_error("Secret-store verification failed");
  if (**back != token) return storage_error("Secret-store verification mismatch");
  // Also drops a token of the earlier form still in the record, so load_auth_store cannot fall
  // back to it later.
  return write_auth_store_record(*path, rewritten(updated_at));
}

// Takes the lock itself, so the caller must not hold one: flock on a second open of the file would
// wait for the first for ever.
AuthResult delete_auth_secret(const fs::path& record, std::string_view service) {
  auto lock = lock_auth_store(record);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto removed = platform::delete_secret(service, kAuthSecretUser); !removed) {
    return storage_error("Secret-store delete failed: ", removed.error());
  }
  std::error_code ec;
  if (!fs::exists(record, ec)) return {};
  (void)read_auth_store_record(record);
  // Without this a token of the earlier form would survive the deletion, and the next load would
  // move it back into the secret store.
  return write_auth_store_record(record, rewritten(auth_store_time_now()));
}

}  // namespace quorvane::commands::auth
