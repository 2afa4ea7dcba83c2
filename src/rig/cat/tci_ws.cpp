/*
 * Runs one WebSocket client link on a thread of its own. Dial starts that thread and waits for the
 * outcome of resolve, connect and handshake; Start then begins a read loop that hands each text
 * message to a callback. Once the thread runs, the socket is used only by work posted to its
 * io_context, so the stream needs no lock, and Write blocks on a promise until its work reports
 * back. Pending handlers share ownership of State, so it can outlive the WSLink.
 */
#include "rig/cat/tci_ws.h"

#include <future>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

namespace karvex::cat {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A radio's notifications are short texts; a message beyond this ends the
// link rather than growing a buffer without bound.
constexpr std::size_t kMaxMessage = 256 * 1024;
// How long a close waits for the server's side of the closing handshake.
constexpr std::chrono::seconds kCloseWait{1};

}  // namespace

struct WSLink::Dialing {
  std::mutex m;
  // Stays set, so an Abort that comes before Dial still makes it return interrupted at once.
  bool aborted = false;
  std::function<void()> abort;  // set while a dial runs
};

struct WSLink::State {
  asio::io_context io;
  // Keeps io.run() from returning while nothing is pending, as between a successful Dial and
  // Start.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer in;
  std::thread thread;
  std::atomic<bool> closed{false};  // Close or the destructor began
  OnMessage onMessage;
  OnEnd onEnd;

  bool onOwnThread() const { return thread.get_id() == std::this_thread::get_id(); }

