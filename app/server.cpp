// The only file that includes Beast: it keeps the heavy headers out of every other unit.
#include "app/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/reply.hpp"
#include "sys/net.hpp"

namespace tavrin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint64_t bodyLimit = 1 << 20;

Request toRequest(const http::request<http::string_body>& message) {
  Request request;
  request.method = std::string(message.method_string());
  std::string_view target = message.target();
  auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  if (auto host = message.find(http::field::host); host != message.end()) {
    request.host = std::string(host->value());
  }
  if (auto origin = message.find(http::field::origin); origin != message.end()) {
    request.origin = std::string(origin->value());
  }
  if (auto key = message.find("X-Tavrin-Key"); key != message.end()) {
    request.key = std::string(key->value());
  }
  request.body = message.body();
  return request;
}

http::response<http::string_body> toResponse(Reply reply, bool head, unsigned version,
                                             bool keepAlive) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  for (auto& [name, value] : reply.headers) response.set(name, value);
  // No other site may show the page (or any reply) inside a frame of its own, where it could
  // trick the player into clicking. Both headers: older engines know only the first. The policy
  // names nothing else, so the page's own scripts and styles stay as they are.
  response.set(http::field::x_frame_options, "DENY");
  response.set("Content-Security-Policy", "frame-ancestors 'none'");
  response.keep_alive(keepAlive);
  if (head) {
    // A HEAD reply tells the length of the body it leaves out.
    response.content_length(reply.body.size());
  } else {
    response.body() = std::move(reply.body);
    response.prepare_payload();
  }
  return response;
}

// The socket as Beast reads a request from it, with every wait bounded: a client gets
// `idleTimeout` to start its next request and `requestTimeout` from its first byte to finish it.
// A read that runs out of time fails with `timed_out`. Writing goes to the socket itself, with no
// limit.
class TimedReader {
 public:
  using executor_type = tcp::socket::executor_type;

  TimedReader(tcp::socket& socket, const ServerTimings& timings)
      : socket_(socket), timings_(timings) {}

  executor_type get_executor() { return socket_.get_executor(); }

  // Starts the wait for a request; `started` when its first bytes are already in the buffer.
  void awaitRequest(bool started) {
    started_ = started;
    deadline_ = Clock::now() + (started ? timings_.requestTimeout : timings_.idleTimeout);
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& error) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0 || !sys::waitForSocketInput(socket_.native_handle(), left)) {
      error = asio::error::timed_out;
      return 0;
    }
    const std::size_t count = socket_.read_some(buffers, error);
    if (count > 0 && !started_) awaitRequest(true);
    return count;
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    beast::error_code error;
    const std::size_t count = read_some(buffers, error);
    if (error) throw beast::system_error(error);
    return count;
  }

 private:
  using Clock = std::chrono::steady_clock;
  tcp::socket& socket_;
  const ServerTimings& timings_;
  Clock::time_point deadline_{};
  bool started_ = false;
};

}  // namespace

struct Listener::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

Result<Listener> Listener::open(uint16_t port) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(endpoint.protocol(), error);
  if (!error && sys::listenerNeedsReuseAddress()) {
    impl->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  }
  if (!error) {
    // A program that shared the port could answer the page's requests in our place.
    if (auto claimed = sys::claimPortExclusively(impl->acceptor.native_handle()); !claimed) {
      return std::unexpected(Error::of(ErrorKind::io, "端口打不开", claimed.error().detail));
    }
  }
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    return std::unexpected(Error::of(ErrorKind::io, "端口被占用", error.message()));
  }
  return Listener(std::move(impl));
}

uint16_t Listener::port() const { return impl_->acceptor.local_endpoint().port(); }

namespace {

// One keep-alive connection and the thread that serves it. The socket is closed, and `finished`
// set, under the server's connection lock, so that the server never shuts down a socket whose
// descriptor may already belong to someone else.
struct Connection {
  explicit Connection(tcp::socket socket) : socket(std::move(socket)) {}
  tcp::socket socket;
  std::thread thread;
  bool finished = false;
};

}  // namespace

// The io thread only accepts; each connection reads, handles and writes on its own thread with
// blocking calls, which costs a request no hand-over between threads.
struct HttpServer::Impl {
  Impl(std::unique_ptr<Listener::Impl> listener, std::function<Reply(const Request&)> handler,
       ServerTimings timings)
      : listener(std::move(listener)), handler(std::move(handler)), timings(timings) {}

  // The connections' sockets live on a context that nothing runs: they are only used with blocking
  // calls, and on the accepting loop every byte they receive would wake the io thread for nothing.
  // Declared first: a pending accept holds a socket made on it until the listener goes.
  asio::io_context connectionsIo{1};
  // Its io context outlives the timer made on it.
  std::unique_ptr<Listener::Impl> listener;
  std::function<Reply(const Request&)> handler;
  ServerTimings timings;
  asio::steady_timer retry{listener->io};
  std::atomic<std::uint64_t> acceptFailures{0};
  std::atomic<std::uint64_t> refusedConnections{0};
  std::mutex connectionsMutex;
  std::list<Connection> connections;
  std::jthread ioThread;

