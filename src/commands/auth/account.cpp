/*
 * Signs a user in and out through a backend with PKCE and keeps the session's refresh token.
 * start_auth_sign_in stores a random state and verifier and sends only the verifier's hash;
 * complete_auth_callback looks the verifier up by state, sends it with the callback and adopts the
 * returned session. refresh_auth_session trades the stored token for a new session, and
 * sign_out_auth_session forgets it. The last three hold the services' gate exclusively, so they
 * run one at a time, while each change to the pending sign-ins takes the auth store's lock. The
 * register functions expose the four as commands on the blocking pool.
 */
#include "commands/auth/account.h"

#include <sys/random.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/unicode_text.h"
#include "base/whatwg_url.h"
#include "commands/auth/session_records.h"
#include "commands/deep_links/deep_links.h"
#include "json/nlohmann.h"
#include "logging/log.h"
#include "platform/folders.h"
#include "platform/secret_store.h"
#include "shell/blocking_pool.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::auth {

namespace {

// Each path is posted with an endpoint kind: start and sign-out use General, complete uses
// CodeExchange and refresh uses Refresh.
constexpr std::string_view kStartPath = "/desktop/auth/start";
constexpr std::string_view kCompletePath = "/desktop/auth/complete";
constexpr std::string_view kRefreshPath = "/desktop/auth/refresh";
constexpr std::string_view kSignOutPath = "/desktop/auth/sign-out";

// Failures travel as text whose leading tag tells their kind, here AUTH_STORAGE:. Callers may test
// such a tag, as refresh_auth_session does with AUTH_REFRESH_REJECTED:, so the tag must stay at
// the very start.
std::unexpected<std::string> storage_error(std::string_view what, std::string_view detail) {
  return std::unexpected("AUTH_STORAGE:" + std::string(what) + std::string(detail));
}

// Fills all `size` bytes or fails. getrandom may return fewer bytes than asked for, so the loop
// goes on from `done` until the buffer is full.
std::expected<void, std::string> random_bytes(unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::getrandom(out + done, size - done, 0);
    if (got < 0) {
      // A signal that interrupts the call is no failure; the same range is asked for again.
      if (errno == EINTR) continue;
      return std::unexpected("AUTH_BACKEND:Couldn't read random bytes: " +
                             std::error_code(errno, std::system_category()).message());
    }
    done += static_cast<size_t>(got);
  }
  return {};
}

// Reads exactly 16 bytes from `b` and writes 32 lower-case hex digits in groups of 8-4-4-4-12,
// which with the four hyphens makes 36 characters.
std::string uuid_text(const unsigned char* b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

// Base64 with "-" and "_" in the last two places of the alphabet and no "=" padding, so the text
// can stand in a URL unescaped. 32 bytes give ten groups of three (40 characters) and two bytes
// over (3 more), 43 in all.
std::string base64url(const unsigned char* data, size_t size) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += kChars[(v >> 6) & 63];
    out += kChars[v & 63];
  }
  // One byte left holds 8 bits and needs two characters; two bytes left hold 16 bits and need
  // three. The missing low bits are zero.
  if (i + 1 == size) {
    const unsigned v = data[i] << 16;
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
  } else if (i + 2 == size) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += kChars[(v >> 6) & 63];
  }
  return out;
}

// Compares without stopping at the first difference, so the time taken does not tell how much of a
// secret matched. CRYPTO_memcmp needs equal lengths, hence the size check first; a difference in
// length does return at once.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Uses the services' own clock when one is set. Otherwise it is the wall clock, as start times are
// kept in the secret store and must still mean something after a restart, which a steady clock
// does not promise.
std::int64_t now_seconds(const AccountServices& services) {
  if (services.now_seconds) return services.now_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// -- The pending sign-ins: one secret-store entry, a JSON array of {state, verifier, startedAt}.

std::vector<PendingSignIn> parse_pending(const std::string& text) {
  // Never fails: text that is not a JSON array gives an empty list, and an item with a missing or
  // wrongly typed field is skipped while the others are kept. A damaged entry thus counts as no
  // pending sign-in, and the next change writes over it.
  std::vector<PendingSignIn> out;
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    if (!item.is_object()) continue;
    const auto state = item.find("state");
    const auto verifier = item.find("verifier");
    const auto started = item.find("startedAt");
    if (state == item.end() || !state->is_string() || verifier == item.end() || !verifier->is_string() ||
        started == item.end() || !started->is_number_integer()) {
      continue;
    }
    out.push_back({state->get<std::string>(), verifier->get<std::string>(), started->get<std::int64_t>()});
  }
  return out;
}

