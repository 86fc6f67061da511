// The start-up of the media object framework. Static objects of this file
// are built in this order when the library loads; the numbered places are
// where the statics of the sample validation, the sample reads and the
// re-reader belong.
#include "foundation/debugger.h"
#include "media/cachedmediaobj.h"
#include "media/chunkhandler.h"
#include "media/mediaobjimpl.h"
#include "media/mediavalidator.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"

// 1.
DebuggerOn mediaObjDbg("mediaObjDbg", 26, "list object (reactive)", "status (reactive)",
                       "flush all objects (reactive)", "announce param id", "open trace", "ctor", "reference",
                       "morph", "cache activity", "reread activity", "reread errors", "rename activity",
                       "permission change", "file op", "ignore clip props", "write", "media cache",
                       "synth frame n", "record1", "record2", "wrap in tlmo", "lumivane naming", "validation",
                       "writer count", "ignore missing media", "essence stats");
// 2.
DebuggerOn mediaValidate("mediaValidate", 6, "mpeg", "mpeg stats", "mpeg no zero pad", "pcm", "pcm stats", "s436");
// 3. One second in 16.16 fixed point.
DebuggerOn mediaCacheDuration("mediaCacheDuration", 65536, DebuggerTypes::Init());
// 4.
MediaCoreOpSubsystem mediaCoreOpSubsystem;
// 5. The media validator and its rate limiter (sample validation).
MsgClamp MediaValidator::s_badValidate;
MediaValidator mediaValidator;
// 6. The chunk allocator singleton (sample reads), made as the library loads.
static ChunkAlloc* const chunkAllocAtLoad = ChunkAlloc::getRef();
// 7. The re-reader lock (cache of open objects), made as the library loads
// and never destroyed: objects still cached at exit are dropped after static
// destructors have run, and take it then.
static RereaderLock& rereaderLockAtLoad = RereaderLock::getRef();
// 8.
DebuggerOn mediaZombieTime("mediaZombieTime", 1, DebuggerTypes::Init());
// 9.
AtomicCounter MediaObjImpl::active(0);
AtomicCounter MediaObjImpl::sSerialNum(0);
// 10.
DebuggerOn validatePcmThresh("validatePcmPowerLimit", 16, DebuggerTypes::Init());