  void accept();
  void onAccepted(beast::error_code error, tcp::socket peer);
  void retryLater();
  bool startServing(tcp::socket socket);
  void serve(Connection& connection);
  void reapFinished();
  void closeAll();
};

void HttpServer::Impl::accept() {
  listener->acceptor.async_accept(connectionsIo, [this](beast::error_code error, tcp::socket peer) {
    onAccepted(error, std::move(peer));
  });
}

void HttpServer::Impl::onAccepted(beast::error_code error, tcp::socket peer) {
  if (error == asio::error::operation_aborted) return;
  if (error || !startServing(std::move(peer))) {
    ++acceptFailures;
    retryLater();
    return;
  }
  accept();
}

void HttpServer::Impl::retryLater() {
  retry.expires_after(timings.acceptRetry);
  retry.async_wait([this](beast::error_code error) {
    if (!error) accept();
  });
}

bool HttpServer::Impl::startServing(tcp::socket socket) {
  reapFinished();
  std::lock_guard lock(connectionsMutex);
  if (connections.size() >= maxOpenConnections) {
    // Closed before a thread is made for it: the client sees its connection end at once.
    beast::error_code ignored;
    socket.close(ignored);
    ++refusedConnections;
    return true;
  }
  Connection& connection = connections.emplace_back(std::move(socket));
  try {
    connection.thread = std::thread([this, &connection] {
      try {
        serve(connection);
      } catch (...) {
        // Only running out of memory gets here; the connection is dropped, the server goes on.
      }
      std::lock_guard lock(connectionsMutex);
      beast::error_code ignored;
      connection.socket.close(ignored);
      connection.finished = true;
    });
  } catch (const std::system_error&) {
    // No thread to be had: the client loses this connection (the socket closes with it).
    connections.pop_back();
    return false;
  }
  return true;
}

void HttpServer::Impl::serve(Connection& connection) {
  beast::flat_buffer buffer;
  beast::error_code error;
  TimedReader reader(connection.socket, timings);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(bodyLimit);
    // A client that sent its next request right behind the last one has started it already.
    reader.awaitRequest(buffer.size() > 0);
    // Any error ends the connection: end_of_stream is the client closing a keep-alive
    // connection, the normal way out; a client out of time, an oversized body or broken framing
    // is dropped.
    http::read(reader, buffer, parser, error);
    if (error) return;
    const auto& message = parser.get();
    Reply reply;
    try {
      Request request = toRequest(message);
      beast::error_code ignored;
      request.clientPort = connection.socket.remote_endpoint(ignored).port();
      request.serverPort = connection.socket.local_endpoint(ignored).port();
      reply = handler(request);
    } catch (...) {
      reply = plainText(500, "internal error");
    }
    auto response = toResponse(std::move(reply), message.method() == http::verb::head,
                               message.version(), message.keep_alive());
    http::write(connection.socket, response, error);
    if (error) return;
    if (!response.keep_alive()) {
      connection.socket.shutdown(tcp::socket::shutdown_send, error);
      return;
    }
  }
}

void HttpServer::Impl::reapFinished() {
  std::list<Connection> done;
  {
    std::lock_guard lock(connectionsMutex);
    for (auto it = connections.begin(); it != connections.end();) {
      auto next = std::next(it);
      if (it->finished) done.splice(done.end(), connections, it);
      it = next;
    }
  }
  // Those threads are past their last step; joining them is quick, and done unlocked.
  for (auto& connection : done) connection.thread.join();
}

void HttpServer::Impl::closeAll() {
  std::list<Connection> all;
  {
    std::lock_guard lock(connectionsMutex);
    beast::error_code ignored;
    // Wakes every thread blocked in a read; one inside a handler finishes it first.
    for (auto& connection : connections) {
      if (!connection.finished) connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
    }
    all.swap(connections);
  }
  for (auto& connection : all) connection.thread.join();
}

HttpServer::HttpServer(Listener listener, std::function<Reply(const Request&)> handler,
                       ServerTimings timings)
    : impl_(std::make_unique<Impl>(std::move(listener.impl_), std::move(handler), timings)) {
  // The first accept is set up here, before anyone can use up the descriptors: it makes the
  // connections' context, which needs a few descriptors of its own; later accepts need none.
  try {
    impl_->accept();
  } catch (const std::exception&) {
    return;  // never serving; the program keeps running without its page
  }
  impl_->ioThread = std::jthread([impl = impl_.get()] {
    try {
      impl->listener->io.run();
    } catch (const std::exception&) {
      // Serving ends; the program keeps running without its page, as when the port is lost.
    }
  });
}

HttpServer::~HttpServer() {
  impl_->listener->io.stop();
  if (impl_->ioThread.joinable()) impl_->ioThread.join();
  impl_->closeAll();
}

uint16_t HttpServer::port() const { return impl_->listener->acceptor.local_endpoint().port(); }

std::uint64_t HttpServer::acceptFailures() const { return impl_->acceptFailures.load(); }

std::uint64_t HttpServer::refusedConnections() const {
  return impl_->refusedConnections.load();
}

}  // namespace tavrin