  // On the link's thread only.
  void closeSocket() {
    beast::error_code ignored;
    // Closing makes pending reads and writes complete with an error, which is how the read loop
    // and a stuck write are ended.
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  static void readLoop(const std::shared_ptr<State>& s) {
    s->ws.async_read(s->in, [s](beast::error_code ec, std::size_t) {
      if (ec) {
        s->closeSocket();
        if (s->onEnd) s->onEnd();
        return;
      }
      if (s->ws.got_text() && s->onMessage) s->onMessage(beast::buffers_to_string(s->in.data()));
      // Must follow the callback: async_read appends to the buffer, so a message left in it would
      // be joined to the next one.
      s->in.consume(s->in.size());
      readLoop(s);
    });
  }

  // Ends the thread: waits for it, or, on the thread itself, lets it end on
  // its own (it holds the state).
  void finish() {
    work.reset();
    // The destructor gets here again after Close; a joined or detached thread is no longer
    // joinable.
    if (!thread.joinable()) return;
    if (onOwnThread()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
};

WSLink::WSLink(std::shared_ptr<State> state) : state_(std::move(state)) {}

WSLink::~WSLink() {
  if (!state_) return;
  state_->closed = true;
  asio::post(state_->io, [s = state_] { s->closeSocket(); });
  state_->finish();
}

std::shared_ptr<WSLink::Dialing> WSLink::MakeDialing() { return std::make_shared<Dialing>(); }

void WSLink::Abort(const std::shared_ptr<Dialing>& dialing) {
  if (!dialing) return;
  std::function<void()> abort;
  {
    std::lock_guard lock(dialing->m);
    dialing->aborted = true;
    abort = dialing->abort;
  }
  if (abort) abort();
}

namespace {

// One dial on the link's thread: resolve, connect, handshake, each within
// the one time limit; the first outcome wins.
struct DialOp {
  explicit DialOp(asio::io_context& io) : resolver(io), timer(io) {}
  tcp::resolver resolver;
  asio::steady_timer timer;
  std::promise<std::string> result;  // empty: connected
  bool done = false;

  void finish(std::string failure) {
    if (done) return;
    done = true;
    timer.cancel();
    resolver.cancel();
    result.set_value(std::move(failure));
  }
};

}  // namespace

Result<std::unique_ptr<WSLink>> WSLink::Dial(const std::string& host, int port, const std::string& target,
                                             std::chrono::milliseconds timeout, std::shared_ptr<Dialing> dialing) {
  auto s = std::make_shared<State>();
  s->ws.read_message_max(kMaxMessage);
  s->ws.auto_fragment(false);
  auto op = std::make_shared<DialOp>(s->io);
  auto outcome = op->result.get_future();
  auto fail = [s, op](std::string why) {
    s->closeSocket();
    op->finish(std::move(why));
  };
  if (dialing) {
    std::lock_guard lock(dialing->m);
    // Testing the flag and setting the callback under one lock leaves no gap: an Abort is either
    // seen here or finds the callback to run.
    if (dialing->aborted) return Fail("interrupted");
    dialing->abort = [s, fail] { asio::post(s->io, [fail] { fail("interrupted"); }); };
  }
  std::string hostHeader = host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                                                : fmt::format("{}:{}", host, port);
  s->thread = std::thread([s] { s->io.run(); });
  asio::post(s->io, [s, op, fail, host, port, target, hostHeader, timeout] {
    // Set once for all three steps: with a limit of 5 s, a resolve that takes 2 s leaves 3 s for
    // connect and handshake.
    op->timer.expires_after(timeout);
    op->timer.async_wait([fail](beast::error_code ec) {
      if (!ec) fail("i/o timeout");
    });
    op->resolver.async_resolve(
        host, std::to_string(port),
        [s, op, fail, target, hostHeader](beast::error_code ec, const tcp::resolver::results_type& found) {
          // A step may still complete after the timeout or an abort has won; without this check
          // the dial would go on to the next step.
          if (op->done) return;
          if (ec) return fail(ec.message());
          beast::get_lowest_layer(s->ws).async_connect(
              found, [s, op, fail, target, hostHeader](beast::error_code ec, const tcp::endpoint&) {
                if (op->done) return;
                if (ec) return fail(ec.message());
                s->ws.async_handshake(hostHeader, target, [op, fail](beast::error_code ec) {
                  if (op->done) return;
                  if (ec) return fail(ec.message());
                  op->finish("");
                });
              });
        });
  });
  std::string failure = outcome.get();
  if (dialing) {
    std::lock_guard lock(dialing->m);
    // A late Abort must not close the link this dial produced, and a callback left here would keep
    // the state alive.
    dialing->abort = nullptr;
  }
  std::unique_ptr<WSLink> link(new WSLink(s));
  if (!failure.empty()) return Fail(failure);  // the link's destructor ends its thread
  return link;
}

// Call it once: a second loop would overlap two reads on one stream, which Beast forbids. Messages
// that arrive earlier wait unread.
void WSLink::Start(OnMessage onMessage, OnEnd onEnd) {
  asio::post(state_->io, [s = state_, onMessage = std::move(onMessage), onEnd = std::move(onEnd)]() mutable {
    s->onMessage = std::move(onMessage);
    s->onEnd = std::move(onEnd);
    State::readLoop(s);
  });
}

// Must not be called on the link's thread, which has to run the handlers that fulfil the promise.
// Blocking keeps one caller to one write at a time; writes from two threads could overlap, which
// Beast forbids.
Status WSLink::Write(std::string_view text, std::chrono::milliseconds deadline) {
  if (state_->closed) return Fail("use of closed network connection");
  auto done = std::make_shared<std::promise<std::string>>();
  auto outcome = done->get_future();
  asio::post(state_->io, [s = state_, done, message = std::string(text), deadline]() mutable {
    struct Write {
      explicit Write(asio::io_context& io) : timer(io) {}
      asio::steady_timer timer;
      std::string message;
      bool timedOut = false;
    };
    // asio::buffer does not copy, so w, held by the handlers, keeps the text alive until the write
    // completes.
    auto w = std::make_shared<Write>(s->io);
    w->message = std::move(message);
    w->timer.expires_after(deadline);
    w->timer.async_wait([s, w](beast::error_code ec) {
      if (ec) return;
      // A write past its deadline leaves the stream in an unknown state:
      // the link is broken, as the reader will see.
      w->timedOut = true;
      s->closeSocket();
    });
    s->ws.text(true);
    s->ws.async_write(asio::buffer(w->message), [s, w, done](beast::error_code ec, std::size_t) {
      w->timer.cancel();
      if (w->timedOut) return done->set_value("i/o timeout");
      done->set_value(ec ? ec.message() : "");
    });
  });
  if (std::string failure = outcome.get(); !failure.empty()) return Fail(failure);
  return {};
}

void WSLink::Close() {
  if (state_->closed.exchange(true)) return;
  asio::post(state_->io, [s = state_] {
    auto timer = std::make_shared<asio::steady_timer>(s->io, kCloseWait);
    timer->async_wait([s, timer](beast::error_code ec) {
      if (!ec) s->closeSocket();
    });
    if (!beast::get_lowest_layer(s->ws).socket().is_open()) {
      timer->cancel();
      return;
    }
    // If the server does not answer within kCloseWait, the timer closes the socket, which also
    // ends this operation.
    s->ws.async_close(websocket::close_code::normal, [s, timer](beast::error_code) {
      timer->cancel();
      s->closeSocket();
    });
  });
  state_->finish();
}

// Returns without waiting: a Write in progress fails and the read loop calls onEnd. The thread
// itself is still ended by Close or the destructor.
void WSLink::Interrupt() {
  asio::post(state_->io, [s = state_] { s->closeSocket(); });
}

}  // namespace karvex::cat
