/*
 * Checks, packs and posts one support ticket, then turns the backend's answer into a receipt or a
 * message for the user. The registered command reads its arguments and hands the blocking work to
 * a pool, where submit_support_ticket runs the steps in a fixed order: request text, endpoint,
 * saved sign-in, file preparation, upload checks, payload, POST. Each step returns std::expected,
 * and the first error ends the delivery with a text meant for display. Once the POST has started,
 * an answer that can't be understood becomes kDeliveryUnknown, because the ticket may already
 * exist.
 */
#include "commands/support/support_ticket.h"

#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <set>
#include <span>

#include "base/hex_text.h"
#include "base/unicode_text.h"
#include "commands/auth/backend_client.h"
#include "commands/http/http_transfer.h"
#include "json/input.h"
#include "json/output.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::support {

namespace {

constexpr std::string_view kUnavailable = "Support is unavailable. Try again later.";

// Makes an owning string so that std::unexpected deduces std::string, the error type these
// functions return; a string_view would not convert implicitly.
std::string fail_text(std::string_view t) { return std::string(t); }

// Length after decoding, not in bytes, so that limits stated to the user in characters hold for
// non-ASCII text: "é" is two bytes but counts once.
size_t char_count(std::string_view text) { return base::decode_utf8_lossy(text).size(); }

// Fixed ASCII ranges, independent of the locale; no byte of a multi-byte UTF-8 character matches.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Accepts only lower-case hexadecimal, so the caller lowers the text first. The 36 characters are
// 32 digits and 4 hyphens; version and variant digits are not looked at.
bool is_canonical_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? t[i] != '-' : !((t[i] >= '0' && t[i] <= '9') || (t[i] >= 'a' && t[i] <= 'f'))) return false;
  }
  return true;
}

std::string hex_digest(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return base::lower_hex(digest);
}

// Keeps a name to one plain path component: slashes, backslashes, spaces and non-ASCII bytes are
// outside the allowed set, and the first character must be a letter or digit, which rules out dot
// files. The limit counts bytes, which equal characters for any name that passes.
bool valid_support_name(std::string_view name) {
  if (name.empty() || name.size() > kSupportNameLimit || name == "." || name == "..") return false;
  if (!is_ascii_alnum(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

// NUL is valid UTF-8, so it needs its own test. Empty content passes.
bool plain_text(std::string_view bytes) {
  return base::is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos;
}

// Walks the text without building a value. The top level must be an object, so "[]" fails at the
// peek, and finish must succeed after the object has been skipped.
bool json_object_text(std::string_view text) {
  auto in = json::make_text_input(text);
  json::Kind kind;
  return in->peek(kind) && kind == json::Kind::object && in->skip() && in->finish();
}

// An answer that was received whole. The status may still be an error one; the caller decides what
// it means.
struct SentTicket {
  long status = 0;
  std::string body;
};

// One POST of the multipart body: the part "data" without a content type, then one
// "attachment" part a file. Whatever keeps the answer from being read whole (no connection,
// no status line, a cut or oversized body) leaves the delivery unknown.
std::expected<SentTicket, std::string> send_ticket(const std::string& url, const std::string& payload,
                                                   const std::vector<SupportAttachment>& files,
                                                   const SupportTicketServices& services, bool https_only) {
  std::string client_error;
  // Nothing has been sent at this point, so the error is the plain "unavailable" text and not the
  // unknown-delivery one. The client's own error text is dropped.
  if (!http::http_client_available(client_error)) return std::unexpected(fail_text(kUnavailable));
  http::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.form.push_back({.name = "data", .data = payload});
  for (const auto& f : files) {
    request.form.push_back({.name = "attachment", .filename = f.name, .type = f.mime_type, .data = f.content});
  }
  request.headers = {"Expect:"};
  request.connect_timeout = services.connect_timeout;
  request.total_timeout = services.total_timeout;
  // The same flag decides whether the payload holds the refresh token, so a request that carries
  // it is limited to https in the transfer as well.
  request.protocols = https_only ? "https" : "http,https";
  // The IPv6 loopback is listed with and without brackets, since a URL writes the host in brackets
  // while the bare address has none.
  request.connection.loopback_hosts = {"localhost", "127.0.0.1", "[::1]", "::1"};
  if (services.policy.extra_ca_bundle) request.connection.ca_file = services.policy.extra_ca_bundle->string();

  SentTicket sent;
  http::HttpHandlers handlers;
  handlers.on_chunk = [&sent](std::span<const char> chunk) {
    // The body never grows past the limit, so the subtraction can't wrap. With 65,000 bytes held,
    // a chunk of 536 still fits and one of 537 is refused.
    if (chunk.size() > kMaxTicketAnswerBytes - sent.body.size()) return false;
    sent.body.append(chunk.data(), chunk.size());
    return true;
  };
  const http::HttpExchange exchange = http::http_exchange(request, handlers);
  // A complete answer with status 400 or 500 passes here: its body names the reason, and
  // map_support_error needs it.
  if (exchange.outcome != http::HttpOutcome::complete || exchange.head.status < 100 || exchange.head.status > 599) {
    return std::unexpected(fail_text(kDeliveryUnknown));
  }
  sent.status = exchange.head.status;
  return sent;
}

}  // namespace

// The cast matters where char is signed: the bytes of "é" would be negative, compare below 0x20
// and make every accented subject fail.
bool has_control_characters(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The looser rule for the message body, which may span lines: tab, line feed and carriage return
// are allowed, the other bytes below 0x20 and 0x7f are not.
bool has_unsupported_control_characters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
  });
}

