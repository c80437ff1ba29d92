// The only file that includes Beast: it keeps the heavy headers out of every other unit.
#include "app/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <exception>
#include <optional>
#include <thread>

#include "app/reply.hpp"
#include "sys/net.hpp"
#include "sys/task_group.hpp"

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
  request.body = message.body();
  return request;
}

http::response<http::string_body> toResponse(Reply reply, bool head, unsigned version,
                                             bool keepAlive) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  for (auto& [name, value] : reply.headers) response.set(name, value);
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
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    return std::unexpected(Error::of(ErrorKind::io, "端口被占用", error.message()));
  }
  return Listener(std::move(impl));
}

uint16_t Listener::port() const { return impl_->acceptor.local_endpoint().port(); }

struct HttpServer::Impl {
  std::unique_ptr<Listener::Impl> listener;
  std::function<Reply(const Request&)> handler;
  TaskGroup handlers;
  std::jthread ioThread;

  void accept();
  void run() {
    accept();
    listener->io.run();
  }
};

namespace {

// One keep-alive connection. It stays alive through the shared pointers held by its pending
// operations and by the handler task of the request it is answering.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::Impl& server)
      : stream_(std::move(socket)), server_(server) {}

  void read() {
    parser_.emplace();
    parser_->body_limit(bodyLimit);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
  }

 private:
  void onRead(beast::error_code error) {
    if (error) {
      // end_of_stream is the client closing a keep-alive connection: the normal way out.
      stream_.socket().shutdown(tcp::socket::shutdown_both, error);
      return;
    }
    auto message = parser_->release();
    auto answer = [self = shared_from_this(), message = std::move(message)](std::stop_token) {
      Reply reply;
      try {
        reply = self->server_.handler(toRequest(message));
      } catch (const std::exception&) {
        reply = plainText(500, "internal error");
      }
      bool head = message.method() == http::verb::head;
      auto response = toResponse(std::move(reply), head, message.version(), message.keep_alive());
      asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
        self->write(std::move(response));
      });
    };
    // Without a thread to spare the request is answered here; it then holds up this connection's
    // neighbours for as long as it runs, which beats dropping it.
    if (!server_.handlers.spawn(answer)) answer(std::stop_token{});
  }

  void write(http::response<http::string_body> response) {
    auto owned = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(stream_, *owned,
                      [self = shared_from_this(), owned](beast::error_code error, std::size_t) {
                        if (error) return;
                        if (owned->keep_alive()) {
                          self->read();
                        } else {
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, error);
                        }
                      });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpServer::Impl& server_;
};

}  // namespace

void HttpServer::Impl::accept() {
  listener->acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) std::make_shared<Session>(std::move(socket), *this)->read();
    accept();
  });
}

HttpServer::HttpServer(Listener listener, std::function<Reply(const Request&)> handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->listener = std::move(listener.impl_);
  impl_->handler = std::move(handler);
  impl_->ioThread = std::jthread([impl = impl_.get()] {
    try {
      impl->run();
    } catch (const std::exception&) {
      // Serving ends; the program keeps running without its page, as when the port is lost.
    }
  });
}

HttpServer::~HttpServer() {
  impl_->listener->io.stop();
  if (impl_->ioThread.joinable()) impl_->ioThread.join();
  // Handlers may still post their replies to the stopped loop; those are dropped with it.
  impl_->handlers.stopAndJoin();
}

uint16_t HttpServer::port() const { return impl_->listener->acceptor.local_endpoint().port(); }

}  // namespace tavrin
