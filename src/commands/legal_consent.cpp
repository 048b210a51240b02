#include "commands/legal_consent.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/unicode_text.h"

namespace quorvane::commands {

std::filesystem::path legal_consent_file_path(const std::filesystem::path& folder) {
  return folder / std::string(kLegalConsentFileName);
}

bool consent_from_text(std::string_view text) {
  if (!base::is_valid_utf8(text)) return false;
  text = base::trim_unicode_whitespace(text);
  if (text.empty()) return false;
  auto record = json::from_text<LegalConsentRecord>(text);
  if (!record) return false;
  return !base::trim_unicode_whitespace(record->accepted_version).empty();
}

bool read_legal_consent_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  return consent_from_text(text.str());
}

bool read_legal_consent(const platform::EnvLookup& env) {
  auto folder = platform::known_folder(platform::KnownFolder::AppConfig, env);
  if (!folder) return false;
  return read_legal_consent_file(legal_consent_file_path(*folder));
}

std::string format_accepted_at(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1'000'000'000;
  long long frac = ns % 1'000'000'000;
  if (frac < 0) frac += 1'000'000'000, secs -= 1;
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (frac != 0) {
    if (frac % 1'000'000 == 0)
      std::snprintf(buf, sizeof buf, ".%03lld", frac / 1'000'000);
    else if (frac % 1'000 == 0)
      std::snprintf(buf, sizeof buf, ".%06lld", frac / 1'000);
    else
      std::snprintf(buf, sizeof buf, ".%09lld", frac);
    out += buf;
  }
  return out + "+00:00";
}

std::string legal_consent_text(const LegalConsentRecord& record) {
  std::string text;
  text.reserve(128);
  json::TextOutput out(text, json::Layout::indented);
  json::write_to(record, out);
  return text;
}

std::expected<void, std::string> write_legal_consent(
    std::string_view version,
    const std::function<std::expected<std::filesystem::path, std::string>()>& resolve_folder,
    std::chrono::system_clock::time_point now) {
  std::string_view trimmed =
      base::is_valid_utf8(version) ? base::trim_unicode_whitespace(version) : version;
  if (trimmed.empty())
    return std::unexpected(std::string("legal consent version must not be empty"));
  LegalConsentRecord record{std::string(trimmed), std::nullopt};
  auto folder = resolve_folder();
  if (!folder) return std::unexpected("could not resolve app config dir: " + folder.error());
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected("could not create app config dir: " + ec.message());
  record.accepted_at = format_accepted_at(now);
  std::string text = legal_consent_text(record);
  auto written = base::atomic_write_file(legal_consent_file_path(*folder), std::string_view(text));
  if (!written) return std::unexpected("could not write consent flag: " + written.error());
  return {};
}

std::expected<void, std::string> set_legal_consent(std::string_view version,
                                                   const platform::EnvLookup& env) {
  return write_legal_consent(
      version, [&] { return platform::known_folder(platform::KnownFolder::AppConfig, env); });
}

}  // namespace quorvane::commands
