#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/async_rw_lock.h"
#include "core/json.h"
#include "core/result.h"
#include "ipc/app_handle.h"
#include "ipc/arg_reader.h"
#include "ipc/command_table.h"

namespace ovex::ipc {

using Reply = std::function<void(Result<Json>)>;

// One admitted request from a page. `arguments` is empty when the page sent a
// raw byte payload instead of a JSON object.
struct Request {
  std::string command;
  std::optional<Json> arguments;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<CallingWindow> window;
  Reply reply;
};

// The texts the shell and the router answer with; each names the command.
std::string unknown_command_text(std::string_view command);
std::string not_allowed_text(std::string_view command);
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view cause);
std::string missing_service_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string command_failed_text(std::string_view command, std::string_view cause);

// What an exception says of itself: its text, or "unknown exception" for one
// that is no std::exception.
std::string exception_cause(std::exception_ptr exception);

// What a command that threw answers: the exception becomes its error reply,
// with a line on standard error, so one call can never end the program.
Result<Json> reply_for_exception(std::string_view command, std::exception_ptr exception);

namespace detail {

template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

template <class F>
struct callable_traits : callable_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...) const> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct callable_traits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};

// The service a parameter asks for: shared state registered behind a lock is
// named after the value it guards.
template <class T>
struct ServiceOf {
  using type = T;
};
template <class T>
struct ServiceOf<AsyncRwLock<T>> {
  using type = T;
};

// The unqualified name of T as the compiler writes it in this function's
// signature: "[with T = ovex::privacy::TunnelManager; ...]" (g++) or
// "[T = ovex::privacy::TunnelManager]" (clang) gives "TunnelManager".
template <class T>
std::string_view unqualified_type_name() {
  const std::string_view signature = __PRETTY_FUNCTION__;
  const std::size_t start = signature.find("T = ") + 4;
  const std::string_view name =
      signature.substr(start, signature.find_first_of(";]", start) - start);
  const std::size_t scope = name.rfind("::");
  return scope == std::string_view::npos ? name : name.substr(scope + 2);
}

// How one C++ parameter of a body is produced from a request.
template <class P>
struct Param {
  using Value = std::decay_t<P>;
  using Stored = Value;
  static constexpr ParamSource source =
      is_shared_ptr<Value>::value ? ParamSource::Service : ParamSource::Json;

  static Result<Stored> read(const CommandSpec& spec, const ParamSpec& param, Request& request) {
    if constexpr (is_shared_ptr<Value>::value) {
      auto service = request.app->state().try_get<Value>();
      if (!service) return fail(missing_service_text(spec.name, param.key));
      return std::move(*service);
    } else {
      if (!request.arguments) return fail(bytes_payload_text(spec.name, param.key));
      const Json& args = *request.arguments;
      const Json* member = nullptr;
      if (args.is_object()) {
        auto it = args.find(std::string(param.key));
        if (it != args.end()) member = &*it;
      }
      if (!member && !is_optional_v<Value>)
        return fail(invalid_argument_text(spec.name, param.key,
                                          "missing required key `" + std::string(param.key) + "`"));
      auto value = ArgReader<Value>::read(member);
      if (!value) return fail(invalid_argument_text(spec.name, param.key, value.error()));
      return std::move(*value);
    }
  }
  static P get(Stored& stored) { return std::move(stored); }
  static bool type_matches(const ParamSpec& param) {
    if constexpr (is_shared_ptr<Value>::value)
      return unqualified_type_name<typename ServiceOf<typename Value::element_type>::type>() ==
             param.type;
    else
      return std::string_view(ArgReader<Value>::type_name) == param.type;
  }
};

template <>
struct Param<AppHandle&> {
  using Stored = AppHandle*;
  static constexpr ParamSource source = ParamSource::App;
  static Result<Stored> read(const CommandSpec&, const ParamSpec&, Request& request) {
    return request.app.get();
  }
  static AppHandle& get(Stored stored) { return *stored; }
  static bool type_matches(const ParamSpec&) { return true; }
};

template <>
struct Param<CallingWindow&> {
  using Stored = CallingWindow*;
  static constexpr ParamSource source = ParamSource::Window;
  static Result<Stored> read(const CommandSpec&, const ParamSpec&, Request& request) {
    return request.window.get();
  }
  static CallingWindow& get(Stored stored) { return *stored; }
  static bool type_matches(const ParamSpec&) { return true; }
};

template <class Tuple>
struct ParamList;
template <class... P>
struct ParamList<std::tuple<P...>> {
  using Stored = std::tuple<typename Param<P>::Stored...>;
  static constexpr std::size_t size = sizeof...(P);

  static void check(const CommandSpec& spec) {
    if (spec.params.size() != size)
      throw std::logic_error("command " + std::string(spec.name) +
                             ": body takes a different number of parameters than the table");
    check_each(spec, std::index_sequence_for<P...>{});
  }

