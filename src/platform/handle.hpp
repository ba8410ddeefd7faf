#pragma once
// Owning handles for C objects, so that no early return leaks one. Header-only: the
// calendar helper shares it without linking the application.
#include <glib-object.h>

#include <cstddef>
#include <string>
#include <utility>

namespace tevu {

// Holds one object and hands it to Release exactly once; moves, never copies.
template <class T, auto Release>
class handle {
public:
    handle() noexcept = default;
    handle(std::nullptr_t) noexcept {}
    explicit handle(T* raw) noexcept : raw_(raw) {}
    handle(handle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    handle& operator=(handle&& other) noexcept {
        reset(std::exchange(other.raw_, nullptr));
        return *this;
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { reset(); }

    T* get() const noexcept { return raw_; }
    T* operator->() const noexcept { return raw_; }
    explicit operator bool() const noexcept { return raw_ != nullptr; }

    // Gives up ownership without releasing.
    T* release() noexcept { return std::exchange(raw_, nullptr); }
    void reset(T* raw = nullptr) noexcept {
        if (T* old = std::exchange(raw_, raw)) Release(old);
    }
    // For a C out-parameter: what was held is released first.
    T** out() noexcept {
        reset();
        return &raw_;
    }

private:
    T* raw_ = nullptr;
};

template <class T>
using gobject_ptr = handle<T, g_object_unref>;

using gchar_ptr = handle<gchar, g_free>;
using variant_ptr = handle<GVariant, g_variant_unref>;
using bytes_ptr = handle<GBytes, g_bytes_unref>;

namespace detail {
inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }
inline void free_object_slist(GSList* list) { g_slist_free_full(list, g_object_unref); }
}  // namespace detail

// A list whose elements each hold one reference.
using object_list = handle<GList, detail::free_object_list>;
using object_slist = handle<GSList, detail::free_object_slist>;

// Collects a GError out-parameter.
class gerror_ptr : public handle<GError, g_error_free> {
public:
    std::string message(const char* fallback) const { return get() && get()->message ? get()->message : fallback; }
    bool matches(GQuark domain, int code) const { return g_error_matches(get(), domain, code); }
};

}  // namespace tevu