// Expects an address that is already trimmed, since a space anywhere fails. An empty text fails
// for want of an '@'.
bool is_valid_reply_email(std::string_view a) {
  if (a.size() > 254) return false;
  if (std::any_of(a.begin(), a.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x21 || u >= 0x7f;
      })) {
    return false;
  }
  const size_t at = a.find('@');
  if (at == std::string_view::npos || a.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = a.substr(0, at);
  const std::string_view domain = a.substr(at + 1);
  if (local.empty() || domain.empty()) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  // The double quote is absent, so quoted local parts are not accepted.
  static constexpr std::string_view kLocalMarks = ".!#$%&'*+-/=?^_`{|}~";
  if (!std::all_of(local.begin(), local.end(),
                   [](char c) { return is_ascii_alnum(c) || kLocalMarks.find(c) != std::string_view::npos; })) {
    return false;
  }
  size_t labels = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = domain.find('.', start);
    // For the last label the count is npos, which takes the rest of the domain. A domain ending in
    // a dot makes start equal to its size; substr then gives an empty label, which the next test
    // refuses.
    const std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; })) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A bare host such as "localhost" has one label and fails; "mail.example.com" has three and
  // passes.
  return labels >= 2;
}

// Returns normalized copies; later steps must send these and not the raw request fields, whose
// lengths and characters were not what was checked.
std::expected<CheckedTicket, std::string> check_support_ticket_request(const SupportTicketRequest& r) {
  CheckedTicket t;
  // Lowering comes before the check, so an ID typed in capitals is accepted and one report keeps
  // one spelling across attempts.
  t.request_id = lower_ascii(r.requestId);
  if (!is_canonical_uuid(t.request_id)) {
    return std::unexpected(std::string("This report has an invalid ID. Start a new report."));
  }
  // Trimming comes before counting, so "  a  " has length 1 and is refused.
  t.subject = std::string(base::trim_unicode_whitespace(r.subject));
  t.message = std::string(base::trim_unicode_whitespace(r.message));
  const size_t subject_chars = char_count(t.subject);
  if (subject_chars < 2 || subject_chars > 200 || has_control_characters(t.subject)) {
    return std::unexpected(std::string("Enter a subject between 2 and 200 characters without control characters."));
  }
  const size_t message_chars = char_count(t.message);
  if (message_chars < 2 || message_chars > 30000 || has_unsupported_control_characters(t.message)) {
    return std::unexpected(
        std::string("Enter a report between 2 and 30,000 characters without unsupported control characters."));
  }
  // A blank reply address counts as none given and leaves reply_email unset; submit_support_ticket
  // then requires a saved sign-in.
  if (r.replyEmail) {
    const std::string reply(base::trim_unicode_whitespace(*r.replyEmail));
    if (!reply.empty()) {
      if (!is_valid_reply_email(reply)) return std::unexpected(std::string("Enter a valid reply email address."));
      t.reply_email = reply;
    }
  }
  return t;
}

