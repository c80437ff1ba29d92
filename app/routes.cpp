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

Reply localOnly(const Routes& routes, const Request& request) {
  // A port is required, so a bare "localhost" or a look-alike name resolving to loopback
  // (DNS rebinding) never matches.
  if (!request.host.starts_with("127.0.0.1:") && !request.host.starts_with("localhost:")) {
    return plainText(403, "forbidden");
  }
  if (request.path.starts_with("/api/") && request.path != "/api/status" &&
      request.method != "POST") {
    return plainText(405, "POST only");
  }
  if (request.method == "POST" && request.origin && !request.origin->empty() &&
      !request.origin->starts_with("http://127.0.0.1:") &&
      !request.origin->starts_with("http://localhost:")) {
    return plainText(403, "forbidden");
  }
  return routes.dispatch(request);
}

}  // namespace tavrin
