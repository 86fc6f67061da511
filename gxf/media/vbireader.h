// The interface through which essence readers hand the uncompressed VBI
// lines of a frame to a receiver, next to AncReader's ANC packets.
#pragma once

#include "gxf/media/vbilinesreceiver.h"
#include "vidfmt.h"

class IVbiReader {
public:
  virtual ~IVbiReader() {}
  // The lines of one field (vxFieldBoth: as the reader defines it).
  virtual bool GetVbiLines(VbiLinesReceiver& receiver, VxFieldId field) = 0;
};
