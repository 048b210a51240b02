#pragma once
// The legal-consent record: `legal_consent.json` in the application configuration folder.
//
// The front end's command `set_legal_consent` stores the accepted version of the legal terms
// with the moment of acceptance; the next start reads it first (read_legal_consent) and
// enables crash reporting to the built-in endpoint only when the record holds a non-blank
// accepted version. The file is replaced atomically, so a crash during the write keeps the
// previous record.
//
// File text (pretty JSON, two-space indent, no line break after the closing brace):
//   {
//     "accepted_version": "2.1",
//     "accepted_at": "2025-03-14T09:26:53.589793200+00:00"
//   }
// The reader also takes the array form ["2.1", "..."], ignores other members, accepts an
// absent or null `accepted_at`, and refuses duplicate members, wrong types and trailing text.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "platform/folders.h"

namespace quorvane::commands {

inline constexpr std::string_view kLegalConsentFileName = "legal_consent.json";

struct LegalConsentRecord {
  std::string accepted_version;
  std::optional<std::string> accepted_at;
};

inline const auto& describe(json::tag<LegalConsentRecord>) {
  static const auto description =
      json::record<LegalConsentRecord>("LegalConsentRecord")
          .field("accepted_version", &LegalConsentRecord::accepted_version)
          .required()
          .field("accepted_at", &LegalConsentRecord::accepted_at);
  return description;
}

// `folder` joined with "legal_consent.json".
std::filesystem::path legal_consent_file_path(const std::filesystem::path& folder);

// Whether `text` (the whole file) holds an accepted consent. Every failure means no.
bool consent_from_text(std::string_view text);
// Whether the file at `path` holds an accepted consent.
bool read_legal_consent_file(const std::filesystem::path& path);
// Whether the record in the application configuration folder holds an accepted consent.
bool read_legal_consent(const platform::EnvLookup& env = platform::process_env());

// `accepted_at` text of a moment: UTC, fraction of 0, 3, 6 or 9 digits, "+00:00".
std::string format_accepted_at(std::chrono::system_clock::time_point t);
// The file text of a record.
std::string legal_consent_text(const LegalConsentRecord& record);

// The body of `set_legal_consent`: stores `version` (trimmed) with the current time in
// the folder that `resolve_folder` names, creating it with its parents.
std::expected<void, std::string> write_legal_consent(
    std::string_view version,
    const std::function<std::expected<std::filesystem::path, std::string>()>& resolve_folder,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The same in the application configuration folder.
std::expected<void, std::string> set_legal_consent(
    std::string_view version, const platform::EnvLookup& env = platform::process_env());

}  // namespace quorvane::commands
