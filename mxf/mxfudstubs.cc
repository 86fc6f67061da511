// Placeholders of the user-data mapping, the in-place edits and renaming
// while their own files are written. Each group is replaced as a whole.
#include "mxf/mxfmediafile.h"
#include "mxf/mxfuserdataset.h"
#include "mediatimecode.h"
#include "medianamer.h"

// ==== group udset: sets, views, extractors and the walk ====

MxfUserDataSet::MxfUserDataSet() : UserDataSet(UserDataSet::unspecifiedStreamType) {}
MxfUserDataSet::~MxfUserDataSet() = default;
// A size of 0 agrees with serialize and deserialize, which fail without touching the buffer they
// are given.
unsigned MxfUserDataSet::getSerialSize() const { return 0; }
bool MxfUserDataSet::serialize(unsigned char*, unsigned) const { return false; }
bool MxfUserDataSet::deserialize(unsigned char const*, unsigned) { return false; }
bool MxfUserDataSet::hasKlv(MxfMediaObj const& obj) { return obj.hasKlv(true); }
// Writability comes from the media object's descriptor, so the movie set and the track sets of one
// object give the same answer.
bool MxfUserDataSet::isWritable(MxfMediaObj const& obj) { return obj.getDesc().writable; }
// The three tree and node extractors return false without visiting the tree or changing the track
// descriptor; the locked forms take no lock of their own.
bool MxfUserDataSet::extractTreeDm(MxfMediaObj const&, MxfTrackDesc*) const { return false; }
bool MxfUserDataSet::extractTreeDmLokd(MxfMediaObj const&, MxfNode*, MxfTrackDesc*) const { return false; }
bool MxfUserDataSet::extractNodeDmLokd(MxfMediaObj const&, MxfSmdNode*, MxfTrackDesc*) const { return false; }
// Both overloads report that no key was made and leave the path parser where it was.
bool MxfUserDataSet::nodeToKey(MxfSmdNode*, bool, MxfTrackDesc*, PathParser&) const { return false; }
bool MxfUserDataSet::nodeToKey(MxfNode*, bool, MxfTrackDesc*, PathParser&) const { return false; }
bool MxfUserDataSet::extractVbiMask(MxfSmdNode const&) const { return false; }
bool MxfUserDataSet::extractDNxHDValues(MxfSmdNode const&) const { return false; }
bool MxfUserDataSet::extractFirstFrame(MxfSmdNode const&) const { return false; }
bool MxfUserDataSet::extractClipProperties(MxfSmdNode const&) const { return false; }
bool MxfUserDataSet::extractSoftwareVersion(MxfSmdNode const&) const { return false; }
bool MxfUserDataSet::extractMaterialPkgUmid(MxfSmdNode const&) const { return false; }
bool MxfUserDataSet::extractMpegValues(MxfSmdNode const&) const { return false; }
// Usable from const extractors because it goes through nonConst() to change the set. The value is
// moved into the call, so the caller has given it up even when the answer is false.
bool MxfUserDataSet::store(AutoPtr<UserDataValue> value) const {
  OpResult r;
  // The qualified name picks the base version outright, so a replace override in a derived set is
  // not run.
  bool const ok = nonConst()->UserDataSet::replace(std::move(value), r);
  // The detailed result ends here; the caller learns only success or failure.
  r.discard();
  return ok;
}
// Naming the base class matters: an unqualified replace would call this method again without end.
// The result object is passed on, so what the base reports reaches the caller.
bool MxfMovieUserData::replace(AutoPtr<UserDataValue> value, OpResult& result) {
  return UserDataSet::replace(std::move(value), result);
}
OpResult MxfMovieUserData::remove(UserDataKey const& key) { return UserDataSet::remove(key); }
bool MxfMovieUserData::isWritable() const { return MxfUserDataSet::isWritable(obj_); }
bool MxfMovieUserData::hasKlv() const { return MxfUserDataSet::hasKlv(obj_); }
void MxfMovieUserData::copyToKlv() {}
// False tells the caller that no values were taken from the metadata; the set keeps what it held.
bool MxfMovieUserData::copyFromKlv() { return false; }
bool MxfTrackUserData::replace(AutoPtr<UserDataValue> value, OpResult& result) {
  return UserDataSet::replace(std::move(value), result);
}
OpResult MxfTrackUserData::remove(UserDataKey const& key) { return UserDataSet::remove(key); }
// Goes through the track to its media object, so a track has no write permission of its own.
bool MxfTrackUserData::isWritable() const { return MxfUserDataSet::isWritable(getObj()); }
bool MxfTrackUserData::hasKlv() const { return MxfUserDataSet::hasKlv(getObj()); }
void MxfTrackUserData::copyToKlv() {}
bool MxfTrackUserData::copyFromKlv() { return false; }
MxfMediaObj& MxfTrackUserData::getObj() { return track_.getNativeObj(); }
MxfMediaObj const& MxfTrackUserData::getObj() const { return track_.getNativeObj(); }
MxfMovieProperties::~MxfMovieProperties() = default;
UserDataSet* MxfMovieProperties::getUserData(bool create) { return obj_.getUserDataMovie(create); }
// The cast selects the const overload, which has no create flag, so reading the properties cannot
// ask for a new set.
UserDataSet const* MxfMovieProperties::getUserData() const { return static_cast<MxfMediaObj const&>(obj_).getUserDataMovie(); }
VexmarPosix::JMultiLock<VexmarPosix::JMutex>& MxfMovieProperties::getLok() const { return obj_.getLok(); }
MxfTrackProperties::~MxfTrackProperties() = default;
UserDataSet* MxfTrackProperties::getUserData(bool create) { return track_.getUserData(create); }
UserDataSet const* MxfTrackProperties::getUserData() const { return static_cast<MxfTrackDesc const&>(track_).getUserData(); }
// Movie properties lock through the media object, track properties through the track; callers
// should take the lock from here and not assume which object supplies it.
VexmarPosix::JMultiLock<VexmarPosix::JMutex>& MxfTrackProperties::getLok() const { return track_.getLok(); }
// The set is made on the first call with create true and kept by the track; later calls return the
// same one. With create false the answer is null until then, so callers must test it. The set is
// built on a reference to this track and must not outlive it.
UserDataSet* MxfTrackDesc::getUserData(bool create) {
  if (!userData_.get() && create) userData_ = AutoPtr<MxfTrackUserData>(new MxfTrackUserData(*this));
  return userData_.get();
}
// A track without a set counts as unchanged.
bool MxfTrackDesc::userDataIsDirty() const { return userData_.get() && userData_->isDirty(); }
// Does not create a set to hold the flag: with none present, setting dirty to true is dropped and
// userDataIsDirty still answers false.
void MxfTrackDesc::userDataSetDirty(bool dirty) {
  if (userData_.get()) userData_->setDirty(dirty);
}
bool MxfTrackDesc::copyDmFromKlv() { return false; }