// Consumes the prepared files: names and bytes are moved into the result, in the same order. One
// bad file rejects the whole list.
std::expected<std::vector<SupportAttachment>, std::string> check_support_upload(std::vector<SupportFile> files,
                                                                               const SupportAttachments& selection) {
  if (files.size() > kTicketFileLimit) return std::unexpected(std::string(kTicketFileCountMessage));
  std::vector<SupportAttachment> out;
  std::set<std::string> names;
  uint64_t total = 0;
  size_t projects = 0;
  size_t logs = 0;
  for (auto& f : files) {
    SupportAttachment a;
    a.name = std::move(f.archive_name);
    // The two reserved archive names alone decide the category; any other name is treated as media
    // and must have a type that can be sniffed from its name and bytes.
    if (a.name == "latest-log.txt") {
      a.category = "logs";
      a.mime_type = "text/plain";
    } else if (a.name == "project-state.txt") {
      a.category = "project";
      a.mime_type = "text/plain";
    } else {
      auto type = sniff_attachment_type(a.name, f.bytes);
      if (!type) return std::unexpected("Project media " + a.name + " is not a supported attachment.");
      a.category = "media";
      a.mime_type = std::string(*type);
    }
    // insert reports false for a name already taken. The comparison is case-sensitive.
    if (!valid_support_name(a.name) || !names.insert(a.name).second) {
      return std::unexpected(std::string("A selected attachment has an invalid or duplicate filename."));
    }
    total += f.bytes.size();
    // Tested file by file, before hashing, so an oversized selection stops at the file that
    // crosses the limit.
    if (total > kTicketSizeLimit) return std::unexpected(std::string(size_limit_message(SupportMode::ticket)));
    // A file must belong to a category the user selected, so content that was not agreed to is
    // refused even if preparation produced it.
    bool fits = false;
    if (a.category == "logs") {
      fits = selection.logs && a.mime_type == "text/plain" && plain_text(f.bytes);
      ++logs;
    } else if (a.category == "project") {
      fits = selection.project && a.mime_type == "text/plain" && plain_text(f.bytes) && json_object_text(f.bytes);
      ++projects;
    } else {
      fits = selection.media;  // its type was sniffed from these bytes above
    }
    if (!fits) return std::unexpected("Attachment " + a.name + " is not a supported file for the selected diagnostics.");
    // The digest must be taken before the move on the next line, which leaves f.bytes without its
    // content.
    a.sha256 = hex_digest(f.bytes);
    a.content = std::move(f.bytes);
    out.push_back(std::move(a));
  }
  // Exactly one file for each selected kind and none otherwise: with logs selected and no log file
  // found, 0 differs from 1 and the upload is refused.
  if (projects != (selection.project ? 1u : 0u) || logs != (selection.logs ? 1u : 0u)) {
    return std::unexpected(std::string("The selected project or log file could not be prepared."));
  }
  // Missing media is an error only when media was the sole choice; next to a project or a log the
  // ticket goes out without it. An empty selection returns an empty list.
  if (selection.media && !selection.project && !selection.logs && out.empty()) {
    return std::unexpected(std::string("No project media files are available to attach."));
  }
  return out;
}

// Accepts two shapes, ["abc", 7] and {"ticketId": "abc", "ticketNumber": 7}. It runs after a
// success status, so each mismatch reports an unknown delivery rather than a failed one.
std::expected<SupportTicketReceipt, std::string> parse_support_ticket_receipt(std::string_view body) {
  const auto unknown = [] { return std::unexpected(fail_text(kDeliveryUnknown)); };
  auto in = json::make_text_input(body);
  SupportTicketReceipt receipt;
  bool have_id = false;
  bool have_number = false;
  const auto read_id = [&] {
    json::Scalar s;
    if (!in->scalar(s) || s.kind != json::Kind::string) return false;
    receipt.ticket_id = std::string(s.str);
    // Assigns the flag and returns true in one step, so a flag is set only after its value was
    // read.
    return have_id = true;
  };
  const auto read_number = [&] {
    json::Scalar s;
    if (!in->scalar(s) || s.kind != json::Kind::number || s.num.kind != json::NumKind::unsigned_int) return false;
    receipt.ticket_number = s.num.u;
    return have_number = true;
  };
  json::Kind kind;
  if (!in->peek(kind)) return unknown();
  if (kind == json::Kind::array) {
    bool more = false;
    // The short-circuit chain demands exactly two elements, ID first; the third next_element call
    // must succeed and report that nothing is left.
    if (!in->begin_array() || !in->next_element(more) || !more || !read_id() || !in->next_element(more) || !more ||
        !read_number() || !in->next_element(more) || more) {
      return unknown();
    }
  } else if (kind == json::Kind::object) {
    if (!in->begin_object()) return unknown();
    for (;;) {
      bool more = false;
      std::string_view key;
      if (!in->next_key(more, key)) return unknown();
      if (!more) break;
      if (key == "ticketId") {
        // A repeated key is refused instead of letting the later value win. Unknown keys are
        // skipped, so extra fields in the answer do no harm.
        if (have_id || !read_id()) return unknown();
      } else if (key == "ticketNumber") {
        if (have_number || !read_number()) return unknown();
      } else if (!in->skip()) {
        return unknown();
      }
    }
  }
  // A top-level string, number or other kind was read by neither branch and ends here, as both
  // flags are still false.
  if (!in->finish() || !have_id || !have_number) return unknown();
  const auto& id = receipt.ticket_id;
  if (id.empty() || id.size() > 128 ||
      !std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; })) {
    return unknown();
  }
  if (receipt.ticket_number < 1 || receipt.ticket_number > kMaxTicketNumber) return unknown();
  return receipt;
}

