#include "mxf/media/mxfmediafile.h"

#include <algorithm>

#include "codecs/avc/avcibufhandler.h"
#include "foundation/messages.h"
#include "media/mediafilelist.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfsysstream.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "userdata/userdataset.h"

namespace mxfmediafile_detail {

OpResult warning(char const* where, unsigned line) {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::internalError, mxfOpSubsystem,
                  OpCodeLocation("mxfmediafile", where, line));
}

}  // namespace mxfmediafile_detail

// ---- MxfMediaObj ----

MxfMediaObj::MxfMediaObj(AutoRefPtr<BasicFileIO> file, MxfFormatStyle style, bool writable)
    : MxfLookupMovie(file.get() ? file->getVersion() : 0, cacheRef),
      desc_(*this, fileTypeMxf, 1000, writable),
      style_(style),
      io_(file, MediaAgent()) {
  if (file.get()) allocMediaId(file);
  // A tree given later is followed from the file's version as of now.
  fileVersion_ = file.get() ? file->getVersion() : 0;
  lastVersionCheck_ = nowRelative();
}

MxfMediaObj::~MxfMediaObj() {
  // Clips hold their lookups, and lookups point into the tree: the tracks
  // go first, then the tree.
  dropTree();
  if (latestReading_) latestReading_->release();
  if (fileWatchInstalled_) {
    fileWatchInstalled_ = false;
    OsPathId id = getPathId();
    if (id == 0) {
      OpResult ignored;
      AutoRefPtr<BasicFileIO> fp = getFp(ignored, nullptr, MediaAgent());
      if (fp.get()) id = fp->getPathId();
      ignored.discard();
    }
    // Late calls find the anchor gone; the removal's answer changes nothing.
    removeFileWatch(id, &fileCloseForWriteAnchor_);
  }
}

MediaTrackDesc const* MxfMediaObj::getTrack(unsigned index) const {
  return index < tracks_.size() ? tracks_[index] : nullptr;
}

MediaTrackDesc* MxfMediaObj::getTrack(unsigned index) { return index < tracks_.size() ? tracks_[index] : nullptr; }

void MxfMediaObj::setPath(char const* path) { path_ = path ? path : ""; }

void MxfMediaObj::setRoot(AutoPtr<MxfRootNode> root, bool complete) {
  root_ = std::move(root);
  rootComplete_ = complete;
}

MxfTypes::Rational MxfMediaObj::getMxfVideoRate() const {
  typedef FixedPoint<16u> Fixed;
  // The NTSC-family rates are matched within a tolerance; built once.
  struct Snap {
    Fixed rate;
    long long num, den;
  };
  static Snap const snaps[] = {{Fixed(30000) / 1001, 30000, 1001},
                               {Fixed(60000) / 1001, 60000, 1001},
                               {Fixed(24000) / 1001, 24000, 1001}};
  static Fixed const tolerance = Fixed(1) / 100;
  Fixed const r = getRealVideoRate();
  // A movie whose video has no rate (a clip without ticks) has no edit
  // rate either: 0/1 would be a divisor.
  if (r <= Fixed()) return MxfTypes::Rational(1, 1);
  for (Snap const& s : snaps)
    if ((r - s.rate).abs() < tolerance) return MxfTypes::Rational(s.num, s.den);
  // Otherwise the first of 1, 10, 100 and 1000 that makes the rate whole
  // (not reduced: 12.5 gives 125/10).
  for (int d = 1; d <= 1000; d *= 10) {
    Fixed const scaled = r * d;
    if (scaled == Fixed(scaled.int64Value())) return MxfTypes::Rational(scaled.int64Value(), d);
  }
  return MxfTypes::Rational(1, 1);
}

void MxfMediaObj::registerReaderLokd(SpecialReader& reader) {
  for (unsigned i = 0; i < specialReaders_.size(); ++i)
    if (specialReaders_[i] == &reader) return;
  specialReaders_.push_back(&reader);
  specialReaderCount_.store(static_cast<unsigned>(specialReaders_.size()), std::memory_order_release);
}

void MxfMediaObj::unregisterReaderLokd(SpecialReader& reader) {
  FixedMinVector<SpecialReader*, 2u> kept;
  for (unsigned i = 0; i < specialReaders_.size(); ++i)
    if (specialReaders_[i] != &reader) kept.push_back(specialReaders_[i]);
  specialReaders_ = kept;
  specialReaderCount_.store(static_cast<unsigned>(specialReaders_.size()), std::memory_order_release);
}

MxfTrackDesc* MxfMediaObj::addTrack(MxfTrackDesc* track) {
  if (track) tracks_.push_back(track);
  return track;
}

unsigned MxfMediaObj::indexOf(MxfTrackDesc const* track) const {
  for (size_t i = 0; i < tracks_.size(); ++i)
    if (tracks_[i] == track) return static_cast<unsigned>(i);
  return ~0u;
}

// ---- MxfMediaClip ----

void MxfMediaClip::close() const { MediaClipDesc::close(); }

