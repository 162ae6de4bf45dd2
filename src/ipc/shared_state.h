#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace ovex::ipc {

// Long-lived services, one value per exact type. A service registered behind a
// lock (`shared_ptr<AsyncRwLock<S>>`) is a different type from the bare service
// (`shared_ptr<S>`), so it is found only in the form it was registered in.
class SharedState {
 public:
  // The first registration of a type wins; later ones are dropped.
  template <class T>
  bool manage(T value) {
    std::unique_lock lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::optional<T> try_get() const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return std::nullopt;
    return std::any_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace ovex::ipc
