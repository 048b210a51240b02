#pragma once
// The admission of one family of steering requests to a live-audio session: a request
// applies only with the session's own token and a revision above the last one applied. A
// request that does not apply is no error; the command answers false.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::state::live_audio {

struct RevisionGate {
  std::string session_token;   // the token that started the session (never empty)
  uint64_t last_revision = 0;  // the highest revision applied; 0 at the start

  // Applies `revision` when `token` is the session's and the revision is new; a revision
  // once admitted stays used even when the request fails later.
  bool admit(std::string_view token, uint64_t revision) {
    if (token.size() != session_token.size() || token != session_token) return false;
    if (revision <= last_revision) return false;
    last_revision = revision;
    return true;
  }
};

}  // namespace quorvane::state::live_audio
