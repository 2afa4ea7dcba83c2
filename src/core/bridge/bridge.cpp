/*
 * Finds page operations by name and runs them for the shells, and hands core events to whichever
 * emitter is attached. Call goes through Answer, which turns an unknown name or an escaping
 * standard exception into an error text. Answer and the event sink copy the stored function under
 * the lock and run it after the lock is released, so a handler or emitter may itself use the table
 * or the sink without deadlock.
 */
#include "core/bridge/bridge.h"

#include <exception>
#include <string>
#include <string_view>

namespace karvex::bridge {

namespace {

// WithoutTag drops the "[json.exception.type_error.302] " in front of a JSON
// library message: the page shows the rest to the user.
std::string_view WithoutTag(std::string_view what) {
  if (!what.starts_with("[json.exception.")) return what;
  auto end = what.find("] ");
  // The 2 skips the bracket and the space; a message without that closing pair is passed on whole.
  return end == std::string_view::npos ? what : what.substr(end + 2);
}

}  // namespace

void OperationTable::Register(std::string name, Handler handler) {
  std::unique_lock lock(mu_);
  handlers_[std::move(name)] = std::move(handler);
}

bool OperationTable::Has(std::string_view name) const {
  std::shared_lock lock(mu_);
  return handlers_.find(name) != handlers_.end();
}

std::vector<std::string> OperationTable::Names() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  names.reserve(handlers_.size());
  for (const auto& [name, _] : handlers_) names.push_back(name);
  return names;
}

std::string Reply::Text() && {
  if (encoded_) return std::move(text_);
  return EncodeJSON(value_);
}

Json Reply::Value() && {
  // Moves the value out, so a reply can be read once only.
  if (!encoded_) return std::move(value_);
  return Json::parse(text_);
}

std::expected<Json, std::string> OperationTable::Call(std::string_view name, const Json& args) const {
  auto reply = Answer(name, args);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(*reply).Value();
}

std::expected<Reply, std::string> OperationTable::Answer(std::string_view name, const Json& args) const {
  Handler handler;
  {
    std::shared_lock lock(mu_);
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return std::unexpected("unknown operation " + Quote(name));
    // Each call runs its own copy, so state a callable captured by value starts afresh every time;
    // lasting state must be captured by reference or pointer.
    handler = it->second;
  }
  try {
    return handler(args);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(name) + ": invalid arguments: " + std::string(WithoutTag(e.what())));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(name) + ": " + e.what());
  }
}

void EventSink::Attach(Emitter emitter, std::function<bool()> listening) {
  std::lock_guard lock(mu_);
  emitter_ = std::move(emitter);
  listening_ = std::move(listening);
}

void EventSink::Detach() {
  std::lock_guard lock(mu_);
  emitter_ = nullptr;
  listening_ = nullptr;
}

bool EventSink::Listening() const {
  std::function<bool()> listening;
  {
    std::lock_guard lock(mu_);
    if (!emitter_) return false;
    listening = listening_;
  }
  return !listening || listening();
}

bool EventSink::Attached() const {
  std::lock_guard lock(mu_);
  return static_cast<bool>(emitter_);
}

void EventSink::Emit(const std::string& name, const Json& payload) const {
  Emitter emitter;
  {
    std::lock_guard lock(mu_);
    // The copy keeps the emitter alive if Detach runs meanwhile; Detach does not wait for an
    // emission under way.
    emitter = emitter_;
  }
  if (emitter) emitter(name, payload);
}

}  // namespace karvex::bridge
