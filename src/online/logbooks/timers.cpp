#include "online/logbooks/timers.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <system_error>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace karvex::extsvc {

namespace {

class Pool : public Timers {
 public:
  Pool(std::size_t max_workers, std::chrono::milliseconds linger)
      : max_(std::max<std::size_t>(max_workers, 1)),
        linger_(linger),
        work_(boost::asio::make_work_guard(io_)),
        clock_([this] { io_.run(); }) {}
  ~Pool() override { Shutdown(); }

  void Post(std::function<void()> f) override {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(f));
    // A worker waiting for work takes it; when the queue holds more than the
    // waiting workers can take, this task would wait behind busy ones.
    if (queue_.size() > idle_ && live_ < max_) {
      spawnLocked();
    } else {
      wake_.notify_one();
    }
  }

  void After(std::chrono::nanoseconds d, std::function<void()> f) override {
    auto timer = std::make_shared<boost::asio::steady_timer>(
        io_, std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
    timer->async_wait([this, timer, f = std::move(f)](const boost::system::error_code& ec) mutable {
      if (!ec) Post(std::move(f));
    });
  }

  void Shutdown() override {
    std::deque<std::function<void()>> dropped;  // let go outside the lock, as a task is
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
      dropped.swap(queue_);
    }
    wake_.notify_all();
    work_.reset();
    io_.stop();
    if (clock_.joinable()) clock_.join();
    std::map<std::uint64_t, std::thread> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
      reapLocked();
    }
    for (auto& [id, t] : workers) t.join();
  }

 private:
  // spawnLocked starts one more worker; the caller holds mu_. When the
  // system gives no more threads the task waits for the workers there are.
  void spawnLocked() {
    reapLocked();
    const std::uint64_t id = next_++;
    try {
      workers_.emplace(id, std::thread([this, id] { work(id); }));
      ++live_;
    } catch (const std::system_error&) {
      wake_.notify_one();
    }
  }

  // reapLocked joins the workers that have left (they take mu_ no more).
  void reapLocked() {
    for (std::uint64_t id : left_) {
      auto it = workers_.find(id);
      if (it == workers_.end()) continue;
      it->second.join();
      workers_.erase(it);
    }
    left_.clear();
  }

  void work(std::uint64_t id) {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (queue_.empty()) {
        ++idle_;
        const bool woken = wake_.wait_for(lock, linger_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!woken) break;
        continue;
      }
      auto f = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      f();
      // What the task holds is let go before the lock is taken again: it may
      // be the last hold on something that posts here.
      f = nullptr;
      lock.lock();
    }
    --live_;
    // After Shutdown took the workers it joins them itself.
    if (!stopping_) left_.push_back(id);
  }

  const std::size_t max_;
  const std::chrono::milliseconds linger_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // workers waiting for a task
  std::size_t live_ = 0;  // workers started and not yet left
  bool stopping_ = false;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::thread> workers_;
  std::vector<std::uint64_t> left_;  // workers that left after their linger, to join

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread clock_;
};

}  // namespace

std::shared_ptr<Timers> PoolTimers(std::size_t max_workers, std::chrono::milliseconds linger) {
  return std::make_shared<Pool>(max_workers, linger);
}

}  // namespace karvex::extsvc
