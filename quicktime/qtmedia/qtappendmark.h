// The end of a track's tables before one record request was appended:
// enough to take the request back when the bytes of its samples are
// refused, so that a movie never lists a sample that holds no bytes of it.
#pragma once

#include <vector>

#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qttables/qtchunkalloc.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsampletime.h"

class QtSampleTable;

struct QtAppendMark {
  // Taken before the request changes anything.
  explicit QtAppendMark(QtSampleTable const& table, unsigned trackDuration, unsigned long long slavePad);

  // What the request was given: its locator's first sample, sample count
  // and offset, and where the allocator placed it.
  unsigned long long sample = 0;
  unsigned count = 0;
  unsigned long long offset = 0;
  QtSampleOffset placed;
  unsigned placedCount = 0;

  QtAtomSampleTime::Mark stts;
  QtAtomSampleChunk::Mark stsc;
  unsigned stszCount = 0;
  QtAtomSampleChunkOff::Mark stco;
  QtAtomSampleSync::Mark stss, stps;
  QtAtomCompTime::Mark ctts;
  QtAtomCompShift::Mark cslg;
  std::vector<QtAtomEditList::Edit> edits;
  unsigned trackDuration = 0;
  unsigned long long slavePad = 0;
};
