// The page talks to the core through two things only: the operation table
// (the page calls an operation by name with a JSON array of arguments and gets
// a JSON result or an error text) and the event sink (the core emits named
// events with at most one JSON payload). Both window shells route through
// these, so the page cannot tell which shell it runs in.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_members.h"

namespace karvex::bridge {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// EncodeJSON writes a JSON value as compact text. Text columns may hold bytes
// that are not UTF-8 (a file read in another code page, a row written by
// another program); they are replaced by U+FFFD rather than failing, so that
// every answer and event is valid UTF-8 and none is lost. With `ascii` every
// character beyond ASCII is written as a \u escape.
template <class J>
std::string EncodeJSON(const J& value, bool ascii = false) {
  return value.dump(-1, ' ', ascii, J::error_handler_t::replace);
}

// Encoded is an answer already written as JSON text (valid UTF-8).
struct Encoded {
  std::string text;
};

// Reply is an operation's result on its way to the page: a JSON value, or
// its text when the operation wrote it itself (members in the order the
// record gives them, or a large answer written straight into text).
class Reply {
 public:
  Reply() = default;
  Reply(Json value) : value_(std::move(value)) {}  // NOLINT: a value is a reply
  Reply(Encoded text) : text_(std::move(text.text)), encoded_(true) {}  // NOLINT

  bool IsEncoded() const { return encoded_; }
  // Text gives the JSON text; a value is encoded by EncodeJSON.
  std::string Text() &&;
  // Value gives the JSON value; an encoded reply is read back (for callers
  // inside the program and tests, which look at the value).
  Json Value() &&;

 private:
  Json value_;
  std::string text_;
  bool encoded_ = false;
};

using Handler = std::function<std::expected<Reply, std::string>(const Json& args)>;

// Absent says what an operation does with an argument the page left out or
// sent as null.
enum class Absent {
  // The parameter takes its type's empty value (0, "", an empty record).
  TakesEmptyValue,
  // The call fails with "<operation>: invalid arguments: argument N is
  // required". For operations that store the record they are given: an
  // empty record in its place would replace what is stored with blanks.
  Refused,
};

namespace detail {

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) const> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...)> : CallableTraits<R (C::*)(A...) const> {};

inline std::string ErrorText(const std::string& e) { return e; }
inline std::string ErrorText(const Error& e) { return e.text; }

// ToReply turns a result value into a reply. Records whose JSON form gives
// its members an order (they convert to an ordered JSON value) keep it: they
// are encoded through that ordered value. Anything else becomes a plain JSON
// value, whose members come out in name order.
template <class T>
Reply ToReply(T&& v) {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, Reply> || std::is_same_v<U, Encoded> || std::is_same_v<U, Json>) {
    return Reply(std::forward<T>(v));
  } else if constexpr (std::is_constructible_v<OrderedJson, const U&>) {
    return Reply(Encoded{EncodeJSON(OrderedJson(v))});
  } else {
    return Reply(Json(std::forward<T>(v)));
  }
}

template <class R>
std::expected<Reply, std::string> ToResult(R&& r) {
  using T = std::decay_t<R>;
  if constexpr (IsExpected<T>::value) {
    if (!r) return std::unexpected(ErrorText(r.error()));
    if constexpr (std::is_void_v<typename T::value_type>) {
      return Reply(Json(nullptr));
    } else {
      return ToReply(std::move(*r));
    }
  } else {
    return ToReply(std::forward<R>(r));
  }
}

// ArgsFromJson reads the parameters from the argument array. An argument
// left out or null takes its type's empty value, as the page may call an
// operation with fewer arguments than it declares, unless `absent` refuses
// it. Arguments are read by DecodeJson, so a whole number must be one
// ("argument 1: 6.99 is not a whole number").
template <class Tuple, std::size_t... I>
Tuple ArgsFromJson(const Json& args, Absent absent, std::index_sequence<I...>) {
  auto one = [&]<class T>(std::size_t i, std::type_identity<T>) -> T {
    if (!args.is_array() || i >= args.size() || args[i].is_null()) {
      if (absent == Absent::Refused) {
        throw Json::type_error::create(302, fmt::format("argument {} is required", i + 1), &args);
      }
      return T{};
    }
    return DecodeJson<T>(args[i], JsonPlace{"argument", i + 1});
  };
  (void)one;  // unused for operations without parameters
  return Tuple{one(I, std::type_identity<std::tuple_element_t<I, Tuple>>{})...};
}

}  // namespace detail

// OperationTable maps each page operation's name to its handler. Operations
// are registered at start-up by the file of the subsystem that owns them and
// called from any shell thread afterwards.
class OperationTable {
 public:
  // Register adds a raw handler; a second registration of a name replaces the first.
  void Register(std::string name, Handler handler);

  // Add adapts an ordinary callable: its parameters are read from the JSON
  // argument array in order, and its result (a value, void, or an expected of
  // either with an Error or text error) becomes the JSON result. `absent`
  // applies to every parameter.
  template <class F>
  void Add(std::string name, F fn, Absent absent = Absent::TakesEmptyValue) {
    using Traits = detail::CallableTraits<F>;
    using Args = typename Traits::Args;
    Register(
        std::move(name), [fn = std::move(fn), absent](const Json& args) mutable -> std::expected<Reply, std::string> {
          auto tuple = detail::ArgsFromJson<Args>(args, absent, std::make_index_sequence<std::tuple_size_v<Args>>{});
          if constexpr (std::is_void_v<typename Traits::Return>) {
            std::apply(fn, std::move(tuple));
            return Reply(Json(nullptr));
          } else {
            return detail::ToResult(std::apply(fn, std::move(tuple)));
          }
        });
  }

  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;

  // Answer runs an operation for a shell: the reply as it goes to the page.
  // An unknown name, arguments of the wrong JSON type and any exception a
  // handler lets escape come back as error texts.
  std::expected<Reply, std::string> Answer(std::string_view name, const Json& args) const;

  // Call is Answer with the reply as a JSON value.
  std::expected<Json, std::string> Call(std::string_view name, const Json& args) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

// EventSink is the one road from the core to the page. Until a shell attaches
// its emitter nothing is sent (and emitting is not an error).
class EventSink {
 public:
  using Emitter = std::function<void(const std::string& name, const Json& payload)>;

  // Attach sets the emitter; `listening` tells whether a page is there to
  // take the events (empty: always, while attached).
  void Attach(Emitter emitter, std::function<bool()> listening = {});
  void Detach();
  bool Attached() const;
  // Listening: attached, and a page is there to take the events; what the
  // core must do itself when nobody would see an event depends on it.
  bool Listening() const;
  void Emit(const std::string& name, const Json& payload = nullptr) const;

 private:
  mutable std::mutex mu_;
  Emitter emitter_;
  std::function<bool()> listening_;
};

}  // namespace karvex::bridge
