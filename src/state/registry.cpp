/*
 * Holds one type-erased object per type behind a reader-writer lock. The header's templates pass
 * the same `typeid` to store and to fetch, which makes their cast back from `void` valid.
 */
#include "state/registry.h"

#include <cxxabi.h>
#include <cstdlib>
#include <mutex>

namespace quorvane::state {

std::string type_display_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : type.name();
  // The demangler allocates its result with malloc; it is null on failure, which free accepts.
  std::free(demangled);
  return name;
}

std::expected<void, std::string> StateRegistry::insert(const std::type_info& type,
                                                       std::shared_ptr<void> value) {
  std::unique_lock lock(mutex_);
  // An existing entry is left untouched, so the first instance stays registered.
  auto [it, inserted] = objects_.try_emplace(std::type_index(type), std::move(value));
  if (!inserted) {
    return std::unexpected("state for type " + type_display_name(type) + " is already managed");
  }
  // Reached only after a real insertion, so a refused type adds no second name.
  order_.push_back(type_display_name(type));
  return {};
}

std::shared_ptr<void> StateRegistry::find(const std::type_info& type) const {
  std::shared_lock lock(mutex_);
  auto it = objects_.find(std::type_index(type));
  return it == objects_.end() ? nullptr : it->second;
}

std::vector<std::string> StateRegistry::registered_types() const {
  std::shared_lock lock(mutex_);
  return order_;
}

std::size_t StateRegistry::size() const {
  std::shared_lock lock(mutex_);
  return objects_.size();
}

}  // namespace quorvane::state
