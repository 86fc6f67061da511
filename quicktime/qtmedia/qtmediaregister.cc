// The process-wide objects of the QuickTime media object, in the order
// they must be made, and the registration of the format.
#include "foundation/debugger.h"
#include "foundation/msgclamp.h"
#include "media/mediaforcelink.h"
#include "mediaregistrar.h"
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
// Rate limit of the read cache's messages.
MsgClamp qtReadCacheClamp;

namespace qtmediaregister_detail {

bool refuseVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }
bool refuseAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) { return false; }

struct QuicktimeObjFileInit {
  QuicktimeObjFileInit() {
    MediaReaderDesc reader;
    reader.type = fileTypeMov;
    reader.open = &QuicktimeMediaObj::openReader;
    MediaObj::registerOpener(reader, 1);
    MediaWriterDesc writer;
    writer.type = fileTypeMov;
    writer.createFile = &QuicktimeMediaObj::openFileWriter;
    writer.createMemory = &QuicktimeMediaObj::openMemWriter;
    // Clip parameters of a QuickTime clip come from its sample description,
    // never from an encoding and rate alone.
    writer.initVideo = &refuseVideo;
    writer.initAudio = &refuseAudio;
    MediaObj::registerCreator(writer, 0);
  }
} quicktimeObjFileInit;

}  // namespace qtmediaregister_detail

void forceLinkQtMediaObj() {}
