// Which peers the server answers: loopback peers always, others only when
// an allowed network ("ADDR/MASK", IPv4, MASK a prefix length 0-32 or a
// dotted mask) holds them.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <vector>

class PeerFilter {
public:
  // Adds an allowed network; false for text that is none.
  bool allow(char const* spec);
  // Whether the peer at address (len bytes; IPv4, IPv6 loopback or IPv4
  // mapped into IPv6) may be served.
  bool allows(sockaddr const* address, socklen_t len) const;

private:
  struct Net {
    uint32_t address;  // host order
    uint32_t mask;
  };
  std::vector<Net> nets_;
};
