#pragma once
// The managed state objects of the editor: one instance of each type for the life of the
// process, registered at start-up (before the first window) and handed out by type to any
// thread. Registering a type a second time is refused; the start-up treats that refusal as
// a fatal programming error. Objects that commands share by handle (for example the
// timeline-audio preparation) are registered as `std::shared_ptr<X>` and fetched as that
// type. Registration order is kept, so the start-up order can be checked.

#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace quorvane::state {

// The demangled name of a type, e.g. "quorvane::state::AppExitGuard".
std::string type_display_name(const std::type_info& type);

class StateRegistry {
public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Takes `value` as the one instance of T; fails with
  // "state for type <name> is already managed" when T has one.
  template <typename T>
  std::expected<void, std::string> manage(std::shared_ptr<T> value) {
    return insert(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }

  // The instance of T, or null when T is not managed.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    return std::static_pointer_cast<T>(find(typeid(T)));
  }

  template <typename T>
  bool contains() const {
    return find(typeid(T)) != nullptr;
  }

  // Type names in registration order.
  std::vector<std::string> registered_types() const;
  std::size_t size() const;

private:
  std::expected<void, std::string> insert(const std::type_info& type, std::shared_ptr<void> value);
  std::shared_ptr<void> find(const std::type_info& type) const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::string> order_;
};

}  // namespace quorvane::state
