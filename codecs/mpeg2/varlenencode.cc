// The report of a value missing from a VLC table.
#include "codecs/mpeg2/varlenencode.h"

#include "foundation/messages.h"

namespace vx_detail {

void reportMissingVlc(unsigned value) {
  errorMsg("%s: can't find vlc for value %d\n", "lookup", value);
}

}  // namespace vx_detail
