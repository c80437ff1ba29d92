// The socket tables name the account behind each end of a loopback connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sys/port_owner.hpp"

namespace tavrin::sys {
namespace {

// Owns one TCP descriptor and closes it even when an ASSERT leaves the test early. If socket()
// fails, fd_ is -1: the destructor skips it, and the bind or connect that follows fails the test.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  // Asks the kernel, because the tests let the system choose both ports: the listener's at bind,
  // the client's at bind or connect. Before that the answer is 0. The port arrives in network byte
  // order, hence ntohs.
  std::uint16_t port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }

 private:
  int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

TEST(ClientAccount, IsTheOwnerOfTheConnectionsClientEnd) {
  Socket listener;
  auto any = loopback(0);
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(listener.fd(), 1), 0);
  Socket client;
  auto server = loopback(listener.port());
  // Succeeds without an accept(): the kernel finishes the handshake and keeps the connection in
  // the backlog.
  ASSERT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&server), sizeof server), 0);

  EXPECT_EQ(loopbackClientAccount(client.port(), listener.port()), ::geteuid());
  // A pair of ports no connection uses has no owner.
  EXPECT_FALSE(loopbackClientAccount(client.port(), listener.port() + 1));
}

// Another account cannot hide behind a loopback address other than 127.0.0.1.
TEST(ClientAccount, IsFoundForAnyLoopbackSourceAddress) {
  Socket listener;
  auto any = loopback(0);
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(listener.fd(), 1), 0);
  Socket client;
  auto source = loopback(0);
  source.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  ASSERT_EQ(::bind(client.fd(), reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
  auto server = loopback(listener.port());
  ASSERT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  EXPECT_EQ(loopbackClientAccount(client.port(), listener.port()), ::geteuid());
}

}  // namespace
}  // namespace tavrin::sys
