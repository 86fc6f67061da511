// Test support: the writer table of the media object framework, which the
// clip-parameter initialisers look up, until the format registrars land.
#include "media/standin/framework_standin.h"

#include "foundation/locks.h"
#include "mediacoreerror.h"

namespace {

constexpr unsigned kFileTypes = 32;

struct WriterTable {
  VexmarPosix::JMutex lock;
  MediaWriterDesc desc[kFileTypes];
  bool present[kFileTypes] = {};
};

WriterTable& writers() {
  static WriterTable table;
  return table;
}

}  // namespace

OpResult MediaObjImpl::lookup(MediaFileType type, MediaWriterDesc& desc, char const*) {
  WriterTable& t = writers();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(t.lock);
  if (type < kFileTypes && t.present[type]) {
    desc = t.desc[type];
    return OpResult();
  }
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::unsupportedMediaType, MediaCoreOpSubsystem::getId(),
                  OpCodeLocation("mediaobj_standin", "MediaObjImpl::lookup", __LINE__), "no writer for file type");
}

void standin::registerWriter(MediaFileType type, MediaWriterDesc const& desc) {
  WriterTable& t = writers();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(t.lock);
  if (type >= kFileTypes) return;
  t.desc[type] = desc;
  t.present[type] = true;
}

void standin::unregisterWriter(MediaFileType type) {
  WriterTable& t = writers();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(t.lock);
  if (type < kFileTypes) t.present[type] = false;
}