// Maps the "error" code of a refused ticket to a text for the user. A body that isn't a JSON
// object, such as a proxy's HTML page, or a code not in the table gives the unknown-delivery
// message.
std::string map_support_error(std::string_view body) {
  static constexpr std::pair<std::string_view, std::string_view> kMessages[] = {
      {"too_large", "Selected attachments exceed the 20 MiB upload limit. Deselect project media and try again."},
      {"support_attachment_too_large",
       "Selected attachments exceed the 20 MiB upload limit. Deselect project media and try again."},
      {"auth_failed", "Your sign-in could not be verified. Sign in again before sending this report."},
      {"support_unavailable", "Support is temporarily unavailable. Keep this report and try again later."},
      {"support_not_configured", "Support is temporarily unavailable. Keep this report and try again later."},
      {"support_rate_limited", "Too many reports were sent recently. Wait a few minutes before trying again."},
      {"invalid_support_request", "Check the subject, report and reply email, then try again."},
      {"support_request_conflict", "This report ID belongs to different report details. Start a new report."},
      {"support_attachment_invalid",
       "The selected attachments could not be accepted. Review your attachment selections."},
  };
  // Parsing without exceptions: malformed text yields a discarded value, tested on the next line.
  json::Value v = json::Value::parse(body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return fail_text(kDeliveryUnknown);
  auto error = v.find("error");
  if (error == v.end() || !error->is_string()) return fail_text(kDeliveryUnknown);
  for (const auto& [code, message] : kMessages) {
    if (*error == code) return std::string(message);
  }
  return fail_text(kDeliveryUnknown);
}

std::string support_ticket_payload(const CheckedTicket& t, SupportTicketKind kind, const SupportAttachments& selection,
                                   const std::optional<std::string>& refresh_token,
                                   const std::vector<SupportAttachment>& files) {
  // Indexed by the enum's value, so the order must match SupportTicketKind; reordering one alone
  // would send the wrong kind.
  static constexpr std::string_view kKinds[] = {"bug", "question", "account", "feature"};
  std::string text;
  json::TextOutput w(text);
  w.begin_object();
  w.key("requestId");
  w.string(t.request_id);
  w.key("kind");
  w.string(kKinds[static_cast<size_t>(kind)]);
  w.key("subject");
  w.string(t.subject);
  w.key("message");
  w.string(t.message);
  // An absent reply address or token leaves its key out altogether; no null is written.
  if (t.reply_email) {
    w.key("replyEmail");
    w.string(*t.reply_email);
  }
  w.key("attachments");
  w.begin_object();
  w.key("project");
  w.boolean(selection.project);
  w.key("logs");
  w.boolean(selection.logs);
  w.key("media");
  w.boolean(selection.media);
  w.end_object();
  if (refresh_token) {
    w.key("refreshToken");
    w.string(*refresh_token);
  }
  w.key("files");
  w.begin_array();
  // Describes the files in the order in which send_ticket adds the attachment parts, as both walk
  // the same vector.
  for (const auto& f : files) {
    w.begin_object();
    w.key("name");
    w.string(f.name);
    w.key("mimeType");
    w.string(f.mime_type);
    w.key("bytes");
    w.u64(f.content.size());
    w.key("sha256");
    w.string(f.sha256);
    w.key("category");
    w.string(f.category);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return text;
}

std::expected<SupportTicketReceipt, std::string> submit_support_ticket(const SupportTicketRequest& request,
                                                                      const SupportProjectArguments& arguments,
                                                                      const SupportTicketServices& services) {
  const SupportAttachments& selection = arguments.selection;
  auto ticket = check_support_ticket_request(request);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  auto base = auth::auth_backend_base_url(services.policy);
  if (!base) return std::unexpected(fail_text(kUnavailable));
  auto url = auth::validate_auth_backend_url(*base, kSupportTicketsPath, services.policy);
  if (!url) return std::unexpected(fail_text(kUnavailable));
  const bool https = url->starts_with("https://");

  // An empty reader function is treated like a failed read. A successful read may still hold no
  // token, which means nobody is signed in.
  auto saved = services.read_saved_sign_in ? services.read_saved_sign_in()
                                           : auth::AuthToken(std::unexpected(std::string()));
  if (!saved) return std::unexpected(std::string("Could not access your sign-in. Sign in again before sending this report."));
  std::optional<std::string> token = std::move(*saved);
  // Declared after the token it refers to, so it is destroyed first, while the string still
  // exists. The payload, which can hold a second copy, gets the same treatment below.
  const auth::SecretWipe wipe_token(token);
  if (!token && !ticket->reply_email) {
    return std::unexpected(std::string("Enter a reply email address so support can reach you."));
  }
  std::vector<SupportFile> files;
  // With nothing selected, preparation is skipped and the upload check runs on an empty list.
  if (selection.project || selection.logs || selection.media) {
    const SupportRequest prep = arguments.request(SupportMode::ticket, services.sources);
    auto prepared = prepare_support_attachments(prep);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    files = std::move(*prepared);
  }
  auto uploads = check_support_upload(std::move(files), selection);
  if (!uploads) return std::unexpected(std::move(uploads.error()));
  // The refresh token travels to an https endpoint only.
  std::string payload =
      support_ticket_payload(*ticket, request.kind, selection, https ? token : std::nullopt, *uploads);
  const auth::SecretWipe wipe_payload(payload);
  auto sent = send_ticket(*url, payload, *uploads, services, https);
  if (!sent) return std::unexpected(std::move(sent.error()));
  // Only 2xx is read as a receipt. A redirect goes to the error mapping like any other status.
  if (sent->status >= 200 && sent->status <= 299) return parse_support_ticket_receipt(sent->body);
  return std::unexpected(map_support_error(sent->body));
}

void register_support_ticket_command(shell::Dispatcher& dispatcher, SupportTicketServices services) {
  (void)dispatcher.register_deferred("submit_support_ticket", [services](shell::CommandCall& call,
                                                                         shell::Resolver resolver) {
    const auto fail = [&resolver](std::string text) { resolver.resolve(std::unexpected(std::move(text))); };
    // The arguments are read here, before the work is handed over, because the call is only a
    // reference; the pool task owns moved copies of what it needs.
    auto request = call.arg<SupportTicketRequest>("request");
    if (!request) return fail(std::move(request.error()));
    auto arguments = read_support_project_arguments(call);
    if (!arguments) return fail(std::move(arguments.error()));
    // fail refers to the resolver, so it must not be used once the resolver has been moved here.
    shell::answer_from_blocking_pool(
        std::move(resolver),
        [services, request = std::move(*request), arguments = std::move(*arguments)]() -> shell::CommandResult {
          std::expected<SupportTicketReceipt, std::string> receipt;
          // Turns any exception into an ordinary command error, so that none leaves the pool task
          // from the delivery and the caller still gets an answer.
          try {
            receipt = submit_support_ticket(request, arguments, services);
          } catch (...) {
            return std::unexpected(std::string("Could not prepare this report. Try again."));
          }
          if (!receipt) return std::unexpected(std::move(receipt.error()));
          std::string text;
          json::TextOutput w(text);
          w.begin_object();
          w.key("ticketId");
          w.string(receipt->ticket_id);
          w.key("ticketNumber");
          w.u64(receipt->ticket_number);
          w.end_object();
          return shell::Answer::from_json_text(std::move(text));
        });
  });
}

}  // namespace quorvane::commands::support
