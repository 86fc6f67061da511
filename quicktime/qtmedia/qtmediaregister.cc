// The process-wide objects of the QuickTime media object, in the order
// they must be made, and the registration of the format.
#include "foundation/debugger.h"
#include "foundation/msgclamp.h"
#include "media/mediaregistrarutil.h"
#include "quicktime/qtframes/qtatomfactory.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtreadcache.h"

// Seconds of recording the header resize asks for at least (0: only the
// built-in steps).
DebuggerOn qtMinResizeSeconds("qtMinResizeSeconds", 0, DebuggerTypes::Init());
// Frames per chunk of video and audio clips being written (0: derived).
DebuggerOn qtVideoChunkSize("qtVideoChunkSize", 0, DebuggerTypes::Init());
DebuggerOn qtAudioChunkSize("qtAudioChunkSize", 0, DebuggerTypes::Init());
// Registered for the settings files that name them; nothing reads them.
DebuggerOn qtLongGopChunkPad("qtLongGopChunkPad", 0, DebuggerTypes::Init());
DebuggerOn qt7Enable("qt7Enable", 1, DebuggerTypes::Init());
// A killed recording loses at most this much: the header is written again
// whenever a track has grown by the frames or seconds since the last write.
DebuggerOn qtHeaderFrames("qtHeaderFrames", 0, DebuggerTypes::Init());
DebuggerOn qtHeaderSeconds("qtHeaderSeconds", 10, DebuggerTypes::Init());
// The subsystem of the QuickTime atoms' and media object's results. It is
// made here, in its place among the objects above and below, rather than
// with the atoms: objects of one file are made in the order they are
// defined, those of different files in no order the language promises.
MediaCoreOpSubsystem qtOpSubsystem("QT");
namespace qtmediaregister_detail {
struct QtSubsystemIdInstall {
  QtSubsystemIdInstall() { installQtSubsystemId(qtOpSubsystem); }
} const qtSubsystemIdInstall;
}  // namespace qtmediaregister_detail
QtLookupDbg::QtLookupDbg() : DebuggerOn("qtLookupDbg", 4, "enabled", "history", "status", "dtor") {}
QtLookupDbg qtLookupDbg;
AtomicCounter LookupHistory::s_statSerial(0);
// Rate limit of the read cache's messages.
MsgClamp qtReadCacheClamp;

namespace qtmediaregister_detail {

// The reader after the formats of priority 0, the writer among them.
MediaFormatRegistration<QuicktimeMediaObj, QtMediaClipDesc> const quicktimeObjFileInit(fileTypeMov, 1, 0);

}  // namespace qtmediaregister_detail

void forceLinkQtMediaObj() { forceLinkQtAtomFactory(); }
