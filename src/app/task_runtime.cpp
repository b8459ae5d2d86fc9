#include "app/task_runtime.hpp"

#include <chrono>
#include <thread>

namespace palomir {
namespace {

// A blocking thread that found no work for this long ends.
constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);

}  // namespace

ThreadPool::ThreadPool(std::size_t max_threads, bool keep_idle_threads)
    : max_threads_(max_threads), keep_idle_threads_(keep_idle_threads) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  idle_.wait(lock, [&] { return threads_ == 0; });
}

void ThreadPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
  if (waiting_ > 0) {
    wake_.notify_one();
  } else if (threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { run(); }).detach();
  }
}

void ThreadPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void ThreadPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++waiting_;
      const bool woke = keep_idle_threads_
                            ? (wake_.wait(lock, [&] { return !queue_.empty() || stopping_; }), true)
                            : wake_.wait_for(lock, kIdleThreadLifetime,
                                             [&] { return !queue_.empty() || stopping_; });
      --waiting_;
      if (!woke) break;
      continue;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
  --threads_;
  idle_.notify_all();
}

TaskRuntime::TaskRuntime()
    : workers_(std::max(1u, std::thread::hardware_concurrency()), true),
      blocking_(kMaxBlockingThreads, false) {}

void TaskRuntime::wait_idle() {
  // A task may hand work to the blocking pool whose answer spawns nothing more,
  // and a blocking job never spawns tasks, so two rounds settle both.
  for (int round = 0; round < 2; ++round) {
    workers_.wait_idle();
    blocking_.wait_idle();
  }
}

}  // namespace palomir

namespace palomir {

TaskRuntime& shared_runtime() {
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

}  // namespace palomir
