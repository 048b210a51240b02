#pragma once
// A support ticket sent to the maker's backend: the checks of the request (all before any
// file is read or the network used), the attachments of a ticket with their digests, the
// multipart POST to "/v1/support/tickets" on a client of its own (15 s to connect, 120 s in
// all, no redirects, one send), and the receipt or the message for the user.
//
// The saved refresh token identifies the sender; it goes only to an https endpoint. A
// ticket to a plain-http loopback endpoint (development builds) is sent without it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/auth/auth_store.h"
#include "commands/auth/backend_url.h"
#include "commands/support/support_preparation.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::support {

inline constexpr std::string_view kSupportTicketsPath = "/v1/support/tickets";
inline constexpr std::string_view kDeliveryUnknown =
    "SUPPORT_DELIVERY_UNKNOWN:We could not confirm whether your report was sent. It may already exist. Keep this "
    "report open so another attempt uses the same report ID.";
inline constexpr size_t kMaxTicketAnswerBytes = 65536;
inline constexpr uint64_t kMaxTicketNumber = 9007199254740991ULL;

enum class SupportTicketKind : uint8_t { bug, question, account, feature };
inline const auto& describe(qj::tag<SupportTicketKind>) {
  static const auto desc = qj::enumeration<SupportTicketKind>({"bug", "question", "account", "feature"});
  return desc;
}

struct SupportTicketRequest {
  std::string requestId;
  SupportTicketKind kind = SupportTicketKind::bug;
  std::string subject;
  std::string message;
  std::optional<std::string> replyEmail;
};
inline const auto& describe(qj::tag<SupportTicketRequest>) {
  using R = SupportTicketRequest;
  static const auto desc = qj::record<R>("SupportTicketRequest")
                               .field("requestId", &R::requestId)
                               .required()
                               .field("kind", &R::kind)
                               .required()
                               .field("subject", &R::subject)
                               .required()
                               .field("message", &R::message)
                               .required()
                               .field("replyEmail", &R::replyEmail);
  return desc;
}

struct SupportTicketReceipt {
  std::string ticket_id;
  uint64_t ticket_number = 0;
};

struct SupportAttachment {
  std::string name;
  std::string mime_type;
  std::string content;
  std::string sha256;  // lower-case hexadecimal
  std::string_view category;  // "project", "logs" or "media"
};

bool has_control_characters(std::string_view text);
bool has_unsupported_control_characters(std::string_view text);
bool is_valid_reply_email(std::string_view address);

// The checks of the Part before any file is read: the fields as they will be sent.
struct CheckedTicket {
  std::string request_id;  // lower case
  std::string subject;
  std::string message;
  std::optional<std::string> reply_email;
};
std::expected<CheckedTicket, std::string> check_support_ticket_request(const SupportTicketRequest& request);

std::expected<std::vector<SupportAttachment>, std::string> check_support_upload(std::vector<SupportFile> files,
                                                                               const SupportAttachments& selection);

std::expected<SupportTicketReceipt, std::string> parse_support_ticket_receipt(std::string_view body);
std::string map_support_error(std::string_view body);

// The ticket JSON of the "data" part.
std::string support_ticket_payload(const CheckedTicket& ticket, SupportTicketKind kind,
                                   const SupportAttachments& selection, const std::optional<std::string>& refresh_token,
                                   const std::vector<SupportAttachment>& files);

struct SupportTicketServices {
  std::function<auth::AuthToken()> read_saved_sign_in = [] { return auth::load_auth_store(); };
  auth::AuthBackendPolicy policy = auth::build_auth_backend_policy();
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds total_timeout{120000};
  SupportSources sources;
};

// The whole delivery (blocking: run it on the blocking pool).
std::expected<SupportTicketReceipt, std::string> submit_support_ticket(const SupportTicketRequest& request,
                                                                      const SupportProjectArguments& arguments,
                                                                      const SupportTicketServices& services);

void register_support_ticket_command(shell::Dispatcher& dispatcher, SupportTicketServices services = {});

}  // namespace quorvane::commands::support