// The field names must match those parse_pending looks for, or every stored sign-in would be
// skipped on the next read.
std::string pending_text(const std::vector<PendingSignIn>& pending) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const auto& p : pending) {
    doc.push_back({{"state", p.state}, {"verifier", p.verifier}, {"startedAt", p.started_at}});
  }
  return doc.dump();
}

// Keeps entries aged from 0 up to one second less than the lifetime. With a lifetime of 600, for
// example, an age of 599 stays and 600 goes. A start time in the future, as after the clock was
// set back, is dropped too, since its age cannot be told.
void keep_live(std::vector<PendingSignIn>& pending, std::int64_t now) {
  std::erase_if(pending, [&](const PendingSignIn& p) {
    return p.started_at > now || now - p.started_at >= kPendingSignInLifetime.count();
  });
}

// The caller must hold the auth store's lock. No stored entry gives an empty list, not an error.
// The expired entries are dropped from the result only; the store changes when a caller writes the
// list back. The list carries verifiers, which the caller has to wipe.
std::expected<std::vector<PendingSignIn>, std::string> read_pending_unlocked(std::int64_t now) {
  auto secret = platform::read_secret(kAuthSecretService, kPendingSignInUser);
  if (!secret) return storage_error("Secret-store read failed: ", secret.error());
  std::vector<PendingSignIn> pending;
  if (*secret) {
    pending = parse_pending(**secret);
    wipe_secret_text(**secret);
  }
  keep_live(pending, now);
  return pending;
}

// The caller must hold the auth store's lock. An empty list deletes the secret instead of storing
// an empty array.
std::expected<void, std::string> write_pending_unlocked(std::vector<PendingSignIn>& pending) {
  std::expected<void, std::string> result;
  if (pending.empty()) {
    auto removed = platform::delete_secret(kAuthSecretService, kPendingSignInUser);
    if (!removed) result = storage_error("Secret-store delete failed: ", removed.error());
  } else {
    std::string text = pending_text(pending);
    auto written = platform::write_secret(kAuthSecretService, kPendingSignInUser, text);
    wipe_secret_text(text);
    if (!written) result = storage_error("Secret-store write failed: ", written.error());
  }
  // Wipes the caller's verifiers whether or not the write succeeded, so the list is used up by
  // this call.
  for (auto& p : pending) wipe_secret_text(p.verifier);
  return result;
}

