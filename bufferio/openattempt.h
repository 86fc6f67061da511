// One open of a file on the calling thread. Opening a file by path asks its
// back end several questions (whether it exists, what it is, then the open
// itself); a back end that reaches the file through a server may keep what
// one of them learnt (the server refused the account) for the others of the
// same open, instead of asking the server again each time.
#pragma once

#include <cstdint>

class OpenAttempt {
public:
  // Scopes nest: only the outermost one starts a new attempt, or, given
  // the number of an earlier one (not 0), goes on with it: a file object
  // asks about its path when it is made and opens it later.
  OpenAttempt();
  explicit OpenAttempt(uint64_t resume);
  ~OpenAttempt();
  OpenAttempt(OpenAttempt const&) = delete;
  OpenAttempt& operator=(OpenAttempt const&) = delete;

  // The attempt under way on this thread, 0 outside one. Every attempt of
  // the process has a number of its own.
  static uint64_t current();

private:
  bool outer_;
};
