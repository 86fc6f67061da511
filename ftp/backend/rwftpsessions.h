// Client sessions shared by the FTP back end: one per server and account
// (scheme, host, port, domain, user and password all count: a file never
// goes to another server, nor under another login), reused while fresh,
// closed once idle for more than 10 s when no file is open on them, at most
// 10 held.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "foundation/debugger.h"
#include "foundation/locks.h"

extern DebuggerOn rwFtpDebug;

// The bits of rwFtpDebug.
enum RwFtpBackendBit : unsigned {
  kRwFtpWarnings = 0,
  kRwFtpInfo = 1,
  kRwFtpDebugBit = 2,
  kRwFtpWrites = 3,
  kRwFtpMarkers = 4,
  kRwFtpSessions = 5,
};

class BufferedIORwFtpSessionManager {
public:
  static constexpr unsigned kMaxSessions = 10;
  static constexpr unsigned kStaleSeconds = 10;
  // The flags new sessions are opened with (the client only logs them).
  static constexpr uint32_t kOpenFlags = 16;

  static BufferedIORwFtpSessionManager& instance();

  // A session for the account, 0 when none can be had. Any argument may be
  // null.
  uint32_t getSession(char const* protocol, char const* host, char const* port, char const* domain,
                      char const* user, char const* password);
  // Closes the session when the client agrees and forgets it then.
  void releaseSession(uint32_t session);
  unsigned count();

  // Test seam: the clock in microseconds (Clock::nowRelative by default).
  typedef long long (*Now)();
  static void setClockForTest(Now now);

private:
  BufferedIORwFtpSessionManager() {}

  struct Key {
    std::string scheme, host, port, domain, user, password;
    auto tie() const { return std::tie(scheme, host, port, domain, user, password); }
    bool operator<(Key const& o) const { return tie() < o.tie(); }
    bool operator==(Key const& o) const { return tie() == o.tie(); }
  };
  struct Value {
    uint32_t session;
    long long lastUse;
  };
  bool stale(Value const& v, long long now) const;

  VexmarPosix::JMutex lock_;
  std::map<Key, Value> sessions_;
  // The account whose login failed last, and the open of a file it failed
  // in (OpenAttempt): that open's other questions get no session without
  // logging in again.
  Key refusedKey_;
  uint64_t refusedIn_ = 0;
};
