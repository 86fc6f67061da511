// Reporting the read operations of an essence scan to the media agent on
// whose behalf it runs, so that a client can stop a scan that costs too
// much: after each read step the number of read operations the step caused
// on the reader's file goes to the agent as property 0x70000003 (an
// unsigned value), and an answer of 2 stops the scan ("Vetoed"). An agent
// that can refuse implements MediaAgentAnswer
// (mxf/records/mxfagentanswer.h); any other agent is told through its
// setProperty and cannot refuse; the null agent is not asked.
//
// Used under the indexer's lock; takes none itself.
#pragma once

#include <cstdint>

#include "mediaagent.h"
#include "mxf/records/mxfagentanswer.h"
#include "mxf/records/mxfscanrec.h"

class MxfIo;

class MxfScanVeto {
public:
  // The property that carries a scan step's read operations.
  static constexpr uint32_t kReadOpsProp = 0x70000003;

  // Notes the reader's count of read operations.
  MxfScanVeto(MxfIo& io, MediaAgent agent);

  // After a read step: the reads since the last note (0 when the count
  // went down) go to the agent; its answer 2 makes r "Vetoed" and answers
  // true. The count noted becomes the reader's present one.
  bool vetoed(ScanResult& r) { return step(r, true); }
  // The same, except that a count that went down (the reader was rebound
  // to another file) is not reported at all.
  bool vetoedUnlessDropped(ScanResult& r) { return step(r, false); }

  // The agent's answer to a count of read operations.
  static unsigned tell(MediaAgent agent, unsigned reads);

private:
  bool step(ScanResult& r, bool reportDrop);

  MxfIo& io_;
  MediaAgent agent_;
  uint32_t noted_;
};
