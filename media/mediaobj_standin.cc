// STAND-IN for the media object framework: the few definitions the media
// model's values need until the framework lands and replaces this file.
#include "mediaobj_standin.h"

#include "foundation/locks.h"
#include "mediacoreerror.h"

// Keeps one process-wide table of writer descriptions, indexed by file type and guarded by its own
// lock, that registration fills and lookup() copies from. The destructors and the base
// getExtraParam() answer defined beside it take no part in that table.
DebuggerOn mediaObjDbg("mediaObjDbg", 4, nullptr, nullptr, nullptr, "announce param id");

MediaObj::~MediaObj() = default;
MediaTrackDesc::~MediaTrackDesc() = default;
MediaOffsetLookup::~MediaOffsetLookup() = default;
MediaClipDesc::~MediaClipDesc() = default;

bool MediaClipDesc::getExtraParam(unsigned*, unsigned) const { return false; }

namespace {

constexpr unsigned kFileTypes = 32;

struct WriterTable {
  VexmarPosix::JMutex lock;
  MediaWriterDesc desc[kFileTypes];
  bool present[kFileTypes] = {};
};

// Built on the first call, so code that registers a writer during static initialisation still
// finds a constructed table and lock.
WriterTable& writers() {
  static WriterTable table;
  return table;
}

}  // namespace

OpResult MediaObjImpl::lookup(MediaFileType type, MediaWriterDesc& desc, char const*) {
  WriterTable& t = writers();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(t.lock);
  // The range test comes first because it guards the array index: type 31 is the last slot, 32
  // falls through to the error. On failure desc is left as the caller passed it.
  if (type < kFileTypes && t.present[type]) {
    desc = t.desc[type];
    return OpResult();
  }
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::unsupportedMediaType, MediaCoreOpSubsystem::getId(),
                  OpCodeLocation("mediaobj_standin", "MediaObjImpl::lookup", __LINE__), "no writer for file type");
}

void MediaObjImpl::registerWriter(MediaFileType type, MediaWriterDesc const& desc) {
  WriterTable& t = writers();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(t.lock);
  if (type >= kFileTypes) return;
  t.desc[type] = desc;
  t.present[type] = true;
}

void MediaObjImpl::unregisterWriter(MediaFileType type) {
  WriterTable& t = writers();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(t.lock);
  // Only the flag is cleared; the old description stays in its slot, unreachable through lookup(),
  // until the type is registered again.
  if (type < kFileTypes) t.present[type] = false;
}
