#include "testsupport/tcp_proxy.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <list>
#include <thread>

#include <boost/asio.hpp>

namespace karvex::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

enum class Mode { Forward, Refuse, Stall };

constexpr auto kStallPoll = std::chrono::milliseconds(20);
// How much of what a client sent before the current read is kept, so that a
// marker cut in two by the reads is still seen.
constexpr std::size_t kMarkerCarry = 256;

// What the proxy's commands set for all sessions. The mode is read from the
// I/O thread and written through onIO; the rest lives on the I/O thread.
struct Control {
  std::atomic<Mode> mode{Mode::Forward};
  std::string loseMarker;  // empty: not armed
  int answersLost = 0;
};

}  // namespace

// One client connection and its link to the target. Everything runs on the
// proxy's one I/O thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket client, tcp::endpoint target, Control& control)
      : client_(std::move(client)), upstream_(client_.get_executor()), target_(target), control_(control),
        timer_(client_.get_executor()) {}

  void Start() { connectWhenForwarding(); }

  void Reset() {
    boost::system::error_code ec;
    for (tcp::socket* s : {&client_, &upstream_}) {
      if (!s->is_open()) continue;
      s->set_option(asio::socket_base::linger(true, 0), ec);  // close with RST
      s->close(ec);
    }
    timer_.cancel();
  }

  bool Open() const { return client_.is_open(); }

 private:
  struct Pipe {
    std::array<char, 16384> buf;
  };

  void connectWhenForwarding() {
    if (control_.mode.load() == Mode::Stall) {
      timer_.expires_after(kStallPoll);
      timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec && self->client_.is_open()) self->connectWhenForwarding();
      });
      return;
    }
    upstream_.async_connect(target_, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return self->Reset();
      self->pump(self->client_, self->upstream_, std::make_shared<Pipe>());
      self->pump(self->upstream_, self->client_, std::make_shared<Pipe>());
    });
  }

  void pump(tcp::socket& from, tcp::socket& to, std::shared_ptr<Pipe> pipe) {
    from.async_read_some(asio::buffer(pipe->buf),
                         [self = shared_from_this(), &from, &to, pipe](const boost::system::error_code& ec,
                                                                      std::size_t n) {
                           if (ec) return self->closeBoth();
                           if (&from == &self->client_) {
                             self->watchRequest(std::string_view(pipe->buf.data(), n));
                           } else if (self->loseAnswer_) {
                             ++self->control_.answersLost;
                             return self->Reset();
                           }
                           self->deliver(from, to, pipe, n);
                         });
  }

  // Arms this connection to lose its next answer when the client's bytes
  // carry the proxy's marker.
  void watchRequest(std::string_view bytes) {
    std::string& marker = control_.loseMarker;
    if (!marker.empty()) {
      std::string window = carry_;
      window.append(bytes);
      if (window.find(marker) != std::string::npos) {
        loseAnswer_ = true;
        marker.clear();
      }
    }
    carry_.append(bytes);
    if (carry_.size() > kMarkerCarry) carry_.erase(0, carry_.size() - kMarkerCarry);
  }

  // Writes what was read once the proxy forwards again.
  void deliver(tcp::socket& from, tcp::socket& to, std::shared_ptr<Pipe> pipe, std::size_t n) {
    if (control_.mode.load() == Mode::Stall) {
      auto wait = std::make_shared<asio::steady_timer>(client_.get_executor(), kStallPoll);
      wait->async_wait([self = shared_from_this(), &from, &to, pipe, n, wait](const boost::system::error_code&) {
        if (self->client_.is_open()) self->deliver(from, to, pipe, n);
      });
      return;
    }
    asio::async_write(to, asio::buffer(pipe->buf.data(), n),
                      [self = shared_from_this(), &from, &to, pipe](const boost::system::error_code& ec, std::size_t) {
                        if (ec) return self->closeBoth();
                        self->pump(from, to, pipe);
                      });
  }

  // One side ended: end the other the same way a plain close would.
  void closeBoth() {
    boost::system::error_code ec;
    client_.close(ec);
    upstream_.close(ec);
    timer_.cancel();
  }

  tcp::socket client_;
  tcp::socket upstream_;
  tcp::endpoint target_;
  Control& control_;
  asio::steady_timer timer_;
  std::string carry_;        // the client's latest bytes
  bool loseAnswer_ = false;  // the next answer is not delivered
};

struct TcpProxy::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  tcp::endpoint target;
  std::uint16_t port = 0;
  Control control;
  std::list<std::weak_ptr<Session>> sessions;
  std::thread thread;

  void listen() {
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(at.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    accept();
  }

  void accept() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec) return;  // closed by Refuse or the destructor
      auto s = std::make_shared<Session>(std::move(socket), target, control);
      sessions.push_back(s);
      s->Start();
      accept();
    });
  }

  // Runs fn on the I/O thread and waits for it.
  template <class F>
  auto onIO(F fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto done = task.get_future();
    asio::post(io, [&task] { task(); });
    return done.get();
  }

  void forEachSession(const std::function<void(Session&)>& fn) {
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (auto s = it->lock(); s && s->Open()) {
        fn(*s);
        ++it;
      } else {
        it = sessions.erase(it);
      }
    }
  }
};

TcpProxy::TcpProxy(std::string target_host, std::uint16_t target_port) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->target = tcp::endpoint(asio::ip::make_address(target_host), target_port);
    impl_->listen();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TcpProxy: cannot listen: %s\n", e.what());
    std::abort();
  }
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

TcpProxy::~TcpProxy() {
  impl_->onIO([this] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    impl_->forEachSession([](Session& s) { s.Reset(); });
  });
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t TcpProxy::port() const { return impl_->port; }

void TcpProxy::Forward() {
  impl_->onIO([this] {
    impl_->control.mode = Mode::Forward;
    if (!impl_->acceptor.is_open()) impl_->listen();
  });
}

void TcpProxy::Refuse() {
  impl_->onIO([this] {
    impl_->control.mode = Mode::Refuse;
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
  });
}

void TcpProxy::Stall() {
  impl_->onIO([this] {
    impl_->control.mode = Mode::Stall;
    if (!impl_->acceptor.is_open()) impl_->listen();
  });
}

void TcpProxy::ResetAll() {
  impl_->onIO([this] { impl_->forEachSession([](Session& s) { s.Reset(); }); });
}

void TcpProxy::LoseAnswerTo(std::string marker) {
  impl_->onIO([this, &marker] { impl_->control.loseMarker = std::move(marker); });
}

int TcpProxy::AnswersLost() {
  return impl_->onIO([this] { return impl_->control.answersLost; });
}

int TcpProxy::OpenConnections() {
  return impl_->onIO([this] {
    int n = 0;
    impl_->forEachSession([&](Session&) { ++n; });
    return n;
  });
}

}  // namespace karvex::testing
