/*
 * Ties each API path to its endpoint function and returns the finished route table.
 */
#include "app/app.hpp"
#include "app/endpoints.hpp"

namespace tavrin {

Routes buildRoutes(App& app) {
  Routes routes;
  // Adapts a plain endpoint function to the Handler type. The function pointer is copied because
  // the parameter ends with this call, while app stays a reference, so the App must outlive the
  // returned Routes.
  auto bind = [&app](Reply (*handler)(App&, const Request&)) {
    return [&app, handler](const Request& request) { return handler(app, request); };
  };
  routes.add("/api/status", bind(apiStatus));
  routes.add("/api/create", bind(apiCreate));
  routes.add("/api/join", bind(apiJoin));
  routes.add("/api/leave", bind(apiLeave));
  routes.add("/api/settings", bind(apiSettings));
  routes.add("/api/download", bind(apiDownload));
  routes.add("/api/mirrors/test", bind(apiMirrorTest));
  routes.add("/api/mirror", bind(apiMirrorSet));
  routes.add("/api/nodes/check", bind(apiNodesCheck));
  routes.add("/api/nodes/use", bind(apiNodesUse));
  routes.add("/api/quit", bind(apiQuit));
  routes.add("/api/bye", bind(apiBye));
  routes.add("/api/win", bind(apiWin));
  routes.add("/api/ticket", bind(apiTicket));
  return routes;
}

}  // namespace tavrin
