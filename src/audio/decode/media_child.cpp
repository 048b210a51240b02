/*
 * Supports running a media child process: it builds the input argument, words the exit status, and
 * collects a pipe's output on a separate thread. `PipeDrain` runs `read_capped` on that thread,
 * and its owner takes the text with `join`. `valid_utf8_or_empty` then checks the text, using the
 * truncation flag to tell a character cut by the cap from malformed bytes.
 */
#include "audio/decode/media_child.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::audio::decode {
namespace {

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot lead.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms; leads above 0xF4
  // would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether bytes[at, at + n) form one well-formed sequence (no overlong form, no surrogate,
// nothing above U+10FFFF); `n` may reach past the end, which fails.
bool well_formed(std::string_view bytes, std::size_t at, std::size_t n) {
  if (at + n > bytes.size()) return false;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return false;
  }
  // The second byte settles the remaining cases: E0 80 80 would be an overlong U+0000, and ED A0
  // 80 the surrogate U+D800.
  if (n == 3 && b(0) == 0xE0 && b(1) < 0xA0) return false;
  if (n == 3 && b(0) == 0xED && b(1) > 0x9F) return false;
  if (n == 4 && b(0) == 0xF0 && b(1) < 0x90) return false;
  if (n == 4 && b(0) == 0xF4 && b(1) > 0x8F) return false;
  return true;
}

}  // namespace

std::expected<std::string, std::string> audio_input_argument(std::string_view path) {
  auto refuse = [&] { return std::unexpected(std::string(kAudioFileNotFound) + std::string(path)); };
  // The NUL test precedes `stat`, which would see only the part of the path before it.
  if (path.empty() || path.find('\0') != std::string_view::npos) return refuse();
  const std::string text(path);
  struct stat st {};
  if (::stat(text.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse();
  std::error_code ec;
  auto absolute = std::filesystem::absolute(std::filesystem::path(text), ec);
  if (ec) return refuse();
  return "file:" + absolute.string();
}

std::string exit_status_text(const platform::ExitStatus& status) {
  if (!status.code) return "None";
  return "Some(" + std::to_string(*status.code) + ")";
}

std::string read_capped(int fd, std::size_t keep, bool& truncated) {
  std::string kept;
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return kept;
    const auto n = static_cast<std::size_t>(r);
    // `kept` never grows beyond `keep`, so this cannot wrap. With 65536 to keep, 65000 held and
    // 1000 read, 536 are appended and `truncated` is set. Reading goes on after that, so the child
    // does not block on a full pipe.
    const std::size_t room = keep - kept.size();
    kept.append(buf, std::min(room, n));
    if (n > room) truncated = true;
  }
}

PipeDrain::PipeDrain(int fd, std::size_t keep) {
  // The thread writes `kept_` and `truncated_` without a lock, so both may be read only after
  // `join`.
  thread_ = std::thread([this, fd, keep] { kept_ = read_capped(fd, keep, truncated_); });
}

PipeDrain::~PipeDrain() {
  if (thread_.joinable()) thread_.join();
}

std::string PipeDrain::join() {
  if (thread_.joinable()) thread_.join();
  // The text is moved out, so it can be collected only once.
  return std::move(kept_);
}

std::string valid_utf8_or_empty(std::string bytes, bool truncated) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(bytes[at]));
    if (n != 0 && well_formed(bytes, at, n)) {
      at += n;
      continue;
    }
    // Only a cap may cut a sequence, and only at the very end.
    bool cut_at_end = truncated && n != 0 && at + n > bytes.size();
    // The bytes after the lead must all be continuations: a capped text ending in E2 82 loses
    // those two bytes, while one ending in E2 41 is rejected whole.
    for (std::size_t i = at + 1; cut_at_end && i < bytes.size(); ++i) {
      cut_at_end = (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
    }
    if (!cut_at_end) return {};
    bytes.resize(at);
    break;
  }
  return bytes;
}

}  // namespace quorvane::audio::decode
