#pragma once
// The process's file size limit lowered for a scope, as a full disk would stop a write, with
// SIGXFSZ ignored so that a write past the limit fails with EFBIG instead of ending the
// process; both are put back at the end of the scope.
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace quorvane::testing {

class ScopedFileSizeLimit {
public:
  explicit ScopedFileSizeLimit(std::uint64_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    if (!ok_) return;
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  // Whether the limit is in force.
  bool ok() const { return ok_; }

private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
  bool ok_ = false;
};

}  // namespace quorvane::testing
