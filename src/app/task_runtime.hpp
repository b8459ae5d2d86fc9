// The async runtime the asynchronous commands run on: a worker pool (one thread
// per processor) for command tasks and a pool for blocking work that grows on
// demand up to 512 threads, so a slow disk or network never holds a worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace palomir {

class ThreadPool {
 public:
  ThreadPool(std::size_t max_threads, bool keep_idle_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> job);
  // Blocks until no job is queued or running.
  void wait_idle();

 private:
  void run();

  const std::size_t max_threads_;
  const bool keep_idle_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t waiting_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

class TaskRuntime {
 public:
  // Threads of the blocking pool at most.
  static constexpr std::size_t kMaxBlockingThreads = 512;

  TaskRuntime();

  // A command task; it must not wait on disk, network or child processes.
  void spawn(std::function<void()> task) { workers_.submit(std::move(task)); }
  // Long work; each job holds one thread of the blocking pool while it runs.
  void spawn_blocking(std::function<void()> job) { blocking_.submit(std::move(job)); }
  // Blocks until both pools are idle (used by the test driver before it exits).
  void wait_idle();

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace palomir

namespace palomir {

// The process's one runtime, made on first use and never torn down (threads in
// flight are cut off by the process exit).
TaskRuntime& shared_runtime();

}  // namespace palomir
