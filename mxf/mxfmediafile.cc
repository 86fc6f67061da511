/*
 * Keeps the state that ties one MXF file to its node tree, its tracks and their clips. The media
 * object owns the tree, the tracks and the set of element ids; a clip reaches that set through its
 * native object, so what one clip changes there is shared with the others. Lookups hang on the
 * clips and point into the tree, which fixes the order of teardown. Special readers are listed as
 * bare pointers, and the caller must hold the object's lock while changing that list.
 */
#include "mxf/mxfmediafile.h"

#include <algorithm>

#include "codecs/avcibufhandler.h"
#include "foundation/messages.h"
#include "mediafilelist.h"
#include "mxf/mxflookup.h"
#include "mxf/mxfsysstream.h"
#include "mxf/smpte377desc.h"
#include "mxf/smpte377picture.h"
#include "mxf/smpte377root.h"
#include "mxf/smpte377struct.h"
#include "userdata/userdataset.h"

namespace mxfmediafile_detail {

// Callers pass their own method name and line, so the location in the result points at them and
// not at this helper.
OpResult warning(char const* where, unsigned line) {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::internalError, mxfOpSubsystem,
                  OpCodeLocation("mxfmediafile", where, line));
}

}  // namespace mxfmediafile_detail

// ---- MxfTrackSet ----

MxfSmdNode* MxfTrackSet::getDescParent() const {
  // The descriptor wins when both are set; with neither set the answer is null.
  if (descriptor) return descriptor;
  return package;
}

// ---- MxfMediaObj ----

MxfMediaObj::MxfMediaObj(AutoRefPtr<BasicFileIO> file, MxfFormatStyle style, bool writable)
    : MediaObj(file.get() ? file->getVersion() : 0, cacheRef),
      desc_(*this, fileTypeMxf, 1000, writable),
      style_(style),
      io_(file, MediaAgent()) {
  // Without a file no media id is allocated, and the version below is 0.
  if (file.get()) allocMediaId(file);
  // A tree given later is followed from the file's version as of now.
  fileVersion_ = file.get() ? file->getVersion() : 0;
  lastVersionCheck_ = nowRelative();
}

MxfMediaObj::~MxfMediaObj() {
  // Clips hold their lookups, and lookups point into the tree: the tracks
  // go first, then the tree.
  dropTree();
  // The flag is cleared first, and the watch is removed by path id. If the object has no id, the
  // file is asked for its own.
  if (fileWatchInstalled_) {
    fileWatchInstalled_ = false;
    OsPathId id = getPathId();
    if (id == 0) {
      OpResult ignored;
      AutoRefPtr<BasicFileIO> fp = getFp(ignored, nullptr, MediaAgent());
      if (fp.get()) id = fp->getPathId();
      // A destructor has no caller to report to, so a failure to get the file is dropped and the
      // removal goes ahead with id 0.
      ignored.discard();
    }
    // Late calls find the anchor gone; the removal's answer changes nothing.
    removeFileWatch(id, &fileCloseForWriteAnchor_);
  }
}

MediaTrackDesc const* MxfMediaObj::getTrack(unsigned index) const {
  // An index past the end answers null, which also covers the ~0u that indexOf() gives for an
  // unknown track.
  return index < tracks_.size() ? tracks_[index] : nullptr;
}

MediaTrackDesc* MxfMediaObj::getTrack(unsigned index) { return index < tracks_.size() ? tracks_[index] : nullptr; }

void MxfMediaObj::setPath(char const* path) { path_ = path ? path : ""; }

void MxfMediaObj::setRoot(AutoPtr<MxfRootNode> root, bool complete) {
  // This replaces the tree held before, so lookups that point into the former tree must not be
  // used afterwards.
  root_ = std::move(root);
  rootComplete_ = complete;
}

MxfTypes::Rational MxfMediaObj::getMxfVideoRate() const {
  switch (getVideoRate()) {
  case videoRate25: return MxfTypes::Rational(25, 1);
  // The fractional rates are kept as exact ratios: 30000/1001 is about 29.97, which a whole number
  // over 1 could not express.
  case videoRate2997: return MxfTypes::Rational(30000, 1001);
  case videoRate23976: return MxfTypes::Rational(24000, 1001);
  case videoRate24: return MxfTypes::Rational(24, 1);
  case videoRate30: return MxfTypes::Rational(30, 1);
  case videoRate50: return MxfTypes::Rational(50, 1);
  case videoRate5994: return MxfTypes::Rational(60000, 1001);
  case videoRate60: return MxfTypes::Rational(60, 1);
  // Any other rate becomes 25/1, so callers always get a usable ratio with a denominator that is
  // not zero.
  default: return MxfTypes::Rational(25, 1);
  }
}

void MxfMediaObj::registerReaderLokd(SpecialReader& reader) {
  for (unsigned i = 0; i < specialReaders_.size(); ++i)
    if (specialReaders_[i] == &reader) return;
  // Only the pointer is kept, so a reader must be unregistered before it is destroyed.
  specialReaders_.push_back(&reader);
}

void MxfMediaObj::unregisterReaderLokd(SpecialReader& reader) {
  // The list is rebuilt without the reader; if the reader was not registered, the contents stay
  // the same.
  FixedMinVector<SpecialReader*, 2u> kept;
  for (unsigned i = 0; i < specialReaders_.size(); ++i)
    if (specialReaders_[i] != &reader) kept.push_back(specialReaders_[i]);
  specialReaders_ = kept;
}

MxfTrackDesc* MxfMediaObj::addTrack(MxfTrackDesc* track) {
  // A null track is not stored but is still answered, so a caller can check the result of a failed
  // creation here.
  if (track) tracks_.push_back(track);
  return track;
}

unsigned MxfMediaObj::indexOf(MxfTrackDesc const* track) const {
  for (size_t i = 0; i < tracks_.size(); ++i)
    if (tracks_[i] == track) return static_cast<unsigned>(i);
  // No valid index has this value, so callers must test for it before using the answer.
  return ~0u;
}

// ---- MxfClipDesc ----


void MxfClipDesc::close() const { MediaClipDesc::close(); }

void MxfClipDesc::setLookup(MxfMediaLookup* lookup) { lookup_ = AutoReleasePtr<MxfMediaLookup>(lookup); }

MxfElemIdInfo* MxfClipDesc::registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType type) {
  // One type serves both wrappings, so the element type is the same whether the essence ends up
  // clip wrapped or frame wrapped.
  return registerId(item, type, type);
}

MxfElemIdInfo* MxfClipDesc::registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType clipWrap,
                                       MxfTypes::EssenceElemType frameWrap) {
  MxfElemIdSet& ids = getNativeObj().getElemIds();
  MxfElemIdInfo* info = ids.registerId(item, clipWrap, frameWrap);
  // When registration fails, the clip keeps the element id it had before, so callers must check
  // for null and not rely on getMxfElemId().
  if (info) elemId_ = info->getId();
  return info;
}

// This acts on the object's shared set, so it reaches the elements of the other clips as well.
void MxfClipDesc::forceFrameWrap() { getNativeObj().getElemIds().forceFrameWrap(); }

// All bits asked for must be present: an object of style 0x12 has style 0x10, but one of style
// 0x10 does not have 0x12.
bool MxfClipDesc::hasMxfStyle(MxfFormatStyle style) const { return getNativeObj().hasMxfStyle(style); }
