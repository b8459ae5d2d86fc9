// A small HTTP server on 127.0.0.1 that answers fixed routes, one request per
// connection, and records the request targets it saw. It stops with the object.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace palomir::test {

struct Route {
  int status = 200;
  std::string body;
  bool declare_length = true;  // false: no Content-Length, the close ends the body
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // `target`: the path with its query, as the request line carries it.
  void route(const std::string& target, Route route);
  std::string url(const std::string& target) const;
  std::vector<std::string> requests();

 private:
  void serve();
  void answer(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace palomir::test
