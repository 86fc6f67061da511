/*
 * Hands out client sessions from a map keyed by the full account, opening one only when no usable
 * session is held. A request first checks the held session with the client, then its idle time,
 * then whether this login already failed in the current open; only after that are idle sessions
 * closed and a new one opened. The manager's lock is held throughout, client calls included, so
 * two threads asking for the same account cannot both open a session.
 */
#include "ftp/backend/rwftpsessions.h"

#include <atomic>

#include "bufferio/openattempt.h"
#include "foundation/clock.h"
#include "foundation/messages.h"
#include "ftp/client/rwftpclient.h"

DebuggerOn rwFtpDebug("rwFtpDebug", 6, "warnings", "info", "debug", "writes", "markers", "sessions");

namespace {
std::atomic<BufferedIORwFtpSessionManager::Now> s_sessionClock{&Clock::nowRelative};
inline bool sessionsBit() { return rwFtpDebug.on(kRwFtpSessions); }
}  // namespace

void BufferedIORwFtpSessionManager::setClockForTest(Now now) { s_sessionClock = now ? now : &Clock::nowRelative; }

BufferedIORwFtpSessionManager& BufferedIORwFtpSessionManager::instance() {
  // Made once, on first use; kept to the end of the process.
  static BufferedIORwFtpSessionManager* manager = new BufferedIORwFtpSessionManager;
  return *manager;
}

bool BufferedIORwFtpSessionManager::stale(Value const& v, long long now) const {
  // Exactly kStaleSeconds of idling is still fresh; the limit has to be exceeded.
  return Clock::ticksToSeconds(now - v.lastUse) > kStaleSeconds;
}

uint32_t BufferedIORwFtpSessionManager::getSession(char const* protocol, char const* host, char const* port,
                                                   char const* domain, char const* user, char const* password) {
  // No port is the FTP port: "h" and "h:21" are one server.
  Key key{protocol ? protocol : "", host ? host : "", port && *port ? port : "21", domain ? domain : "",
          user ? user : "",         password ? password : ""};
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(lock_);
  long long now = s_sessionClock.load()();
  auto it = sessions_.find(key);
  if (it != sessions_.end()) {
    Value& v = it->second;
    // Once an erase below has run, v refers to a destroyed element; handOut then keeps the code
    // from touching it again.
    bool handOut = true;
    if (rwFtpSessionIsValid(v.session) != rwFtpOk) {
      if (sessionsBit()) infoMsg("[RwFtp]: session 0x%x, is no longer valid\n", v.session);
      sessions_.erase(it);
      handOut = false;
    } else if (stale(v, now)) {
      if (sessionsBit()) infoMsg("[RwFtp]: session 0x%x appears to be stale\n", v.session);
      // A refused close means the session is still needed, so it stays in the map and is handed
      // out below with its time renewed.
      if (rwFtpCloseSession(v.session) == rwFtpOk) {
        if (sessionsBit()) infoMsg("[RwFtp]: session 0x%x is stale, closing\n", v.session);
        sessions_.erase(it);
        handOut = false;
      }
    }
    if (handOut) {
      v.lastUse = now;
      if (sessionsBit()) infoMsg("[RwFtp]: using session 0x%x\n", v.session);
      return v.session;
    }
  }
  // An account refused earlier in the same open of a file is not tried
  // again there: a refused login can take seconds, and the answer would be
  // the same.
  uint64_t const attempt = OpenAttempt::current();
  // An attempt of 0 matches nothing, so a request outside an open of a file always goes on to the
  // login.
  if (attempt != 0 && attempt == refusedIn_ && key == refusedKey_) {
    if (sessionsBit()) infoMsg("[RwFtp]: login refused earlier in this open, not tried again\n");
    return 0;
  }
  // A new one: first close idle ones that nothing holds open.
  long long const t0 = now;
  // Erasing ends the iteration, because the erased iterator cannot be advanced; the scan starts
  // again until a full pass closes nothing.
  for (bool closed = true; closed;) {
    closed = false;
    for (auto s = sessions_.begin(); s != sessions_.end(); ++s)
      if (stale(s->second, t0) && rwFtpCloseSession(s->second.session) == rwFtpOk) {
        if (sessionsBit()) warningMsg("[RwFtp]: Too many open sessions, closing stale session 0x%x\n", s->second.session);
        sessions_.erase(s);
        closed = true;
        break;
      }
  }
  if (sessions_.size() >= kMaxSessions) {
    errorMsg("[RwFtp]: Max sessions reached\n");
    return 0;
  }
  uint32_t session = 0;
  if (rwFtpOpenSession(protocol, host, port, domain, user, password, kOpenFlags, &session) != rwFtpOk) {
    // Only the latest failure is remembered; a failure of another account replaces it.
    refusedKey_ = key;
    refusedIn_ = attempt;
    return 0;
  }
  if (refusedIn_ != 0 && key == refusedKey_) refusedIn_ = 0;
  // The clock is read again because the login may have taken seconds, which must not count as idle
  // time.
  sessions_[key] = Value{session, s_sessionClock.load()()};
  if (sessionsBit())
    infoMsg("[RwFtp]: opening new session 0x%x, %u active\n", session, static_cast<unsigned>(sessions_.size()));
  return session;
}

void BufferedIORwFtpSessionManager::releaseSession(uint32_t session) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(lock_);
  if (rwFtpDebug.on(kRwFtpDebugBit)) infoMsg("[RwFtp]: release session 0x%x\n", session);
  // The search may find nothing. The client is asked to close the session all the same, and only
  // an entry that was found is erased.
  auto it = sessions_.begin();
  while (it != sessions_.end() && it->second.session != session) ++it;
  if (sessionsBit()) infoMsg("[RwFtp]: closing session 0x%x\n", session);
  if (rwFtpCloseSession(session) == rwFtpOk && it != sessions_.end()) sessions_.erase(it);
}

unsigned BufferedIORwFtpSessionManager::count() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(lock_);
  return static_cast<unsigned>(sessions_.size());
}
