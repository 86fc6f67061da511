// Test support: a scripted back end of the buffered I/O layer over local
// files.
//
// It accepts paths of the scheme "testfs" ("testfs:///abs/path" is the
// local file /abs/path). Chunk reads and writes run on one worker thread, in the order
// they were queued, through bounce buffers; their completions are delivered
// under the file object's lock. Flushes are queued behind the writes and run
// an fsync. Tests can hold the worker, make operations fail or be refused,
// and read counters of what the back end did.
#pragma once

#include <atomic>
#include <string>

namespace testbackend {

// Registers the back end (done once when the program starts; again after a
// restart of the library).
void ensureRegistered();

// The worker takes no job while held.
void hold(bool on);
// Returns when no job is queued or running (the worker must not be held).
void waitIdle();
// The next count reads (writes) fail with error.
void failReads(int error, unsigned count);
void failWrites(int error, unsigned count);
// While set, the back end refuses to start reads (osRead answers false).
void refuseReads(bool on);
// Every read fails with error while set (0 clears it).
void failAllReads(int error);
// Every write fails with error while set (0 clears it).
void failAllWrites(int error);
// Clears the failure settings and releases the worker.
void reset();

// Counters since the program started.
unsigned opens();        // files opened by the back end
unsigned reads();        // chunk reads performed
unsigned writes();       // chunk writes performed
unsigned flushes();      // flushes performed
unsigned infoCount(char const* path);   // information queries by path

// The type name of the back end's descriptor.
char const* typeName();

// "testfs://" followed by an absolute local path.
std::string url(std::string const& localPath);

}  // namespace testbackend
