// The default step of every ANC reader.
#include "ancreader.h"

bool AncReader::GetAncPackets(AncPacketsReceiver* receiver, VxFieldId) {
  return receiver && receiver->InitAncReceiver();
}
