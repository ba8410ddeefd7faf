#pragma once
// Owning handles for the GLib objects and buffers the calendar store uses, so that no
// early return leaks one.
#include <glib-object.h>

#include <memory>
#include <string>

namespace tevu::helper::eds {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// A list whose elements each hold one reference.
struct ObjectListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
    void operator()(GSList* l) const { g_slist_free_full(l, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;
using ObjectSList = std::unique_ptr<GSList, ObjectListFree>;

// Collects a GError out-parameter into an owning handle.
class ErrorSlot {
public:
    GError** out() { return &raw_; }
    ~ErrorSlot() {
        if (raw_) g_error_free(raw_);
    }
    std::string message(const char* fallback) const { return raw_ && raw_->message ? raw_->message : fallback; }
    bool set() const { return raw_ != nullptr; }
    bool matches(GQuark domain, int code) const { return g_error_matches(raw_, domain, code); }

private:
    GError* raw_ = nullptr;
};

}  // namespace tevu::helper::eds
