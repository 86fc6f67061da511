// The default step of every ANC reader.
#include "codecs/common/ancreader.h"

bool AncReader::GetAncPackets(AncPacketsReceiver* receiver, VxFieldId) {
  return receiver && receiver->InitAncReceiver();
}
