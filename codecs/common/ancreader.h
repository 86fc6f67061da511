// The interface through which essence readers hand the ANC packets of a
// frame to a receiver. Readers derive from it alongside their byte reader
// base; their GetAncPackets calls this one first and then hands each packet
// to the receiver's AddAncPacket.
#pragma once

#include "codecs/common/ancpacketsreceiver.h"
#include "vidfmt.h"

class AncReader {
public:
  // The default: true when a receiver is given and it is ready for a new
  // frame (InitAncReceiver).
  virtual bool GetAncPackets(AncPacketsReceiver* receiver, VxFieldId field) = 0;
  virtual ~AncReader() {}
};
