// Reading JSON from peers that are not trusted (the page, a bundle file from
// another operator) with a bound on nesting. Copying, printing and comparing
// a JSON value recurse once per level, so a text nested a hundred thousand
// deep would exhaust the stack later on; the arrays and objects below the
// bound are never built.
//
// nlohmann's callback parser can leave values out too, but after every
// object it closes it scans the enclosing array for a left-out element:
// a list of n objects costs n² steps (20,000 rows took 42 s). The builder
// here takes the parser's events itself and does constant work per event.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvex {

template <class J>
struct BoundedJson {
  // The value read. A text that is not JSON (or only a left-out value) gives
  // a discarded value (is_discarded()).
  J value;
  // Some array or object lay `max_depth` or more levels down and was left
  // out with everything inside it: from an array its element, from an
  // object its member. What stands above it is kept.
  bool too_deep = false;
  // The parser's message when the text is not JSON, else empty.
  std::string error;
};

namespace json_detail {

// BoundedBuilder builds the value from the parser's events. Its stack holds
// the arrays and objects open above the current event; from an array it only
// ever touches the last element and an object's members stay in place, so
// the pointers stay good while they are on the stack.
template <class J>
class BoundedBuilder {
 public:
  explicit BoundedBuilder(int max_depth) : max_depth_(max_depth) {}

  bool null() { return Put(J(nullptr)); }
  bool boolean(bool v) { return Put(J(v)); }
  bool number_integer(typename J::number_integer_t v) { return Put(J(v)); }
  bool number_unsigned(typename J::number_unsigned_t v) { return Put(J(v)); }
  bool number_float(typename J::number_float_t v, const typename J::string_t&) { return Put(J(v)); }
  bool string(typename J::string_t& v) { return Put(J(std::move(v))); }
  bool binary(typename J::binary_t& v) { return Put(J::binary(std::move(v))); }

  bool start_object(std::size_t) { return Open(J::object()); }
  bool start_array(std::size_t) { return Open(J::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  // The key is held until its value comes, so that a member whose value is
  // left out leaves no key behind.
  bool key(typename J::string_t& k) {
    if (skipping_ == 0) key_ = std::move(k);
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    error_ = e.what();
    return false;
  }

  BoundedJson<J> Finish(bool parsed) && {
    BoundedJson<J> out;
    out.too_deep = too_deep_;
    if (!parsed || !rooted_) {
      out.value = J(J::value_t::discarded);
      out.error = std::move(error_);
    } else {
      out.value = std::move(root_);
    }
    return out;
  }

 private:
  J* Slot() {
    if (stack_.empty()) {
      rooted_ = true;
      return &root_;
    }
    J& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(J());
      return &parent.back();
    }
    return &parent[std::move(key_)];
  }

  bool Put(J v) {
    if (skipping_ == 0) *Slot() = std::move(v);
    return true;
  }

  bool Open(J empty) {
    if (skipping_ > 0) {
      ++skipping_;
    } else if (static_cast<long long>(stack_.size()) >= max_depth_) {
      too_deep_ = true;
      skipping_ = 1;
    } else {
      J* slot = Slot();
      *slot = std::move(empty);
      stack_.push_back(slot);
    }
    return true;
  }

  bool Close() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  int max_depth_;
  J root_;
  bool rooted_ = false;
  std::vector<J*> stack_;
  typename J::string_t key_;
  std::size_t skipping_ = 0;  // levels open inside a left-out value
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace json_detail

// ParseBoundedJson reads `text` in one pass, time linear in its length. An
// array or object with `max_depth` or more arrays and objects around it is
// left out (see BoundedJson::too_deep), so values up to `max_depth` levels
// deep are read whole.
template <class J>
BoundedJson<J> ParseBoundedJson(std::string_view text, int max_depth) {
  json_detail::BoundedBuilder<J> builder(max_depth);
  const bool parsed = J::sax_parse(text.begin(), text.end(), &builder);
  return std::move(builder).Finish(parsed);
}

}  // namespace karvex
