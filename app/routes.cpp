#include "app/routes.hpp"

#include "app/reply.hpp"
#include "app/static_files.hpp"

namespace tavrin {

void Routes::add(std::string path, Handler handler) {
  handlers_.insert_or_assign(std::move(path), std::move(handler));
}

Reply Routes::dispatch(const Request& request) const {
  if (auto found = handlers_.find(request.path); found != handlers_.end()) {
    return found->second(request);
  }
  if (auto file = staticFile(request.path)) return *file;
  return plainText(404, "404 page not found");
}

namespace {

bool keyExempt(const Request& request) {
  if (request.method != "POST") return false;
  if (request.path == "/api/ticket") return true;
  return request.path == "/api/win" && request.queryValue("op") == "show";
}

}  // namespace

Reply localOnly(const Routes& routes, const ApiKey& key, uint16_t port, const Request& request) {
  // A port is required, so a bare "localhost" or a look-alike name resolving to loopback
  // (DNS rebinding) never matches.
  if (!request.host.starts_with("127.0.0.1:") && !request.host.starts_with("localhost:")) {
    return plainText(403, "forbidden");
  }
  if (request.path.starts_with("/api/") && request.path != "/api/status" &&
      request.method != "POST") {
    return plainText(405, "POST only");
  }
  // Only our own page's origin: a page on another loopback port is another program's.
  if (request.origin && !request.origin->empty()) {
    const std::string portText = std::to_string(port);
    if (*request.origin != "http://127.0.0.1:" + portText &&
        *request.origin != "http://localhost:" + portText) {
      return plainText(403, "forbidden");
    }
  }
  if (request.path.starts_with("/api/") && !keyExempt(request) && !key.matches(request.key)) {
    return plainText(403, "forbidden");
  }
  return routes.dispatch(request);
}

}  // namespace tavrin
