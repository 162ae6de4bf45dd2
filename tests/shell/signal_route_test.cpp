// How the shell listens to GLib signals: a handler runs only while its owners
// live, something else answers once they are gone, and what the handler holds
// is freed when the handler or the instance goes.
#include "shell/signal_route.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using ovex::shell::connect_signal;
using ovex::shell::keep_with;

// A signal of every GObject for these tests alone: an int in, a boolean out,
// as the program's event signals that may be handled or passed on.
guint probe_signal() {
  // The static local registers the signal once per process; GLib refuses a second signal of the
  // same name on the same type. No accumulator is given, so an emission's answer is that of the
  // handler that ran last.
  static const guint id = g_signal_new("ovex-test-probe", G_TYPE_OBJECT, G_SIGNAL_RUN_LAST, 0,
                                       nullptr, nullptr, nullptr, G_TYPE_BOOLEAN, 1, G_TYPE_INT);
  return id;
}

using Probe = gboolean(GObject*, gint);

// The int travels as a variadic argument, and the address after it receives the boolean. With no
// handler connected the result is FALSE.
gboolean emit_probe(GObject* object, int value) {
  gboolean answer = FALSE;
  g_signal_emit(object, probe_signal(), 0, value, &answer);
  return answer;
}

struct Owner {
  std::vector<int> seen;
};

// Counts its own destructions, to see what a handler holds being freed.
struct Tracked {
  // Keeps only the address of the counter, so the int must outlive each object that counts in it.
  explicit Tracked(int* destroyed) : destroyed(destroyed) {}
  ~Tracked() { ++*destroyed; }
  int* destroyed;
};

class SignalRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests connect by name, which works only once the signal is registered, so this comes
    // before the first connect.
    probe_signal();
    object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  }
  void TearDown() override {
    // Null when a test has already dropped the reference itself, as the last one does; a second
    // unref would touch a freed object.
    if (object) g_object_unref(object);
  }
  GObject* object = nullptr;
};

TEST_F(SignalRoute, HandlerRunsOnlyWhileItsOwnerLives) {
  auto owner = std::make_shared<Owner>();
  int calls = 0;
  // The connection takes a weak pointer, so it does not keep the owner alive, while the handler is
  // given a plain reference to it.
  connect_signal<Probe>(object, "ovex-test-probe", std::weak_ptr<Owner>(owner),
                        [&calls](Owner& o, GObject*, gint value) -> gboolean {
                          ++calls;
                          o.seen.push_back(value);
                          return TRUE;
                        });
  EXPECT_TRUE(emit_probe(object, 7));
  EXPECT_TRUE(emit_probe(object, 8));
  EXPECT_EQ(owner->seen, (std::vector<int>{7, 8}));

  // This was the only strong reference, so the owner is destroyed here although the handler is
  // still connected.
  owner.reset();
  // Not handled: the empty answer of a boolean signal.
  EXPECT_FALSE(emit_probe(object, 9));
  EXPECT_EQ(calls, 2);
}

TEST_F(SignalRoute, EveryOwnerMustLive) {
  auto first = std::make_shared<Owner>();
  auto second = std::make_shared<Owner>();
  int calls = 0;
  connect_signal<Probe>(object, "ovex-test-probe",
                        std::tuple(std::weak_ptr<Owner>(first), std::weak_ptr<Owner>(second)),
                        [&calls](Owner& a, Owner& b, GObject*, gint value) -> gboolean {
                          ++calls;
                          a.seen.push_back(value);
                          // Negated so that owners passed in the wrong order would show: emitting
                          // 1 must leave 1 in the first and -1 in the second.
                          b.seen.push_back(-value);
                          return TRUE;
                        });
  EXPECT_TRUE(emit_probe(object, 1));
  EXPECT_EQ(first->seen, (std::vector<int>{1}));
  EXPECT_EQ(second->seen, (std::vector<int>{-1}));

  // One of the two owners is enough to silence the handler: the first still lives, yet its list
  // stays at {1}.
  second.reset();
  EXPECT_FALSE(emit_probe(object, 2));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(first->seen, (std::vector<int>{1}));
}

TEST_F(SignalRoute, OrphanAnswersOnceTheOwnerHasGone) {
  auto owner = std::make_shared<Owner>();
  std::vector<int> orphaned;
  connect_signal<Probe>(
      object, "ovex-test-probe", std::weak_ptr<Owner>(owner),
      [](Owner&, GObject*, gint) -> gboolean { return FALSE; },
      [&orphaned](GObject* instance, gint value) -> gboolean {
        EXPECT_NE(instance, nullptr);
        orphaned.push_back(value);
        return TRUE;
      });
  EXPECT_FALSE(emit_probe(object, 3));
  EXPECT_TRUE(orphaned.empty());
  owner.reset();
  EXPECT_TRUE(emit_probe(object, 4));
  EXPECT_EQ(orphaned, (std::vector<int>{4}));
}

TEST_F(SignalRoute, WhatTheHandlerHoldsGoesWithTheHandlerOrTheInstance) {
  enum class End { InstanceDestroyed, HandlerDisconnected };
  for (End end : {End::InstanceDestroyed, End::HandlerDisconnected}) {
    SCOPED_TRACE(end == End::InstanceDestroyed ? "instance destroyed" : "handler disconnected");
    GObject* instance = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    auto owner = std::make_shared<Owner>();
    int destroyed = 0;
    auto in_handler = std::make_shared<Tracked>(&destroyed);
    auto in_orphan = std::make_shared<Tracked>(&destroyed);
    const gulong id = connect_signal<Probe>(
        instance, "ovex-test-probe", std::weak_ptr<Owner>(owner),
        [in_handler](Owner&, GObject*, gint) -> gboolean { return TRUE; },
        [in_orphan](GObject*, gint) -> gboolean { return FALSE; });
    // The lambdas keep their own copies. With these two references dropped, the count can reach 2
    // only when both lambdas are freed.
    in_handler.reset();
    in_orphan.reset();
    EXPECT_TRUE(emit_probe(instance, 5));
    EXPECT_EQ(destroyed, 0);

    if (end == End::HandlerDisconnected) {
      g_signal_handler_disconnect(instance, id);
      // Disconnecting frees both lambdas at once, while the instance is still alive.
      EXPECT_EQ(destroyed, 2);
      EXPECT_FALSE(emit_probe(instance, 6));
    }
    // In the first pass this unref takes the count from 0 to 2; in the second it must stay at 2,
    // as nothing is freed twice.
    g_object_unref(instance);
    EXPECT_EQ(destroyed, 2);
  }
}

TEST_F(SignalRoute, KeptValueLivesAsLongAsTheInstance) {
  int destroyed = 0;
  // The temporary is the only other strong reference, so from here on the object alone keeps the
  // value alive.
  auto weak = keep_with(object, "ovex-test-kept", std::make_shared<Tracked>(&destroyed));
  EXPECT_FALSE(weak.expired());
  int calls = 0;
  connect_signal<Probe>(object, "ovex-test-probe", weak,
                        [&calls](Tracked&, GObject*, gint) -> gboolean {
                          ++calls;
                          return TRUE;
                        });
  EXPECT_TRUE(emit_probe(object, 1));
  EXPECT_EQ(calls, 1);

  // The exchange leaves null in the fixture's field, so TearDown does not release the object
  // again.
  g_object_unref(std::exchange(object, nullptr));
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
