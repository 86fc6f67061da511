/*
 * Keeps one process-wide vector of entries, each pairing a client handle with the path it was
 * opened under; the index of an entry is the descriptor callers hold. Handle 0 marks a free entry,
 * so removeFd only blanks an entry, and addHandle fills the first free one before it grows the
 * vector. Single entries are not erased, since that would shift the descriptors behind them. One
 * mutex covers every access to the vector.
 */
#include "ftp/backend/rwftppathtable.h"

#include <cstring>
#include <memory>
#include <vector>

#include "fileio/pathparser.h"
#include "foundation/locks.h"
#include "foundation/messages.h"
#include "ftp/backend/rwftpsessions.h"

namespace {

struct PathEntry {
  char path[RwFtpPathTable::kPathMax + 1];
  uint32_t handle;
};

// Allocated and not freed, like the vector below, so both still exist for threads that run while
// static objects are being destroyed.
VexmarPosix::JMutex& pathMutex() {
  static VexmarPosix::JMutex* m = new VexmarPosix::JMutex;
  return *m;
}
// Under pathMutex.
std::vector<std::unique_ptr<PathEntry>>& pathEntries() {
  static std::vector<std::unique_ptr<PathEntry>>* entries = new std::vector<std::unique_ptr<PathEntry>>;
  return *entries;
}

inline bool debugBit() { return rwFtpDebug.on(kRwFtpDebugBit); }

}  // namespace

int RwFtpPathTable::addHandle(char const* path, uint32_t handle) {
  if (debugBit()) infoMsg("[RwFtp]: add path %s, handle:0x%x\n", PathParser::masked(path).get(), handle);
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(pathMutex());
  std::vector<std::unique_ptr<PathEntry>>& entries = pathEntries();
  PathEntry* e = nullptr;
  size_t index = 0;
  for (; index < entries.size(); ++index)
    if (entries[index]->handle == 0) {
      e = entries[index].get();
      break;
    }
  // Without a free entry, index has reached the old size, which is the position push_back fills:
  // with three entries in use the new descriptor is 3.
  if (!e) {
    entries.push_back(std::make_unique<PathEntry>());
    e = entries.back().get();
  }
  // The array is one byte longer than kPathMax, so the zeroed last byte terminates even a path
  // that strncpy cuts.
  memset(e->path, 0, sizeof e->path);
  strncpy(e->path, path ? path : "", kPathMax);
  e->handle = handle;
  return static_cast<int>(index);
}

void RwFtpPathTable::removeFd(int fd) {
  if (debugBit()) infoMsg("[RwFtp]: removeFd=%i\n", fd);
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(pathMutex());
  std::vector<std::unique_ptr<PathEntry>>& entries = pathEntries();
  if (fd < 0 || static_cast<size_t>(fd) >= entries.size()) return;
  entries[static_cast<size_t>(fd)]->handle = 0;
  entries[static_cast<size_t>(fd)]->path[0] = '\0';
}

uint32_t RwFtpPathTable::fdToHandle(int fd) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(pathMutex());
  std::vector<std::unique_ptr<PathEntry>>& entries = pathEntries();
  if (fd < 0 || static_cast<size_t>(fd) >= entries.size()) return 0;
  return entries[static_cast<size_t>(fd)]->handle;
}

bool RwFtpPathTable::isOpen(char const* path) {
  bool open = false;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(pathMutex());
    // An entry holds at most kPathMax characters, so no more are compared; a longer path still
    // matches its own cut copy.
    for (std::unique_ptr<PathEntry> const& e : pathEntries())
      if (e->handle && path && strncmp(e->path, path, kPathMax) == 0) {
        open = true;
        break;
      }
  }
  if (debugBit()) infoMsg("[RwFtp]: isOpen %s %s\n", PathParser::masked(path).get(), open ? "true" : "false");
  return open;
}

void RwFtpPathTable::clear() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(pathMutex());
  // Descriptors handed out earlier are unknown from here on: fdToHandle answers 0 until addHandle
  // fills their index again.
  pathEntries().clear();
}

unsigned RwFtpPathTable::size() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(pathMutex());
  return static_cast<unsigned>(pathEntries().size());
}
