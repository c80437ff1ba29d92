#include "sys/winhttp_error.hpp"

#include <array>
#include <utility>

namespace tavrin::sys {

namespace {

constexpr uint32_t kBase = 12000;

struct Known {
  uint32_t code;
  const char* name;
};

constexpr std::array kKnown = {
    Known{kBase + 1, "ERROR_WINHTTP_OUT_OF_HANDLES"},
    Known{kBase + 2, "ERROR_WINHTTP_TIMEOUT"},
    Known{kBase + 4, "ERROR_WINHTTP_INTERNAL_ERROR"},
    Known{kBase + 5, "ERROR_WINHTTP_INVALID_URL"},
    Known{kBase + 6, "ERROR_WINHTTP_UNRECOGNIZED_SCHEME"},
    Known{kBase + 7, "ERROR_WINHTTP_NAME_NOT_RESOLVED"},
    Known{kBase + 12, "ERROR_WINHTTP_SHUTDOWN"},
    Known{kBase + 17, "ERROR_WINHTTP_OPERATION_CANCELLED"},
    Known{kBase + 29, "ERROR_WINHTTP_CANNOT_CONNECT"},
    Known{kBase + 30, "ERROR_WINHTTP_CONNECTION_ERROR"},
    Known{kBase + 37, "ERROR_WINHTTP_SECURE_CERT_DATE_INVALID"},
    Known{kBase + 38, "ERROR_WINHTTP_SECURE_CERT_CN_INVALID"},
    Known{kBase + 44, "ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED"},
    Known{kBase + 45, "ERROR_WINHTTP_SECURE_INVALID_CA"},
    Known{kBase + 57, "ERROR_WINHTTP_SECURE_CERT_REV_FAILED"},
    Known{kBase + 152, "ERROR_WINHTTP_INVALID_SERVER_RESPONSE"},
    Known{kBase + 156, "ERROR_WINHTTP_REDIRECT_FAILED"},
    Known{kBase + 157, "ERROR_WINHTTP_SECURE_CHANNEL_ERROR"},
    Known{kBase + 166, "ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT"},
    Known{kBase + 167, "ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT"},
    Known{kBase + 169, "ERROR_WINHTTP_SECURE_INVALID_CERT"},
    Known{kBase + 170, "ERROR_WINHTTP_SECURE_CERT_REVOKED"},
    Known{kBase + 175, "ERROR_WINHTTP_SECURE_FAILURE"},
    Known{kBase + 178, "ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR"},
    Known{kBase + 179, "ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE"},
    Known{kBase + 180, "ERROR_WINHTTP_AUTODETECTION_FAILED"},
    Known{kBase + 184, "ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW"},
    Known{kBase + 187, "ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED_PROXY"},
    Known{kBase + 188, "ERROR_WINHTTP_SECURE_FAILURE_PROXY"},
    Known{10051, "WSAENETUNREACH"},
    Known{10052, "WSAENETRESET"},
    Known{10053, "WSAECONNABORTED"},
    Known{10054, "WSAECONNRESET"},
    Known{10060, "WSAETIMEDOUT"},
    Known{10061, "WSAECONNREFUSED"},
    Known{10065, "WSAEHOSTUNREACH"},
    Known{11001, "WSAHOST_NOT_FOUND"},
    Known{11002, "WSATRY_AGAIN"},
    Known{11004, "WSANO_DATA"},
};

// Some WinHTTP builds (Wine's among them) pass the socket's own error on instead of one of theirs.
uint32_t asWinHttpCode(uint32_t code) {
  switch (code) {
    case 10052:           // WSAENETRESET
    case 10053:           // WSAECONNABORTED
    case 10054:           // WSAECONNRESET
      return kBase + 30;  // CONNECTION_ERROR
    case 10051:           // WSAENETUNREACH
    case 10061:           // WSAECONNREFUSED
    case 10065:           // WSAEHOSTUNREACH
      return kBase + 29;  // CANNOT_CONNECT
    case 10060:           // WSAETIMEDOUT
      return kBase + 2;   // TIMEOUT
    case 11001:           // WSAHOST_NOT_FOUND
    case 11002:           // WSATRY_AGAIN
    case 11004:           // WSANO_DATA
      return kBase + 7;   // NAME_NOT_RESOLVED
    default:
      return code;
  }
}

}  // namespace

ErrorKind winHttpErrorKind(const WinHttpFailure& failure) {
  switch (asWinHttpCode(failure.code) - kBase) {
    case 2:  // TIMEOUT: WinHTTP's own limits, which only bound a request without watchdogs
      return ErrorKind::timeout;
    case 17:  // OPERATION_CANCELLED
      return ErrorKind::canceled;
    case 7:  // NAME_NOT_RESOLVED: through a proxy the only name we resolve is the proxy's
      return failure.viaProxy ? ErrorKind::proxy : ErrorKind::dns;
    case 29:  // CANNOT_CONNECT: likewise the only connection we make is to the proxy
      return failure.viaProxy ? ErrorKind::proxy : ErrorKind::refused;
    case 30:   // CONNECTION_ERROR: the peer dropped the connection
    case 152:  // INVALID_SERVER_RESPONSE: the peer closed it before a whole status line
      // Until a tunnelled request has its answer, the proxy may be the one that hung up: it
      // refused the tunnel.
      if (failure.tunnel && !failure.headersIn) return ErrorKind::proxy;
      return ErrorKind::reset;
    case 37:   // SECURE_CERT_DATE_INVALID
    case 38:   // SECURE_CERT_CN_INVALID
    case 45:   // SECURE_INVALID_CA
    case 57:   // SECURE_CERT_REV_FAILED
    case 169:  // SECURE_INVALID_CERT
    case 170:  // SECURE_CERT_REVOKED
    case 175:  // SECURE_FAILURE
    case 179:  // SECURE_CERT_WRONG_USAGE
      return ErrorKind::certificate;
    case 166:  // BAD_AUTO_PROXY_SCRIPT
    case 167:  // UNABLE_TO_DOWNLOAD_SCRIPT
    case 178:  // AUTO_PROXY_SERVICE_ERROR
    case 180:  // AUTODETECTION_FAILED
    case 187:  // CLIENT_AUTH_CERT_NEEDED_PROXY
    case 188:  // SECURE_FAILURE_PROXY
      return ErrorKind::proxy;
    default:
      return ErrorKind::other;
  }
}

std::string winHttpErrorName(uint32_t code) {
  for (const auto& known : kKnown) {
    if (known.code == code) return std::string(known.name) + " (" + std::to_string(code) + ")";
  }
  return "error " + std::to_string(code);
}

}  // namespace tavrin::sys
