// The copier's default loop: steps through the copy one movie frame at a
// time, records each frame's sample in the destination track and moves its
// bytes, synchronously through one growing buffer or, for flattened copies
// without translation, asynchronously: reads are issued ahead (at most ten
// in flight) and the samples are written in the order the reads were
// issued, whatever order they complete in.
//
// The reads, the writes, the memory check and the periodic flush pass
// through four protected virtual operations so that a derived loop can
// stand in for the I/O layer.
#pragma once

#include "copier/mediacopier.h"
#include "fileio/basicio.h"

class DefaultCopierLoopImpl;

class DefaultCopierLoop : public MediaCopierLoop {
public:
  DefaultCopierLoop(MediaCopier& copier, bool asyncWrites, bool realTime);
  ~DefaultCopierLoop() override;

  OpResult run() override;
  // Moves the bytes of xfer's source sample to its destination sample.
  virtual OpResult xferSample(MediaCopier::Xfer const& xfer);

  // Reads of this loop in flight or waiting to be written.
  unsigned pendingCount() const;
  // Buffers taken from the shared reservation and not yet given back.
  static int reservationInUse();

protected:
  // Issues one asynchronous read (the media object's vaRead).
  virtual OpResult issueRead(MediaObj const& src, MediaReadReq const& request);
  // Writes one completed read to its movie (MediaObj::saWrite, which takes
  // the buffer in every case).
  virtual OpResult writeSample(MediaSampleInMovie const& sample, vendrix_OBUF* buffer);
  // Whether reading ahead must pause for memory.
  virtual bool memoryUseExceeded(MediaObj const* dst);
  // The loop's periodic flush of the destination (with its essence when
  // asked).
  virtual void flushDestination(MediaObj& dst, bool essence);

private:
  friend class DefaultCopierLoopImpl;
  DefaultCopierLoopImpl* impl_;
};
