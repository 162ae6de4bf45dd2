// How the program's C++ code listens to a GLib signal: through weak owners,
// so that an instance which outlives what listens to it (a view after its
// manager, a download after the application) never calls into freed memory,
// and with data of its own that GLib frees when the handler goes.
#pragma once

#include <glib-object.h>

#include <memory>
#include <tuple>
#include <utility>

namespace ovex::shell {

namespace signal_route_detail {

template <class Signature>
struct Answer;
template <class R, class... Args>
struct Answer<R(Args...)> {
  using type = R;
};

// What a signal gets from a handler whose owner has gone: nothing, FALSE
// (not handled, so the signal goes on to its other handlers) or null.
template <class R>
struct EmptyAnswer {
  template <class... Args>
  R operator()(Args&&...) const {
    return R();
  }
};

template <class Signature, class Handler, class Orphan, class... Owners>
struct SignalRoute;

template <class R, class... Args, class Handler, class Orphan, class... Owners>
struct SignalRoute<R(Args...), Handler, Orphan, Owners...> {
  std::tuple<std::weak_ptr<Owners>...> owners;
  Handler handler;
  Orphan orphan;

  // GLib calls this with the instance, the signal's arguments and the route.
  static R call(Args... args, gpointer data) {
    auto* route = static_cast<SignalRoute*>(data);
    // Held for the whole call, so that no owner goes while its handler runs.
    auto held =
        std::apply([](const auto&... owner) { return std::tuple(owner.lock()...); }, route->owners);
    const bool alive = std::apply([](const auto&... owner) { return (bool(owner) && ...); }, held);
    if (!alive) return route->orphan(args...);
    return std::apply([&](const auto&... owner) { return route->handler(*owner..., args...); },
                      held);
  }

  static void destroy(gpointer data, GClosure*) { delete static_cast<SignalRoute*>(data); }
};

}  // namespace signal_route_detail

// Connects `handler` to `signal` of `instance`. `Signature` is the signal's
// C signature without its user data, the instance first, as in
// gboolean(GtkWidget*, GdkEvent*). While every owner lives, the handler is
// called as handler(owner&..., instance, arguments...); once one of them has
// gone, `orphan(instance, arguments...)` answers in its place (by default the
// signal's empty answer). The handler and `orphan`, with all they hold, are
// freed when the handler is disconnected or the instance is destroyed.
template <class Signature, class... Owners, class Handler,
          class Orphan = signal_route_detail::EmptyAnswer<
              typename signal_route_detail::Answer<Signature>::type>>
gulong connect_signal(gpointer instance, const char* signal,
                      std::tuple<std::weak_ptr<Owners>...> owners, Handler handler,
                      Orphan orphan = {}) {
  using Route = signal_route_detail::SignalRoute<Signature, Handler, Orphan, Owners...>;
  auto* route = new Route{std::move(owners), std::move(handler), std::move(orphan)};
  return g_signal_connect_data(instance, signal, G_CALLBACK(&Route::call), route, &Route::destroy,
                               GConnectFlags(0));
}

// The same with a single owner.
template <class Signature, class Owner, class Handler,
          class Orphan = signal_route_detail::EmptyAnswer<
              typename signal_route_detail::Answer<Signature>::type>>
gulong connect_signal(gpointer instance, const char* signal, std::weak_ptr<Owner> owner,
                      Handler handler, Orphan orphan = {}) {
  return connect_signal<Signature>(instance, signal, std::tuple(std::move(owner)),
                                   std::move(handler), std::move(orphan));
}

// Keeps `value` for as long as `instance` lives (it goes when the instance is
// finalized, after the instance's signal handlers) and gives the weak owner
// that the instance's signals reach it through.
template <class T>
std::weak_ptr<T> keep_with(gpointer instance, const char* key, std::shared_ptr<T> value) {
  std::weak_ptr<T> weak = value;
  g_object_set_data_full(
      G_OBJECT(instance), key, new std::shared_ptr<T>(std::move(value)),
      +[](gpointer data) { delete static_cast<std::shared_ptr<T>*>(data); });
  return weak;
}

}  // namespace ovex::shell
