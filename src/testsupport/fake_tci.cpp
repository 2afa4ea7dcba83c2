/*
 * Runs two loopback listeners, each on its own Asio thread: a WebSocket server that records
 * messages and sends what it is told, and a TCP listener that takes connections and stays silent.
 * Once the thread runs, sessions are touched only there, so Send, CloseClient and Resume post
 * their work to it. What tests read back from the server sits behind a mutex, and a condition
 * variable wakes the Wait calls. Handlers hold shared pointers to the state, which therefore
 * outlives pending work.
 */
#include "testsupport/fake_tci.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace karvex::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The predicate runs under the lock and is tested before waiting, so a condition already met
// returns at once; on timeout the result is its last value.
template <class Pred>
bool WaitFor(std::mutex& m, std::condition_variable& cv, std::chrono::milliseconds limit, Pred done) {
  std::unique_lock lock(m);
  return cv.wait_for(lock, limit, done);
}

}  // namespace

struct Session : std::enable_shared_from_this<Session> {
  explicit Session(tcp::socket s) : ws(std::move(s)) {}
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer in;
  // The front is the message being written; it must stay in place until its write completes, and
  // push_back on a deque leaves it there.
  std::deque<std::string> out;
  bool open = false;
  // True while an async_read is outstanding; Beast allows one at a time, so Resume checks this
  // first.
  bool reading = false;
};

struct FakeTCIServer::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;

  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::vector<std::string> received;
  int connections = 0;
  std::optional<std::uint16_t> closeCode;
  bool stalled = false;
  std::shared_ptr<Session> current;  // on the io thread only
  // Weak, so finished sessions can be freed while shutdown still reaches replaced ones and
  // handshakes in progress.
  std::vector<std::weak_ptr<Session>> all;  // on the io thread only

  // Ends every pending operation, so the io thread runs out of work.
  void shutdown() {
    beast::error_code ignored;
    acceptor.close(ignored);
    for (auto& w : all)
      if (auto s = w.lock()) beast::get_lowest_layer(s->ws).socket().close(ignored);
    current.reset();
  }

  void accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      auto session = std::make_shared<Session>(std::move(s));
      self->all.push_back(session);
      session->ws.read_message_max(64 * 1024 * 1024);
      session->ws.async_accept([self, session](beast::error_code ec) {
        if (ec) return;
        session->open = true;
        // The newest finished handshake becomes the target of Send; an older session is still read
        // until it fails or a stall stops it.
        self->current = session;
        {
          std::lock_guard lock(self->m);
          ++self->connections;
          self->cv.notify_all();
        }
        self->read(session);
      });
      self->accept();
    });
  }

  // A stall set while a read waits lets that read take one more message;
  // whether reading goes on is decided as each message is recorded.
  void read(const std::shared_ptr<Session>& s) {
    s->reading = true;
    s->ws.async_read(s->in, [self = shared_from_this(), s](beast::error_code ec, std::size_t) {
      s->reading = false;
      if (ec) {
        s->open = false;
        std::lock_guard lock(self->m);
        if (ec == websocket::error::closed) self->closeCode = s->ws.reason().code;
        self->cv.notify_all();
        return;
      }
      bool more;
      {
        std::lock_guard lock(self->m);
        self->received.push_back(beast::buffers_to_string(s->in.data()));
        more = !self->stalled;
        self->cv.notify_all();
      }
      // async_read appends to the buffer, so without this the next recorded message would begin
      // with this one.
      s->in.consume(s->in.size());
      if (more) self->read(s);
    });
  }

  void write(const std::shared_ptr<Session>& s) {
    s->ws.text(true);
    s->ws.async_write(asio::buffer(s->out.front()), [self = shared_from_this(), s](beast::error_code ec, std::size_t) {
      s->out.pop_front();
      if (!ec && !s->out.empty()) self->write(s);
    });
  }
};

FakeTCIServer::FakeTCIServer() : impl_(std::make_shared<Impl>()) {
  // Accepting is set up before the thread starts, since run() returns at once when it has no work.
  impl_->accept();
  impl_->thread = std::thread([i = impl_] { i->io.run(); });
}

FakeTCIServer::~FakeTCIServer() {
  // The shutdown is posted because it touches io-thread state; join returns once the aborted
  // handlers have run.
  asio::post(impl_->io, [i = impl_] { i->shutdown(); });
  impl_->thread.join();
}

int FakeTCIServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

int FakeTCIServer::Connections() const {
  std::lock_guard lock(impl_->m);
  return impl_->connections;
}

bool FakeTCIServer::WaitConnections(int n, std::chrono::milliseconds limit) const {
  return WaitFor(impl_->m, impl_->cv, limit, [&] { return impl_->connections >= n; });
}

std::vector<std::string> FakeTCIServer::Received() const {
  std::lock_guard lock(impl_->m);
  return impl_->received;
}

bool FakeTCIServer::WaitReceived(std::size_t n, std::chrono::milliseconds limit) const {
  return WaitFor(impl_->m, impl_->cv, limit, [&] { return impl_->received.size() >= n; });
}

std::optional<std::uint16_t> FakeTCIServer::ClientCloseCode() const {
  std::lock_guard lock(impl_->m);
  return impl_->closeCode;
}

bool FakeTCIServer::WaitClientClosed(std::chrono::milliseconds limit) const {
  return WaitFor(impl_->m, impl_->cv, limit, [&] { return impl_->closeCode.has_value(); });
}

void FakeTCIServer::Send(const std::string& text) {
  asio::post(impl_->io, [i = impl_, text] {
    auto s = i->current;
    if (!s || !s->open) return;
    s->out.push_back(text);
    // A size of 1 means no write was running. With two quick sends, the first starts writing and
    // the second only queues (size 2); the first's completion pops to size 1 and writes the
    // second.
    if (s->out.size() == 1) i->write(s);
  });
}

void FakeTCIServer::CloseClient() {
  asio::post(impl_->io, [i = impl_] {
    auto s = i->current;
    if (!s || !s->open) return;
    s->open = false;
    s->ws.async_close(websocket::close_code::normal, [s](beast::error_code) {});
  });
}

void FakeTCIServer::Stall() {
  std::lock_guard lock(impl_->m);
  impl_->stalled = true;
}

void FakeTCIServer::Resume() {
  {
    // The flag is cleared before the post, so a read started there doesn't stop again after one
    // message.
    std::lock_guard lock(impl_->m);
    impl_->stalled = false;
  }
  asio::post(impl_->io, [i = impl_] {
    if (auto s = i->current; s && s->open && !s->reading) i->read(s);
  });
}

struct BlackHoleListener::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  // Keeps each accepted socket open; dropping one would close it, and the client would see an end
  // instead of silence.
  std::vector<tcp::socket> held;  // on the io thread
  std::atomic<int> accepted{0};

  void accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      ++self->accepted;
      self->held.push_back(std::move(s));
      self->accept();
    });
  }
};

BlackHoleListener::BlackHoleListener() : impl_(std::make_shared<Impl>()) {
  impl_->accept();
  impl_->thread = std::thread([i = impl_] { i->io.run(); });
}

BlackHoleListener::~BlackHoleListener() {
  asio::post(impl_->io, [i = impl_] {
    beast::error_code ignored;
    i->acceptor.close(ignored);
    i->held.clear();
  });
  impl_->thread.join();
}

int BlackHoleListener::Port() const { return impl_->acceptor.local_endpoint().port(); }
int BlackHoleListener::Accepted() const { return impl_->accepted; }

}  // namespace karvex::testing
