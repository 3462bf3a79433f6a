/*
 * Serves canned HTTP replies from a background thread. The constructor opens the listening socket
 * and starts serve, which takes one connection at a time and passes it to answer, where the
 * handler turns the request path into a reply. The handler runs on the server thread, so state it
 * shares with a test needs its own synchronisation.
 */
#include "loopback_server.h"
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace plugin_test {

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  // Fills in port_ before the thread starts, so url works as soon as the constructor returns.
  listen_fd_ = testing_support::listen_on_loopback(&port_);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // serve wakes at least every 50 ms while idle and sees the flag. The socket is closed only after
  // the join, so the thread can't poll a closed descriptor.
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::serve() {
  while (!stop_ && requests_ < 1000) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++requests_;
    answer(fd);
    ::close(fd);
  }
}

void LoopbackServer::answer(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;  // a silent client is dropped
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  // "GET /path HTTP/1.1"
  size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
  // For "GET /a.bin HTTP/1.1" the spaces are at 3 and 10, so substr(4, 6) gives "/a.bin".
  std::string path = sp1 == std::string::npos || sp2 == std::string::npos ? "/" : head.substr(sp1 + 1, sp2 - sp1 - 1);
  Reply reply = handler_(path);
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
  const long long length =
      reply.announced_length >= 0 ? reply.announced_length : static_cast<long long>(reply.body.size());
  out += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
  for (auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "\r\n" + reply.body;
  // send may take only part of the data, so the loop continues from what was sent.
  size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace plugin_test
