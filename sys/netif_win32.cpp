#include "sys/netif.hpp"

#include <winsock2.h>
#include <iphlpapi.h>

#include <vector>

#include "sys/handle_win32.hpp"
#include "sys/wide_text_win32.hpp"
#include "sys/winsock_win32.hpp"

namespace tavrin::sys {

Result<std::vector<NetInterface>> listInterfaces() {
  // The list can grow between the size query and the call (an adapter coming up), so the call is
  // repeated with the size it asks for, a few times at most.
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<std::byte> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  std::vector<NetInterface> interfaces;
  if (status == ERROR_NO_DATA) return interfaces;
  if (status != ERROR_SUCCESS) {
    return std::unexpected(Error::of(ErrorKind::other, win32::errorText(status), "GetAdaptersAddresses"));
  }
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    // The friendly name is the one people and netsh use ("Tavrin", "以太网"); the adapter name is
    // a GUID.
    NetInterface entry{
        .name = adapter->FriendlyName != nullptr ? win32::toUtf8(adapter->FriendlyName) : std::string(),
        // Windows reports whether the adapter works, not a separate administrative switch; a
        // disabled adapter and one without a link both count as down.
        .up = adapter->OperStatus == IfOperStatusUp,
        .loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK,
        .addresses = {},
    };
    if (entry.name.empty() && adapter->AdapterName != nullptr) entry.name = adapter->AdapterName;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      auto text = win32::socketAddressText(unicast->Address.lpSockaddr);
      if (!text) continue;
      entry.addresses.push_back({.address = std::move(*text),
                                 .prefixLength = static_cast<int>(unicast->OnLinkPrefixLength)});
    }
    interfaces.push_back(std::move(entry));
  }
  return interfaces;
}

}  // namespace tavrin::sys
