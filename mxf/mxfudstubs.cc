// Placeholders of the user-data mapping, the in-place edits and renaming
// while their own files are written. Each group is replaced as a whole.
#include "mxf/mxfmediafile.h"
#include "mxf/mxfuserdataset.h"
#include "mediatimecode.h"
#include "medianamer.h"

// ==== group udwrite: write-through to the header metadata ====

OpResult MxfUserDataSet::replace(MxfMediaObj&, AutoPtr<UserDataValue> value, MxfTrackDesc*) {
  OpResult r;
  UserDataSet::replace(std::move(value), r);
  return r;
}
OpResult MxfUserDataSet::remove(MxfMediaObj&, UserDataKey const& key, MxfTrackDesc*) { return UserDataSet::remove(key); }
void MxfUserDataSet::copyToKlv(MxfMediaObj&, MxfTrackDesc*) {}

// ==== group edits: in-place edits, UMIDs and reports ====

OpResult MxfMediaObj::setSelectIn(unsigned long long in) {
  desc_.storeSelectIn(in);
  return OpResult();
}
OpResult MxfMediaObj::setSelectOut(unsigned long long out) {
  desc_.storeSelectOut(out);
  return OpResult();
}
OpResult MxfMediaObj::setSelectLocked(MxfTypes::KnownLabel, unsigned long long) { return OpResult(); }
OpResult MxfMediaObj::setTimecode(MediaTimecode const& timecode) { return MediaObj::setTimecode(timecode); }
MediaTimecode MxfMediaObj::getTimecode() const { return MediaObj::getTimecode(); }
OpResult MxfMediaObj::setTimecode(MediaAgent agent, unsigned long long frame, MediaTimecode const& timecode) {
  return MediaObj::setTimecode(agent, frame, timecode);
}
OpResult MxfMediaObj::setTimecodeLocked(AutoRefPtr<BasicFileIO>&, unsigned long long, MxfTypes::S12MTimecode const&,
                                        VexmarPosix::ScopeLock<Lock>&) {
  return OpResult();
}
OpResult MxfMediaObj::setProxyUmid(MediaObj const& source) { return MediaObj::setProxyUmid(source); }
OpResult MxfMediaObj::generateUmid() { return MediaObj::generateUmid(); }
void MxfMediaObj::setClipProperties(bool force) { MediaObj::setClipProperties(force); }
OpResult MxfMediaObj::requestClipProperties(char const* names) { return MediaObj::requestClipProperties(names); }
