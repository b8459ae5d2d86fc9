// Owners of GLib allocations: every GObject reference, GLib string, GError and
// GLib buffer the program takes is released by a destructor, on every path. A
// C function that hands one out through an out-parameter writes into
// `&owner.reset()`, so an earlier value is released first and none is lost.
#pragma once

#include <glib-object.h>

#include <utility>

namespace palomir {

template <class T, void (*Release)(T*)>
class g_owner {
 public:
  g_owner() = default;
  explicit g_owner(T* p) : p_(p) {}
  g_owner(const g_owner&) = delete;
  g_owner& operator=(const g_owner&) = delete;
  g_owner(g_owner&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  g_owner& operator=(g_owner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~g_owner() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives up ownership, for a callee that takes it over.
  T* release() { return std::exchange(p_, nullptr); }

  // Releases what is held and answers the empty slot: `&owner.reset()` is the
  // T** that a C function fills.
  T*& reset() {
    if (T* old = std::exchange(p_, nullptr)) Release(old);
    return p_;
  }
  void reset(T* p) { reset() = p; }

 private:
  T* p_ = nullptr;
};

namespace glib_release {
template <class T>
void object(T* p) { g_object_unref(p); }
inline void string(gchar* p) { g_free(p); }
inline void memory(void* p) { g_free(p); }
}  // namespace glib_release

// One reference to a GObject (a widget's floating reference is not one).
template <class T>
using g_object_ptr = g_owner<T, glib_release::object<T>>;
// A string that GLib allocated.
using g_str_ptr = g_owner<gchar, glib_release::string>;
// A buffer that GLib allocated (g_malloc), such as an encoded image.
using g_mem_ptr = g_owner<void, glib_release::memory>;
using g_error_ptr = g_owner<GError, g_error_free>;
// One reference to a GVariant (a floating one is sunk by the owner's maker).
using g_variant_ptr = g_owner<GVariant, g_variant_unref>;
using g_bytes_ptr = g_owner<GBytes, g_bytes_unref>;
// A list whose elements the list does not own.
using g_list_ptr = g_owner<GList, g_list_free>;

}  // namespace palomir