  template <std::size_t... I>
  static void check_each(const CommandSpec& spec, std::index_sequence<I...>) {
    (check_one<I, P>(spec), ...);
  }
  template <std::size_t I, class Q>
  static void check_one(const CommandSpec& spec) {
    const ParamSpec& param = spec.params[I];
    if (param.source != Param<Q>::source || !Param<Q>::type_matches(param))
      throw std::logic_error("command " + std::string(spec.name) + ": parameter `" +
                             std::string(param.key) + "` does not match the table's " +
                             std::string(param.type));
  }

  // Reads in declared order; the first failure ends reading.
  static Result<Stored> read(const CommandSpec& spec, Request& request) {
    return read_from<0>(spec, request, std::tuple<>{});
  }

  template <std::size_t I, class Done>
  static Result<Stored> read_from(const CommandSpec& spec, Request& request, Done done) {
    if constexpr (I == size) {
      return done;
    } else {
      using Q = std::tuple_element_t<I, std::tuple<P...>>;
      auto value = Param<Q>::read(spec, spec.params[I], request);
      if (!value) return fail(value.error());
      return read_from<I + 1>(spec, request,
                              std::tuple_cat(std::move(done), std::make_tuple(std::move(*value))));
    }
  }

  template <class F>
  static decltype(auto) call(F& body, Stored& stored) {
    return call_with(body, stored, std::index_sequence_for<P...>{});
  }
  template <class F, std::size_t... I>
  static decltype(auto) call_with(F& body, Stored& stored, std::index_sequence<I...>) {
    return body(Param<P>::get(std::get<I>(stored))...);
  }
};

}  // namespace detail

// Routes each admitted request by name to the body registered for it. Bodies
// are typed functions whose parameters follow the table's reading order; the
// router reads arguments, fetches services and replies exactly once.
class CommandRouter {
 public:
  // Bodies are checked against `table`, the program's command table unless a
  // test gives another; it must outlive the router.
  explicit CommandRouter(boost::asio::any_io_executor executor,
                         const std::vector<CommandSpec>& table = command_table())
      : executor_(std::move(executor)), table_(table) {}

  template <class F>
  void add_sync(std::string_view name, F body) {
    using Traits = detail::callable_traits<F>;
    using Params = detail::ParamList<typename Traits::args>;
    const CommandSpec& spec = spec_for(name, CommandKind::Sync);
    Params::check(spec);
    handlers_[spec.name] = [&spec, body = std::move(body)](Request request) mutable {
      Result<Json> reply = Json(nullptr);
      try {
        auto args = Params::read(spec, request);
        if (args)
          reply = to_result(Params::call(body, *args));
        else
          reply = fail(args.error());
      } catch (...) {
        reply = reply_for_exception(spec.name, std::current_exception());
      }
      request.reply(std::move(reply));
    };
  }

  template <class F>
  void add_async(std::string_view name, F body) {
    using Traits = detail::callable_traits<F>;
    using Params = detail::ParamList<typename Traits::args>;
    const CommandSpec& spec = spec_for(name, CommandKind::Async);
    Params::check(spec);
    auto shared_body = std::make_shared<F>(std::move(body));
    handlers_[spec.name] = [this, &spec, shared_body](Request request) {
      boost::asio::co_spawn(executor_, run_async<Params>(spec, shared_body, std::move(request)),
                            boost::asio::detached);
    };
  }

  // Takes the request and answers it (now, or from its task), or returns false
  // without replying when the name is unknown.
  bool route(Request request);

  bool is_registered(std::string_view name) const { return handlers_.contains(name); }
  std::size_t registered_count() const { return handlers_.size(); }

 private:
  const CommandSpec& spec_for(std::string_view name, CommandKind kind) const;

  template <class Params, class F>
  static boost::asio::awaitable<void> run_async(const CommandSpec& spec, std::shared_ptr<F> body,
                                                Request request) {
    Result<Json> reply = Json(nullptr);
    try {
      auto args = Params::read(spec, request);
      if (args)
        reply = to_result(co_await Params::call(*body, *args));
      else
        reply = fail(args.error());
    } catch (...) {
      reply = reply_for_exception(spec.name, std::current_exception());
    }
    request.reply(std::move(reply));
  }

  template <class R>
  static Result<Json> to_result(R&& result) {
    using T = std::decay_t<R>;
    if constexpr (std::is_same_v<T, Result<Json>>) {
      return std::forward<R>(result);
    } else if constexpr (std::is_same_v<T, Result<void>>) {
      if (!result) return fail(result.error());
      return Json(nullptr);
    } else {
      static_assert(sizeof(T) == 0, "a body answers Result<Json> or Result<void>");
    }
  }

  boost::asio::any_io_executor executor_;
  const std::vector<CommandSpec>& table_;
  std::unordered_map<std::string_view, std::function<void(Request)>> handlers_;
};

}  // namespace ovex::ipc
