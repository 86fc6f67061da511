// The server's check of its peers' addresses.
#include "remote/peerfilter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Decides from a peer's socket address whether the server may answer it. allow parses a network
// into host-order address and mask and adds it to nets_; allows reduces the peer to a host-order
// IPv4 address and searches that list. Loopback peers pass before the search, so an empty list
// admits them alone.
constexpr uint32_t kLoopbackNet = 0x7F000000;   // 127.0.0.0/8
constexpr uint32_t kLoopbackMask = 0xFF000000;

// The mask of "/n" or of a dotted mask whose bits run without a gap.
bool parseMask(std::string const& text, uint32_t& mask) {
  if (text.empty()) return false;
  if (text.find('.') == std::string::npos) {
    if (text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long const bits = std::strtoul(text.c_str(), nullptr, 10);
    if (bits > 32) return false;
    // A shift by 32 is undefined, hence the separate 0; 24 gives 0xFFFFFF00.
    mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return true;
  }
  in_addr m;
  if (inet_pton(AF_INET, text.c_str(), &m) != 1) return false;
  mask = ntohl(m.s_addr);
  // Ones, then zeros.
  return (~mask & (~mask + 1)) == 0;
}

}  // namespace

bool PeerFilter::allow(char const* spec) {
  if (!spec) return false;
  std::string const text(spec, strnlen(spec, 64));
  size_t const slash = text.find('/');
  if (slash == std::string::npos) return false;
  in_addr a;
  uint32_t mask = 0;
  if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &a) != 1 || !parseMask(text.substr(slash + 1), mask))
    return false;
  nets_.push_back(Net{ntohl(a.s_addr) & mask, mask});
  return true;
}

bool PeerFilter::allows(sockaddr const* address, socklen_t len) const {
  if (!address) return false;
  uint32_t v4 = 0;
  if (address->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    v4 = ntohl(in.sin_addr.s_addr);
  } else if (address->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof in6);
    if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) return true;
    if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return false;
    std::memcpy(&v4, in6.sin6_addr.s6_addr + 12, sizeof v4);
    v4 = ntohl(v4);
  } else {
    return false;
  }
  if ((v4 & kLoopbackMask) == kLoopbackNet) return true;
  for (Net const& n : nets_)
    if ((v4 & n.mask) == n.address) return true;
  return false;
}
