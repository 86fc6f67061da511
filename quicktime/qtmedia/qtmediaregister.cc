// The process-wide objects of the QuickTime media object, in the order
// they must be made, and the registration of the format.
#include "foundation/debugger.h"
#include "foundation/msgclamp.h"
#include "media/mediaforcelink.h"
#include "media/mediaregistrarutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"

// Seconds of recording the header resize asks for at least (0: only the
// built-in steps).
DebuggerOn qtMinResizeSeconds("qtMinResizeSeconds", 0, DebuggerTypes::Init());
// Frames per chunk of video and audio clips being written (0: derived).
DebuggerOn qtVideoChunkSize("qtVideoChunkSize", 0, DebuggerTypes::Init());
DebuggerOn qtAudioChunkSize("qtAudioChunkSize", 0, DebuggerTypes::Init());
// Registered for the settings files that name them; nothing reads them.
DebuggerOn qtLongGopChunkPad("qtLongGopChunkPad", 0, DebuggerTypes::Init());
DebuggerOn qt7Enable("qt7Enable", 1, DebuggerTypes::Init());
QtLookupDbg::QtLookupDbg() : DebuggerOn("qtLookupDbg", 4, "enabled", "history", "status", "dtor") {}
QtLookupDbg qtLookupDbg;
AtomicCounter LookupHistory::s_statSerial(0);
// Rate limit of the read cache's messages.
MsgClamp qtReadCacheClamp;

namespace qtmediaregister_detail {

// Clip parameters of a QuickTime clip come from its sample description,
// never from an encoding and rate alone: both set-ups refuse.
struct RefusingClipInit {
  static bool initVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }
  static bool initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
    return false;
  }
};

// The reader after the formats of priority 0, the writer among them.
MediaFormatRegistration<QuicktimeMediaObj, RefusingClipInit> const quicktimeObjFileInit(fileTypeMov, 1, 0);

}  // namespace qtmediaregister_detail

void forceLinkQtMediaObj() {}
