// Test support for the simple back end: a "simtest" back end whose files
// live in memory and whose primitive calls are recorded, can be slowed
// down, held at a gate, or scripted to fail. Its files are BufferedIOSimple
// objects, so the simple engine, its worker pool and its watch thread run
// for real.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bufferio/bufferedioregistry.h"
#include "bufferio/rwbuffersimple.h"

namespace simtest {

// One recorded primitive call.
struct Call {
  enum Op { open, close, pread, pwrite, fsync, ftruncate, preadAtHand, readAhead, writeBehind } op;
  int fd;
  uint64_t size;
  uint64_t offset;
};

// A scripted answer of the next pwrite or pread: bytes to move (at most
// what was asked), or -1 with err.
struct Answer {
  long result;
  int err;
};

// Called by every pread and pwrite (and read-ahead hint) with its call before it touches the
// file (as a thread that has the descriptor's number and is about to make
// the system call): a test may hold a chosen call there. Null: none.
void onCall(std::function<void(Call const&)> hook);

// Registers the back end once (scheme "simtest", type "simtest").
void ensureRegistered();
// "simtest:///name"
std::string url(std::string const& name);
// Clears files, records, scripts, gates, delays and the call hook.
// Descriptors are numbered from 100 up, the lowest free number first, as
// the system numbers them: a closed number is given to the next open.
void reset();

// The file's bytes (empty when it does not exist); creates or replaces it.
std::vector<uint8_t> contents(std::string const& name);
void setContents(std::string const& name, std::vector<uint8_t> const& bytes);

std::vector<Call> calls();
unsigned count(Call::Op op);
// The most calls of one descriptor that ran at the same time.
unsigned maxConcurrentPerFd();
// The most calls of any descriptors that ran at the same time.
unsigned maxConcurrent();

// Every pread/pwrite sleeps this long.
void setDelayMs(unsigned ms);
// While closed, pread and pwrite wait at the gate.
void closeGate();
void openGate();
// Callers waiting at the gate now.
unsigned waitingAtGate();
// The next pwrites (preads) answer these in order.
void scriptWrites(std::deque<Answer> answers);
void scriptReads(std::deque<Answer> answers);
// The next fsyncs fail with err (count of them).
void failFsyncs(int err, unsigned count);
// Offers reads of what is "in memory" (the preadvAtHand primitive): on,
// every byte of a file is at hand unless the next at-hand reads are
// scripted (an answer of fewer bytes, or -1 with err, as when the system
// holds only some or none of them). Off (the default), the back end has no
// such call and every read goes to a worker.
void offerAtHand(bool on);
void scriptAtHand(std::deque<Answer> answers);
// Offers the system's read-ahead (the readAhead primitive, recorded as a
// call of the range told and passed to the call hook, which does nothing
// else). Off by default.
void offerReadAhead(bool on);
// Offers the system's write-behind (the writeBehind primitive, recorded as
// a call of the range told; it answers -1 with EIO when refuse is set,
// which the engine ignores). Off by default.
void offerWriteBehind(bool on, bool refuse = false);

// The table of the back end.
BufferedIOSimplePrimitives* primitives();

}  // namespace simtest
