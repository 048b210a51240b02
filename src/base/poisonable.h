#pragma once
// A value behind a mutex that remembers when a holder left by exception.
//
// A holder that leaves its guard's scope while an exception unwinds marks the value
// poisoned: its invariants may be broken half way. Later lockers get an error instead of
// the value (the default text is the standard one; callers usually name their state), and
// `lock_ignoring_poison` exists for clean-up code that must reach the value anyway.

#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::base {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <typename T>
class Poisonable {
public:
  class Guard {
  public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_ = true;
      }
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

  private:
    friend class Poisonable;
    Guard(Poisonable* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Poisonable() = default;
  template <typename... Args>
  explicit Poisonable(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // The value, or `message` when a previous holder left by exception.
  std::expected<Guard, std::string> lock(std::string_view message = kPoisonedLockText) {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_) return std::unexpected(std::string(message));
    return Guard(this, std::move(l));
  }

  // Like `lock` without waiting: none while another holder has the value.
  std::optional<std::expected<Guard, std::string>> try_lock(
      std::string_view message = kPoisonedLockText) {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    if (poisoned_) return std::expected<Guard, std::string>(std::unexpect, std::string(message));
    return std::expected<Guard, std::string>(Guard(this, std::move(l)));
  }

  // The value even when poisoned, for clean-up and recovery paths.
  Guard lock_ignoring_poison() { return Guard(this, std::unique_lock<std::mutex>(mutex_)); }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
  }
  void clear_poison() {
    std::lock_guard<std::mutex> l(mutex_);
    poisoned_ = false;
  }

private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace quorvane::base