// ==== group edits: in-place edits, UMIDs and reports ====

OpResult MxfMediaObj::setSelectIn(unsigned long long in) {
  // Only the descriptor is updated; setSelectLocked is not called from here or from setSelectOut.
  desc_.storeSelectIn(in);
  return OpResult();
}
OpResult MxfMediaObj::setSelectOut(unsigned long long out) {
  desc_.storeSelectOut(out);
  return OpResult();
}
// Ignores both the label and the value and reports success, so a success from here does not mean
// that anything was stored.
OpResult MxfMediaObj::setSelectLocked(MxfTypes::KnownLabel, unsigned long long) { return OpResult(); }
OpResult MxfMediaObj::setTimecode(MediaTimecode const& timecode) { return MediaObj::setTimecode(timecode); }
MediaTimecode MxfMediaObj::getTimecode() const { return MediaObj::getTimecode(); }
OpResult MxfMediaObj::setTimecode(MediaAgent agent, unsigned long long frame, MediaTimecode const& timecode) {
  return MediaObj::setTimecode(agent, frame, timecode);
}
// The scope lock is passed by reference and left as it is, so a caller that holds it on entry
// still holds it on return.
OpResult MxfMediaObj::setTimecodeLocked(AutoRefPtr<BasicFileIO>&, unsigned long long, MxfTypes::S12MTimecode const&,
                                        VexmarPosix::ScopeLock<Lock>&) {
  return OpResult();
}
OpResult MxfMediaObj::setProxyUmid(MediaObj const& source) { return MediaObj::setProxyUmid(source); }
OpResult MxfMediaObj::generateUmid() { return MediaObj::generateUmid(); }
void MxfMediaObj::setClipProperties(bool force) { MediaObj::setClipProperties(force); }
OpResult MxfMediaObj::requestClipProperties(char const* names) { return MediaObj::requestClipProperties(names); }

// ==== group rename: renaming and naming media files ====

OpResult MxfMediaObj::rename(char const* newPath, bool overwrite, NameHook* hook) {
  // The hook and the overwrite flag go to the base unchanged; nothing specific to MXF is done
  // before or after the rename.
  return MediaObj::rename(newPath, overwrite, hook);
}
OpResult MxfMediaObj::renameMediaId(MediaIdRec* id, char const* newPath) { return MediaObj::renameMediaId(id, newPath); }
OpResult MxfMediaObj::reviewMediaName(DefaultMediaNamer& namer, NameReq& request, std::string& style) {
  return MediaObj::reviewMediaName(namer, request, style);
}