// Runs `change` on the live pending sign-ins under the store's lock and writes them back.
template <class Change>
std::expected<void, std::string> change_pending(const AccountServices& services, Change change) {
  // The lock is held from the read to the write, so that two changes cannot both start from the
  // same list and the later one undo the earlier. The list is written back even if `change` did
  // nothing, which also clears expired entries from the store.
  auto path = auth_store_path(services.store);
  if (!path) return std::unexpected(std::move(path.error()));
  auto lock = lock_auth_store(*path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto pending = read_pending_unlocked(now_seconds(services));
  if (!pending) return std::unexpected(std::move(pending.error()));
  change(*pending);
  return write_pending_unlocked(*pending);
}

// New entries go to the end, so the front is the oldest. With a limit of 3 and A, B, C pending,
// adding D drops A and leaves B, C, D. Expired entries are gone before this runs and take no place
// from live ones.
std::expected<void, std::string> add_pending(const AccountServices& services, PendingSignIn sign_in) {
  return change_pending(services, [&](std::vector<PendingSignIn>& pending) {
    pending.push_back(std::move(sign_in));
    while (pending.size() > kMaxPendingSignIns) {
      wipe_secret_text(pending.front().verifier);
      pending.erase(pending.begin());
    }
  });
}

// A failure is only logged: the caller's own result is already settled, and an entry left behind
// expires by its age.
void forget_pending(const AccountServices& services, const std::string& state) {
  auto removed = change_pending(services, [&](std::vector<PendingSignIn>& pending) {
    std::erase_if(pending, [&](const PendingSignIn& p) { return same_text(p.state, state); });
  });
  if (!removed) {
    QV_WARN(kAuthLogTarget, "failed to forget a finished sign-in", {"error", removed.error()});
  }
}

// The verifier of the pending sign-in `state`, none when it is not pending.
std::expected<std::optional<std::string>, std::string> pending_verifier(const AccountServices& services,
                                                                        const std::string& state) {
  // The store's lock is already released when this returns, so the entry may change before the
  // caller uses the verifier.
  auto pending = read_pending_sign_ins(services);
  if (!pending) return std::unexpected(std::move(pending.error()));
  std::optional<std::string> verifier;
  for (auto& p : *pending) {
    // The loop does not stop at the match, as the verifiers of all entries have to be wiped. The
    // returned copy is the caller's to wipe.
    if (!verifier && same_text(p.state, state)) verifier = p.verifier;
    wipe_secret_text(p.verifier);
  }
  return verifier;
}

// Returns -1 for a character that is no hex digit, which form_decoded takes as a sign to leave the
// "%" as it stands.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query name or value as a form reads it: "+" is a space and percent escapes are decoded.
std::string form_decoded(std::string_view text) {
  // "a%2Fb+c" becomes "a/b c". A "%" without two hex digits after it, as in "5%" or "%zz", is kept
  // literally and is not an error. The result may hold any byte, also zero.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every value of the query parameter `name` of `url`, names and values decoded.
std::vector<std::string> query_values(const base::Url& url, std::string_view name) {
  // "state=a&x=1&state=b" gives "a" and "b" for `state`, in that order. Only the first "=" of a
  // pair splits it, so "state=a=b" gives "a=b", and a bare "state" gives an empty value. The
  // callback check needs all the values, as a repeated name must not hide one behind another.
  std::vector<std::string> out;
  std::string_view query = url.query ? std::string_view(*url.query) : std::string_view();
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    // Splitting comes before decoding, so an escaped "&" or "=" stays part of its name or value.
    if (form_decoded(pair.substr(0, eq)) == name) {
      out.push_back(eq == std::string_view::npos ? std::string()
                                                 : form_decoded(pair.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// True when `text` is read as a link of the product's scheme: its scheme as a URL reader
// finds it, past white space at either end and with tabs and line breaks dropped.
bool names_product_scheme(std::string_view text) {
  // Only valid UTF-8 is trimmed as Unicode text; for other bytes the loop below still skips
  // leading spaces and control characters.
  if (base::is_valid_utf8(text)) text = base::trim_unicode_whitespace(text);
  std::string scheme;
  for (char c : text) {
    // The first colon decides. " Quor<tab>vane:x" collects "quorvane" and is true, while a
    // one-time code such as "123456" has no colon and ends as false. A space after the first
    // letter is kept and spoils the match.
    if (c == ':') return scheme == "quorvane";
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (static_cast<unsigned char>(c) <= 0x20 && scheme.empty()) continue;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return false;
}

// A callback that is a link of the product's scheme must be this flow's sign-in callback, and
// every state it carries must be the flow's; anything else is a pasted one-time code, judged by
// the backend.
bool callback_belongs_to(const std::string& callback, const std::string& state) {
  // Returns true for text that is not such a link. A link must first pass
  // deep_links::parse_auth_callback_url, and the states are read from the normalised form it
  // returns, not from the raw text.
  if (!names_product_scheme(callback)) return true;
  const auto normalised = deep_links::parse_auth_callback_url(callback);
  if (!normalised) return false;
  const auto url = base::parse_url(*normalised);
  if (!url) return false;
  for (const auto& value : query_values(*url, "state")) {
    if (!same_text(value, state)) return false;
  }
  return true;
}

// The readers turn a reply's body into a typed value or an error text; each is handed to
// post_auth_backend with the request it belongs to.
const AuthReplyReader<AuthBackendSessionBundle> kReadBundle = parse_auth_session_bundle;
const AuthReplyReader<AuthStartResponse> kReadStart = parse_auth_start_response;
// Accepts a body of any valid JSON and answers just true. Sign-out uses it, as it needs nothing
// from the reply.
const AuthReplyReader<bool> kReadAnyJson = [](std::string_view body) -> std::expected<bool, std::string> {
  if (!nlohmann::json::accept(body)) return std::unexpected(std::string("expected a JSON value"));
  return true;
};

// The identifier feeds auth_instance_id, so changing it, or the fallback, changes the instance id
// sent to the backend.
std::string identifier_of(const AccountServices& services) {
  return services.identifier.empty() ? std::string(platform::kAppIdentifier) : services.identifier;
}

// Takes a new session from the backend: tells the analytics hooks, saves the refresh token,
// records the account, and answers the session; the token is wiped on every path.
std::expected<std::string, std::string> adopt_session_bundle(const AccountServices& services,
                                                              AuthBackendSessionBundle& bundle) {
  // The guard is declared before the first early return, so its destructor also runs when saving
  // fails. It refers to the token inside `bundle`, which the caller owns and must keep alive
  // during the call.
  struct Wipe {
    std::string& token;
    ~Wipe() { wipe_secret_text(token); }
  } wipe{bundle.refreshToken};
  const std::string& account_id = bundle.session.account.id;
  services.hooks->reconcile_analytics_account(account_id);
  // Saving comes before recording the account: when the token cannot be stored, the sign-in fails
  // and the account is not recorded. Reconciling has happened by then and is not undone.
  if (auto saved = save_auth_refresh_token(bundle.refreshToken, services.store); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  services.hooks->record_analytics_account(account_id, bundle.refreshToken);
  return write_auth_session_result(bundle.session);
}

}  // namespace

AccountHooks& no_account_hooks() {
  static AccountHooks hooks;
  return hooks;
}

// A name-based UUID of version 5: the SHA-1 of the namespace bytes followed by the identifier. The
// same identifier gives the same id on each call, with nothing stored; a change to the namespace
// or to the hash order would give every install a new id.
std::string auth_instance_id(std::string_view identifier) {
  static constexpr unsigned char kUrlNamespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                      0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, kUrlNamespace, sizeof kUrlNamespace);
  SHA1_Update(&ctx, identifier.data(), identifier.size());
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1_Final(digest, &ctx);
  // Byte 6 takes the version in its high half (0xa7 becomes 0x57) and byte 8 the variant in its
  // top two bits (0xff becomes 0xbf). Of the 20 digest bytes uuid_text uses the first 16.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x50);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
  return uuid_text(digest);
}

// A random UUID of version 4; six of the 128 bits are fixed by version and variant, leaving 122
// random ones. It fails only when the random bytes cannot be read.
std::expected<std::string, std::string> new_auth_state() {
  unsigned char bytes[16];
  if (auto got = random_bytes(bytes, sizeof bytes); !got) return std::unexpected(std::move(got.error()));
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  return uuid_text(bytes);
}

// This is the S256 method of PKCE: the hash covers the verifier's text, not the bytes it was made
// from. The backend can later check the verifier against it, while the challenge alone does not
// reveal the verifier.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

// Takes the store's lock itself, so it must not be called from a `change` given to change_pending,
// which runs with that lock held. Only live entries are returned, verifiers included.
std::expected<std::vector<PendingSignIn>, std::string> read_pending_sign_ins(const AccountServices& services) {
  auto path = auth_store_path(services.store);
  if (!path) return std::unexpected(std::move(path.error()));
  auto lock = lock_auth_store(*path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return read_pending_unlocked(now_seconds(services));
}

// The gate is not taken here, so a new sign-in can start while a refresh is waiting for the
// backend. Nothing is stored until the base URL, the state and the verifier have all been
// obtained.
std::expected<std::string, std::string> start_auth_sign_in(const AccountServices& services) {
  auto base = auth_backend_base_url(services.policy);
  if (!base) return std::unexpected(std::move(base.error()));
  auto state = new_auth_state();
  if (!state) return std::unexpected(std::move(state.error()));
  unsigned char raw[32];
  if (auto got = random_bytes(raw, sizeof raw); !got) return std::unexpected(std::move(got.error()));
  // 32 random bytes give a verifier of 43 characters, the shortest length PKCE allows.
  std::string verifier = base64url(raw, sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);
  const std::string challenge = pkce_challenge(verifier);
  // Kept before the flow opens, so that a callback arriving at once finds it.
  auto kept = add_pending(services, {.state = *state, .verifier = verifier, .started_at = now_seconds(services)});
  wipe_secret_text(verifier);
  if (!kept) return std::unexpected(std::move(kept.error()));
  AuthRequestBody body{{"app", "quorvane"},
                       {"client", "desktop"},
                       {"state", *state},
                       {"callbackScheme", "quorvane"},
                       {"codeChallenge", challenge},
                       {"codeChallengeMethod", "S256"}};
  auto reply = post_auth_backend(services.policy, *base, kStartPath, std::move(body), AuthBackendEndpointKind::General,
                                 kReadStart, services.http);
  // A reply for another state is turned into an error here, so that it takes the same path as a
  // failed request and the pending entry is removed.
  if (reply && !same_text(reply->state, *state)) reply = std::unexpected(std::string(kStateMismatchError));
  if (!reply) {
    forget_pending(services, *state);
    return std::unexpected(std::move(reply.error()));
  }
  return write_auth_start_response(*reply);
}

std::expected<std::string, std::string> complete_auth_callback(const AccountServices& services,
                                                               const std::string& flow_id, const std::string& state,
                                                               const std::string& callback) {
  // Only a flow started here, finished by its own callback, goes to the backend.
  auto verifier = pending_verifier(services, state);
  // The checks come before the gate, so a callback that matches no pending flow is refused without
  // waiting for a running refresh or sign-out.
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  if (!*verifier || !callback_belongs_to(callback, state)) {
    if (*verifier) wipe_secret_text(**verifier);
    return std::unexpected(std::string(kUnknownSignInError));
  }
  // Held until the new token is saved, so no refresh or sign-out can work on the old token in
  // between.
  auto guard = services.gate->lock_exclusive();
  auto base = auth_backend_base_url(services.policy);
  if (!base) {
    wipe_secret_text(**verifier);
    return std::unexpected(std::move(base.error()));
  }
  AuthRequestBody body{{"instanceId", auth_instance_id(identifier_of(services))},
                       {"flowId", flow_id},
                       {"state", state},
                       {"callback", callback},
                       {"codeVerifier", **verifier}};
  wipe_secret_text(**verifier);
  auto bundle = post_auth_backend(services.policy, *base, kCompletePath, std::move(body),
                                  AuthBackendEndpointKind::CodeExchange, kReadBundle, services.http);
  // A refused code (a typo, an older e-mail's code) leaves the flow pending: the backend holds
  // it until it expires, and the latest code pasted next can still finish it.
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  // The exchange has succeeded, so the entry goes before the session is adopted: should saving the
  // token fail, the user has to start a new sign-in.
  forget_pending(services, state);
  return adopt_session_bundle(services, *bundle);
}

// Returns nothing, as its callers already have an error to report; a failed delete is logged with
// the reason for clearing.
void clear_local_auth_state(const AccountServices& services, std::string_view reason) {
  services.hooks->clear_analytics_account();
  std::expected<void, std::string> cleared;
  if (auto path = auth_store_path(services.store); !path) {
    cleared = std::unexpected(std::move(path.error()));
  } else {
    cleared = delete_auth_secret(*path, kAuthSecretService);
  }
  if (!cleared) {
    QV_WARN(kAuthLogTarget, "failed to clear local auth state after refresh rejection", {"reason", reason},
            {"error", cleared.error()});
  }
}

// The token is loaded only under the gate. Two refreshes at once would otherwise send the same
// token, although the first may have replaced it; the second now waits and reads the new one.
std::expected<std::string, std::string> refresh_auth_session(const AccountServices& services) {
  auto guard = services.gate->lock_exclusive();
  auto base = auth_backend_base_url(services.policy);
  if (!base) return std::unexpected(std::move(base.error()));
  auto token = load_auth_store(services.store);
  if (!token) return std::unexpected(std::move(token.error()));
  // No stored token means signed out, unlike a store that cannot be read, which returned above and
  // clears nothing.
  if (!*token) {
    clear_local_auth_state(services, "missing refresh token");
    return std::unexpected(std::string(kSignedOutError));
  }
  AuthRequestBody body{{"refreshToken", **token}};
  wipe_secret_text(**token);
  auto bundle = post_auth_backend(services.policy, *base, kRefreshPath, std::move(body),
                                  AuthBackendEndpointKind::Refresh, kReadBundle, services.http);
  if (!bundle) {
    // Only a rejection by this tag forgets the local sign-in. Any other failure, such as a lost
    // connection, keeps the token so that a later refresh can try again.
    if (bundle.error().starts_with("AUTH_REFRESH_REJECTED:")) clear_local_auth_state(services, bundle.error());
    return std::unexpected(std::move(bundle.error()));
  }
  return adopt_session_bundle(services, *bundle);
}

std::expected<void, std::string> sign_out_auth_session(const AccountServices& services) {
  // Cleared at once, without waiting for the gate, and again once it is held, because a sign-in or
  // refresh that was still running may have recorded its account in the meantime.
  services.hooks->clear_analytics_account();
  auto guard = services.gate->lock_exclusive();
  services.hooks->clear_analytics_account();
  auto token = load_auth_store(services.store);
  if (!token) return std::unexpected(std::move(token.error()));
  auto base = auth_backend_base_url(services.policy);
  // Without a base URL or a token the backend is not told, but the local deletion below still
  // runs.
  if (base && *token) {
    AuthRequestBody body{{"refreshToken", **token}};
    wipe_secret_text(**token);
    // Whatever the backend answers, the local sign-in is forgotten.
    (void)post_auth_backend(services.policy, *base, kSignOutPath, std::move(body), AuthBackendEndpointKind::General,
                            kReadAnyJson, services.http);
  } else if (*token) {
    wipe_secret_text(**token);
  }
  auto path = auth_store_path(services.store);
  if (!path) return std::unexpected(std::move(path.error()));
  return delete_auth_secret(*path, kAuthSecretService);
}

void register_account_commands(shell::Dispatcher& dispatcher, const AccountServices& s) {
  // The handlers keep this pointer and no copy, so `s` must outlive every command the dispatcher
  // may run.
  const AccountServices* services = &s;
  using shell::Answer;
  using shell::CommandCall;
  using shell::CommandResult;
  using shell::Resolver;
  const auto text_answer = [](std::expected<std::string, std::string> text) -> CommandResult {
    if (!text) return std::unexpected(std::move(text.error()));
    return Answer::from_json_text(std::move(*text));
  };
  (void)dispatcher.register_deferred("start_auth_sign_in", [services, text_answer](CommandCall&, Resolver resolver) {
    shell::answer_from_blocking_pool(std::move(resolver), "",
                                     [services, text_answer] { return text_answer(start_auth_sign_in(*services)); });
  });
  (void)dispatcher.register_deferred(
      "complete_auth_callback", [services, text_answer](CommandCall& call, Resolver resolver) {
        // Missing arguments are answered at once, without a pool task. The texts are moved into
        // the task, as it may run after this handler has returned.
        auto flow_id = call.text("flowId");
        if (!flow_id) return (void)resolver.resolve(std::unexpected(std::move(flow_id.error())));
        auto state = call.text("state");
        if (!state) return (void)resolver.resolve(std::unexpected(std::move(state.error())));
        auto callback = call.text("callback");
        if (!callback) return (void)resolver.resolve(std::unexpected(std::move(callback.error())));
        shell::answer_from_blocking_pool(std::move(resolver), "",
                                         [services, text_answer, flow_id = std::move(*flow_id),
                                          state = std::move(*state), callback = std::move(*callback)] {
                                           return text_answer(complete_auth_callback(*services, flow_id, state, callback));
                                         });
      });
  (void)dispatcher.register_deferred("refresh_auth_session", [services, text_answer](CommandCall&, Resolver resolver) {
    shell::answer_from_blocking_pool(std::move(resolver), "",
                                     [services, text_answer] { return text_answer(refresh_auth_session(*services)); });
  });
  (void)dispatcher.register_deferred("sign_out_auth_session", [services](CommandCall&, Resolver resolver) {
    // The work waits on locks, the secret store and the backend, so it runs on the blocking pool.
    // Success has no data to give and answers null.
    shell::answer_from_blocking_pool(std::move(resolver), "", [services]() -> CommandResult {
      auto done = sign_out_auth_session(*services);
      if (!done) return std::unexpected(std::move(done.error()));
      return Answer::from_value(json::Value(nullptr));
    });
  });
}

void register_product_account_commands(shell::Dispatcher& dispatcher, AccountHooks& hooks) {
  // Built on the first call and kept until the program ends, which meets the lifetime
  // register_account_commands needs. Later calls reuse it with the first call's hooks, and those
  // hooks must live as long as the commands.
  static const AccountServices services = [&hooks] {
    AccountServices s;
    s.hooks = &hooks;
    return s;
  }();
  register_account_commands(dispatcher, services);
}

}  // namespace quorvane::commands::auth
