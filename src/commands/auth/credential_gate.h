#pragma once
// The gate that serialises the account commands inside the process: a readers-writer lock
// holding no data. The commands that change the saved sign-in (sign-in completion, refresh,
// sign-out) hold it exclusively for their whole run; the metered AI requests hold it shared
// while they use the saved sign-in.
//
// It is fair: waiters are admitted in arrival order, so a waiting writer is never overtaken
// by readers that arrive after it (and readers arriving behind a writer wait for it). Readers
// that reach the front together are admitted together. Waiting blocks the calling thread:
// account commands take the gate on the blocking pool.
//
// The gate comes before the store's lock file: nothing that holds the lock file waits here.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace quorvane::commands::auth {

class AuthCredentialGate {
public:
  // Holds the gate until destroyed (or moved from).
  class Guard {
  public:
    Guard(Guard&& other) noexcept : gate_(other.gate_), exclusive_(other.exclusive_) { other.gate_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (gate_ != nullptr) gate_->release(exclusive_);
    }
    bool exclusive() const { return exclusive_; }

  private:
    friend class AuthCredentialGate;
    Guard(AuthCredentialGate* gate, bool exclusive) : gate_(gate), exclusive_(exclusive) {}
    AuthCredentialGate* gate_;
    bool exclusive_;
  };

  AuthCredentialGate() = default;
  AuthCredentialGate(const AuthCredentialGate&) = delete;
  AuthCredentialGate& operator=(const AuthCredentialGate&) = delete;

  // Waits for its turn, then holds the gate alone.
  [[nodiscard]] Guard lock_exclusive();
  // Waits for its turn, then holds the gate beside other readers.
  [[nodiscard]] Guard lock_shared();

  // Callers waiting now (not yet admitted).
  std::size_t waiting() const;

private:
  struct Waiter {
    bool exclusive;
    bool admitted = false;
  };
  Guard acquire(bool exclusive);
  void release(bool exclusive);
  void admit_locked();  // admits from the front of the queue while the holders allow it

  mutable std::mutex mutex_;
  std::condition_variable admitted_;
  std::deque<Waiter*> queue_;
  std::size_t readers_ = 0;
  bool writer_ = false;
};

// The process's one gate, shared by the account commands and the metered AI requests.
AuthCredentialGate& managed_auth_credential_gate();

}  // namespace quorvane::commands::auth
