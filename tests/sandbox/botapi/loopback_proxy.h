// A small proxy on 127.0.0.1 for the Bot API client's tests: HTTP CONNECT tunnels (how a
// client reaches an https:// Bot API through an http:// proxy) or SOCKS5 without
// authentication. It relays only to loopback and counts the tunnels it opened.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvik::testing {

class LoopbackProxy {
 public:
  enum class Kind { HTTP_CONNECT, SOCKS5 };

  explicit LoopbackProxy(Kind kind) : kind_(kind) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, as_socket(address), length) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, as_socket(address), &length) != 0)
      throw std::runtime_error("the test proxy could not listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (std::thread& t : relays_) t.join();
  }

  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  std::string address() const {
    return std::string(kind_ == Kind::SOCKS5 ? "socks5://" : "http://") +
           "127.0.0.1:" + std::to_string(port_);
  }
  int tunnels() const { return tunnels_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  static sockaddr* as_socket(sockaddr_in& address) { return reinterpret_cast<sockaddr*>(&address); }

  void accept_loop() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      if (stopping_) {
        ::close(client);
        return;
      }
      std::lock_guard guard(lock_);
      relays_.emplace_back([this, client] {
        serve(client);
        ::close(client);
      });
    }
  }

  static bool read_exact(int socket, void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
      const ssize_t got = ::recv(socket, bytes, size, 0);
      if (got <= 0) return false;
      bytes += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }
  static void send_all(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // The target port of the client's request; 0 when refused.
  int handshake(int client) {
    if (kind_ == Kind::SOCKS5) {
      unsigned char greeting[2];
      if (!read_exact(client, greeting, 2) || greeting[0] != 5) return 0;
      std::vector<unsigned char> methods(greeting[1]);
      if (!read_exact(client, methods.data(), methods.size())) return 0;
      send_all(client, std::string("\x05\x00", 2));
      unsigned char request[4];
      if (!read_exact(client, request, 4) || request[1] != 1 || request[3] != 1) return 0;
      unsigned char target[6];
      if (!read_exact(client, target, 6)) return 0;
      if (target[0] != 127) return 0;  // loopback only
      send_all(client, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
      return target[4] << 8 | target[5];
    }
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
      if (::recv(client, &c, 1, 0) != 1) return 0;
      head.push_back(c);
    }
    const std::string prefix = "CONNECT 127.0.0.1:";
    if (head.rfind(prefix, 0) != 0) {
      send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      return 0;
    }
    send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    return std::stoi(head.substr(prefix.size()));
  }

  void serve(int client) {
    const int port = handshake(client);
    if (port <= 0) return;
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    if (upstream < 0 || ::connect(upstream, as_socket(address), sizeof address) != 0) {
      if (upstream >= 0) ::close(upstream);
      return;
    }
    ++tunnels_;
    pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[16384];
    while (!stopping_) {
      if (::poll(ends, 2, 200) < 0) break;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          closed = true;
          break;
        }
        send_all(ends[1 - i].fd, std::string(buffer, static_cast<std::size_t>(got)));
      }
      if (closed) break;
    }
    ::close(upstream);
  }

  Kind kind_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> relays_;
};

}  // namespace halvik::testing
