// The address a request came from.
#include "remote/clienthost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

std::string clientHost(struct svc_req const* req) {
  if (!req || !req->rq_xprt) return std::string();
  netbuf const* caller = svc_getrpccaller(req->rq_xprt);
  if (!caller || !caller->buf) return std::string();
  // INET6_ADDRSTRLEN has room for the text of either family with its NUL.
  char text[INET6_ADDRSTRLEN] = "";
  sockaddr const* address = static_cast<sockaddr const*>(caller->buf);
  // The length must cover the family's own structure before the cast reads from it. A shorter
  // address, or one of another family, gives the empty text, just as a request without a transport
  // does.
  if (address->sa_family == AF_INET && caller->len >= sizeof(sockaddr_in)) {
    in_addr a;
    std::memcpy(&a, &reinterpret_cast<sockaddr_in const*>(address)->sin_addr, sizeof a);
    if (!inet_ntop(AF_INET, &a, text, sizeof text)) return std::string();
  } else if (address->sa_family == AF_INET6 && caller->len >= sizeof(sockaddr_in6)) {
    in6_addr a;
    std::memcpy(&a, &reinterpret_cast<sockaddr_in6 const*>(address)->sin6_addr, sizeof a);
    if (!inet_ntop(AF_INET6, &a, text, sizeof text)) return std::string();
  } else {
    return std::string();
  }
  return text;
}
