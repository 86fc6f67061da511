// The duration of a stream whose index does not describe every edit unit
// (a file cut short, still being written, or without index segments): the
// edit units that can be located whole, counted from the first on. An
// estimate from the container's size and an average edit-unit size may lie
// either way; a clip that advertised it would offer edit units that are
// not there, or hide ones that are. The count only grows, and only when
// the file has grown since it was made.
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/mxfio.h"

unsigned long long MxfIndexer::getLocatedDuration() {
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  if (locating_ || elems_.size() == 0) return located_;
  MxfIo* io = getScanIo(MediaAgent());
  if (!io) return located_;
  io->eofHasChanged(true);
  unsigned long long const eof = io->getEof();
  if (eof == locatedEof_) return located_;
  locating_ = true;
  // The last element of an edit unit: once it is found whole, so is the
  // edit unit.
  ElemId const id = elems_[elems_.size() - 1].id;
  auto found = [this, &id](unsigned long long eu) {
    SizeAndOffReq req(MediaAgent(), id, eu, 1, 0, 0, 0, false);
    return (this->*findStrategy_)(req, true);
  };
  unsigned long long n = located_;
  // The edit units an index describes are found through it: only the last
  // one is looked for.
  unsigned long long const indexed = indexList_.getEuDuration();
  bool const throughIndex = indexed > n;
  if (throughIndex && found(indexed - 1)) n = indexed;
  // Every step finds one edit unit more, or ends.
  while (found(n)) ++n;
  located_ = n;
  locatedEof_ = eof;
  locating_ = false;
  // An index answer cached here was asked without a reader's decode delay.
  if (throughIndex) invalidateLookupCache();
  return n;
}
