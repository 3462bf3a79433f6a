// A tiny HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for updater tests. One request
// per connection; stops when destroyed, and after 1,000 requests at most.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plugin_test {

class LoopbackServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The Content-Length announced when not negative; a value above the body's size makes a
    // download that breaks off early.
    long long announced_length = -1;
  };
  using Handler = std::function<Reply(const std::string& path)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& path) const;
  int requests() const { return requests_; }

 private:
  void serve();
  void answer(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace plugin_test
