/*
 * Runs posted tasks and delayed callbacks on one Asio thread pool.
 */
#include "extsvc/timers.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace karvex::extsvc {

namespace {

class Pool : public Timers {
 public:
  explicit Pool(std::size_t threads) : pool_(threads) {}
  ~Pool() override { Shutdown(); }

  void Post(std::function<void()> f) override { boost::asio::post(pool_, std::move(f)); }

  void After(std::chrono::nanoseconds d, std::function<void()> f) override {
    auto timer = std::make_shared<boost::asio::steady_timer>(pool_.get_executor(),
                                                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
    // The handler owns the timer; without that capture the timer would be destroyed when After
    // returns, which cancels the wait.
    timer->async_wait([timer, f = std::move(f)](const boost::system::error_code& ec) {
      if (!ec) f();
    });
  }

  void Shutdown() override {
    // The stop must precede the join, which would otherwise wait for every pending timer to run
    // out.
    pool_.stop();
    pool_.join();
  }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace

std::shared_ptr<Timers> PoolTimers(std::size_t threads) { return std::make_shared<Pool>(threads); }

}  // namespace karvex::extsvc
