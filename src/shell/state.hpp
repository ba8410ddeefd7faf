#pragma once
// Managed state: one value per type, registered before the event loop runs and
// looked up by type afterwards. Registration happens on the main thread before any
// other thread can look; after that the registry is only read, so it takes no lock.
// Each value guards itself.
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/diag_log.hpp"

namespace tevu::shell {

class StateRegistry {
public:
    // The first value of a type wins; false when one is registered already.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        if (find(typeid(T))) return false;
        entries_.emplace_back(std::type_index(typeid(T)), std::move(value));
        return true;
    }

    template <class T>
    T* try_get() const {
        return static_cast<T*>(find(typeid(T)));
    }

    // Every value is registered at start-up, so a miss is a programming error.
    template <class T>
    T& get() const {
        if (T* v = try_get<T>()) return *v;
        panic(std::string("state not managed: ") + typeid(T).name());
    }

    size_t size() const { return entries_.size(); }

private:
    void* find(std::type_index type) const {
        for (const auto& [t, v] : entries_)
            if (t == type) return v.get();
        return nullptr;
    }

    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace tevu::shell
