#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ovex {

// A reader-writer lock for coroutines on the shared io_context, fair in arrival
// order: once a writer waits, later readers queue behind it, so a stream of
// readers cannot starve a writer and requests finish in the order they came.
// Blocking forms exist for code that runs on the GTK thread.
class AsyncRwMutex {
 public:
  AsyncRwMutex() = default;
  AsyncRwMutex(const AsyncRwMutex&) = delete;
  AsyncRwMutex& operator=(const AsyncRwMutex&) = delete;

  boost::asio::awaitable<void> lock_shared() {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
        [this](auto handler) { enqueue(false, wrap(std::move(handler))); },
        boost::asio::use_awaitable);
  }
  boost::asio::awaitable<void> lock() {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
        [this](auto handler) { enqueue(true, wrap(std::move(handler))); },
        boost::asio::use_awaitable);
  }

  void blocking_lock_shared() { block(false); }
  void blocking_lock() { block(true); }

  // Succeed only when the lock can be had now and nobody is waiting for it.
  bool try_lock_shared() {
    std::lock_guard guard(mutex_);
    if (writer_ || !waiters_.empty()) return false;
    ++readers_;
    return true;
  }
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (writer_ || readers_ > 0 || !waiters_.empty()) return false;
    writer_ = true;
    return true;
  }

  void unlock_shared() {
    std::unique_lock guard(mutex_);
    --readers_;
    grant(guard);
  }
  void unlock() {
    std::unique_lock guard(mutex_);
    writer_ = false;
    grant(guard);
  }

 private:
  using Wake = std::move_only_function<void()>;
  struct Waiter {
    bool exclusive;
    Wake wake;
  };

  template <class Handler>
  static Wake wrap(Handler handler) {
    // Resume the coroutine through its own executor, never inside unlock().
    return [h = std::move(handler)]() mutable {
      auto executor = boost::asio::get_associated_executor(h);
      boost::asio::post(executor, std::move(h));
    };
  }

  void enqueue(bool exclusive, Wake wake) {
    std::unique_lock guard(mutex_);
    if (waiters_.empty() && !writer_ && (exclusive ? readers_ == 0 : true)) {
      if (exclusive)
        writer_ = true;
      else
        ++readers_;
      guard.unlock();
      wake();
      return;
    }
    waiters_.push_back({exclusive, std::move(wake)});
  }

  void block(bool exclusive) {
    std::mutex m;
    std::condition_variable cv;
    bool granted = false;
    enqueue(exclusive, [&] {
      std::lock_guard g(m);
      granted = true;
      cv.notify_one();
    });
    std::unique_lock g(m);
    cv.wait(g, [&] { return granted; });
  }

  void grant(std::unique_lock<std::mutex>& guard) {
    std::deque<Wake> ready;
    while (!waiters_.empty() && !writer_) {
      Waiter& next = waiters_.front();
      if (next.exclusive) {
        if (readers_ > 0) break;
        writer_ = true;
      } else {
        ++readers_;
      }
      ready.push_back(std::move(next.wake));
      waiters_.pop_front();
    }
    guard.unlock();
    for (auto& wake : ready) wake();
  }

  std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

// A value behind an AsyncRwMutex, like a service registered "behind a lock".
template <class T>
class AsyncRwLock {
 public:
  template <class... Args>
  explicit AsyncRwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->mutex_.unlock_shared();
    }
    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(const AsyncRwLock* lock) : lock_(lock) {}
    const AsyncRwLock* lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->mutex_.unlock();
    }
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_;
  };

  // A free lock is taken at once; only a wait goes through the executor, so
  // an uncontended command does not pay a trip through the runtime's queue.
  boost::asio::awaitable<ReadGuard> read() const {
    if (!mutex_.try_lock_shared()) co_await mutex_.lock_shared();
    co_return ReadGuard(this);
  }
  boost::asio::awaitable<WriteGuard> write() {
    if (!mutex_.try_lock()) co_await mutex_.lock();
    co_return WriteGuard(this);
  }
  ReadGuard blocking_read() const {
    mutex_.blocking_lock_shared();
    return ReadGuard(this);
  }
  WriteGuard blocking_write() {
    mutex_.blocking_lock();
    return WriteGuard(this);
  }
  std::optional<ReadGuard> try_read() const {
    if (!mutex_.try_lock_shared()) return std::nullopt;
    return ReadGuard(this);
  }
  std::optional<WriteGuard> try_write() {
    if (!mutex_.try_lock()) return std::nullopt;
    return WriteGuard(this);
  }

 private:
  mutable AsyncRwMutex mutex_;
  T value_;
};

}  // namespace ovex
