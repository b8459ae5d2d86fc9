#include "base/glib_owners.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace palomir {
namespace {

// A GObject that counts its finalisation, so a test sees each release happen once.
struct Watched {
  int finalised = 0;
  GObject* make() {
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_weak_ref(object, [](gpointer count, GObject*) { ++*static_cast<int*>(count); }, &finalised);
    return object;
  }
};

TEST(GlibOwners, EachReferenceIsReleasedOnce) {
  Watched w;
  {
    g_object_ptr<GObject> a(w.make());
    g_object_ptr<GObject> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(w.finalised, 0);
    b = g_object_ptr<GObject>(w.make());  // the first object goes
    EXPECT_EQ(w.finalised, 1);
  }
  EXPECT_EQ(w.finalised, 2);

  g_object_ptr<GObject> kept(w.make());
  GObject* raw = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_EQ(w.finalised, 2);
  g_object_unref(raw);
  EXPECT_EQ(w.finalised, 3);
}

TEST(GlibOwners, ResetIsTheOutParameterSlot) {
  g_error_ptr error;
  g_set_error_literal(&error.reset(), G_FILE_ERROR, G_FILE_ERROR_NOENT, "first");
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->message, "first");
  // Filling the slot again releases the earlier error first: GLib refuses to
  // overwrite a set GError**, so this only works through reset().
  g_set_error_literal(&error.reset(), G_FILE_ERROR, G_FILE_ERROR_EXIST, "second");
  EXPECT_STREQ(error->message, "second");

  Watched w;
  g_object_ptr<GObject> object(w.make());
  *&object.reset() = w.make();
  EXPECT_EQ(w.finalised, 1);
  object.reset();
  EXPECT_EQ(w.finalised, 2);
  EXPECT_FALSE(object);

  g_str_ptr text(g_strdup("kept"));
  EXPECT_STREQ(text.get(), "kept");
  text.reset(g_strdup("replaced"));
  EXPECT_STREQ(text.get(), "replaced");
}

}  // namespace
}  // namespace palomir
