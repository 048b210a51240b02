/*
 * Answers a request for a local media file with either a refusal text or an open file and the byte
 * span to send. serve_asset_file works in a fixed order: decode the address, ask the path check,
 * open what the check returned, then fit the range to the file's size. The first failure ends it
 * with a status of its own. The content is read later through AssetFile::read, whose positions
 * count from the start of the span, not of the file.
 */
#include "host/asset_route.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "appconfig/app_config.h"
#include "appconfig/asset_table.h"
#include "logging/log.h"

namespace quorvane::host {
namespace {

constexpr std::string_view kAssetLogTarget = "quorvane::asset_protocol";

// Undoes %XX escapes and passes other characters through, '+' included: "a%20b+c" gives "a b+c".
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside s; after a final "%4" the second would be past the end.
    if (i + 2 >= s.size()) return std::nullopt;
    unsigned byte = 0;
    const char* digits = s.data() + i + 1;
    // from_chars stops early on input such as "4G", so the end pointer has to show that both
    // digits were used.
    const auto [end, ec] = std::from_chars(digits, digits + 2, byte, 16);
    if (ec != std::errc() || end != digits + 2) return std::nullopt;
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

// Accepts decimal digits only: a sign, a space, trailing text or a value past 64 bits gives
// nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

struct Span {
  std::uint64_t from = 0, count = 0;
  bool partial = false;
  bool unsatisfiable = false;
};

// One "bytes=A-B", "bytes=A-" or "bytes=-N" over `total` bytes; anything else is the whole file.
Span range_of(std::string_view header, std::uint64_t total) {
  Span whole{0, total, false, false};
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return whole;
  header.remove_prefix(unit.size());
  if (header.find(',') != std::string_view::npos) return whole;
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return whole;
  const auto first = header.substr(0, dash), last = header.substr(dash + 1);
  Span s{0, 0, true, false};
  if (first.empty()) {
    const auto n = number(last);
    if (!n) return whole;
    if (*n == 0 || total == 0) return Span{0, 0, false, true};
    // A suffix longer than the file is cut to it: "bytes=-200" gives from 800, count 200 for 1000
    // bytes, but from 0, count 150 for 150 bytes.
    s.count = std::min(*n, total);
    s.from = total - s.count;
    return s;
  }
  const auto a = number(first);
  // An open end becomes the largest value, which the min below cuts to the last byte.
  const auto b = last.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(last);
  if (!a || !b || *b < *a) return whole;
  if (*a >= total) return Span{0, 0, false, true};
  s.from = *a;
  // The end is inclusive: "bytes=900-2000" of 1000 bytes gives min(2000, 999) - 900 + 1 = 100.
  s.count = std::min(*b, total - 1) - *a + 1;
  return s;
}

}  // namespace

std::string_view asset_mime_type(std::string_view path) {
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row rows[] = {
      {".wav", "audio/wav"},   {".mp3", "audio/mpeg"}, {".flac", "audio/flac"},
      {".m4a", "audio/mp4"},   {".aac", "audio/aac"},  {".ogg", "audio/ogg"},
      {".mp4", "video/mp4"},   {".mov", "video/quicktime"}, {".webm", "video/webm"},
      {".png", "image/png"},   {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".webp", "image/webp"}, {".gif", "image/gif"},
  };
  // The longest extension in the table has five characters, so a tail of six is enough to compare.
  std::string lower(path.substr(path.size() > 6 ? path.size() - 6 : 0));
  for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& r : rows) {
    if (lower.ends_with(r.ext)) return r.mime;
  }
  return "application/octet-stream";
}

AssetPathCheck app_asset_path_check() {
  static const appconfig::EmbeddedAssets none{};
  // Built once, on the first call. Being static, it outlives the returned function, which uses it
  // without a capture.
  static const appconfig::AssetProtocolScope scope = appconfig::build_app_context(none).asset_scope;
  return [](std::string_view path) {
    return appconfig::check_asset_protocol_path(scope, appconfig::default_asset_scope_folders(),
                                                path);
  };
}

std::expected<std::size_t, std::string> AssetFile::read(std::uint64_t at, char* out,
                                                        std::size_t size) const {
  if (at >= length_) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - at));
  for (;;) {
    // May read less than wanted; the caller goes on from `at` plus the returned count.
    const ssize_t got = ::pread(fd_.get(), out, want, static_cast<off_t>(offset_ + at));
    if (got > 0) return static_cast<std::size_t>(got);
    // `at` is still inside the span here, so end of file means the file became shorter after its
    // size was taken.
    if (got == 0) return std::unexpected(std::string("the file ended before its answer did"));
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
}

AssetReply serve_asset_file(const AssetPathCheck& check, std::string_view encoded,
                            std::string_view range) {
  AssetReply reply;
  reply.mime_type = "text/plain; charset=utf-8";
  const auto path = percent_decode(encoded);
  if (!path) {
    reply.status = 400;
    reply.body = "bad asset address";
    return reply;
  }
  const auto allowed = check(*path);
  if (!allowed) {
    // The log says why a page's local media stays blank.
    QV_WARN(kAssetLogTarget, allowed.error());
    reply.status = 403;
    reply.body = allowed.error();
    return reply;
  }
  base::UniqueFd fd(::open(allowed->c_str(), O_RDONLY | O_CLOEXEC));
  // fstat asks the open descriptor, so type and size belong to the very file that will be read,
  // even if the path is replaced meanwhile.
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reply.status = 404;
    reply.body = "not found";
    return reply;
  }
  const auto total = static_cast<std::uint64_t>(st.st_size);
  const Span span = range_of(range, total);
  if (span.unsatisfiable) {
    reply.status = 416;
    reply.body = "range not satisfiable";
    reply.content_range = "bytes */" + std::to_string(total);
    return reply;
  }
  reply.file = std::make_shared<const AssetFile>(std::move(fd), span.from, span.count);
  reply.mime_type = std::string(asset_mime_type(allowed->string()));
  if (span.partial) {
    reply.status = 206;
    // A partial span holds at least one byte, so the - 1 cannot wrap: from 800, count 200 gives
    // "bytes 800-999/1000".
    reply.content_range = "bytes " + std::to_string(span.from) + "-" +
                          std::to_string(span.from + span.count - 1) + "/" + std::to_string(total);
  }
  return reply;
}

}  // namespace quorvane::host
