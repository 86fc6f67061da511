// How many frames one chunk of a new track holds, and the composition
// offsets' sparse seed kept in the track's user data so that a reopened
// movie finds its display order without walking the whole table.
#include <cstring>

#include "foundation/fixedpoint.h"
#include "foundation/messages.h"
#include "mediaproperty.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtuserdataset.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "userdata/userdatavalue.h"

namespace qtchunksizing_detail {

typedef FixedPoint<16u> Fixed;

// Byte budgets of one chunk.
unsigned const dvHighRateBudget = 4194304;   // DV at 75 Mb/s and above
unsigned const dvBudget = 1048576;
unsigned const mpegBudget = 2097152;
unsigned const dvHighRate = 75000000;

// Whole frames of the given bit rate that fit in budget bytes at rate
// frames per second; the rate itself when the bit rate is unknown.
unsigned framesInBudget(unsigned budget, Fixed rate, unsigned bitrate) {
  if (!bitrate) return rate.round().uintValue();
  return (Fixed(static_cast<unsigned long long>(budget) * 8u) * rate / bitrate).uintValue();
}

// Writers whose seeds may be faulty: their version text holds this.
char const faultySeedWriter[] = "ZiRozid.dll 6.1.";
char const creationKey[] = "zqt_creation";

SparseSeedUdv const* seedUnder(UserDataSet const* set, char const* name) {
  return set ? dynamic_cast<SparseSeedUdv const*>(set->getValue(name)) : nullptr;
}

// The track's "ctts", once its sample table is complete.
QtAtomCompTime const* trackCtts(QtMediaTrackDesc const& track) {
  QtSampleTable const& stbl = track.getStbl();
  return stbl.valid() ? stbl.getCtts() : nullptr;
}

}  // namespace qtchunksizing_detail

using namespace qtchunksizing_detail;

unsigned QtMediaClipDesc::getFramesPerChunk() const {
  QuicktimeMediaObj const& obj = getNativeObj();
  Fixed rate = obj.getRealVideoRate();
  // A movie without a video rate (no clips, no standard) still lays its
  // chunks out: without a rate every division below would be by 0.
  if (rate == Fixed()) rate = MediaObj::getRealVideoRate(videoRate2997);
  Fixed const rounded = rate.round();
  MediaTrackDesc const& track = *getTrack();
  if (track.getType() == dataTypeVideo) {
    if (unsigned const n = qtVideoChunkSize.get()) return n;
    switch (getEncoding()) {
    case encodingDv:
      return getBitrate() >= dvHighRate ? framesInBudget(dvHighRateBudget, rate, getBitrate())
                                        : framesInBudget(dvBudget, rate, getBitrate());
    case encodingAvc:
      return getSequenceCoding() == sequenceIntra ? 8u : (rounded * 2u).uintValue();
    case encodingMpeg: {
      unsigned const b = track.get(MediaPropertyEnum::bPictCount).value();
      unsigned const p = track.get(MediaPropertyEnum::pPictCount).value();
      if (b && p) {
        unsigned const gop = (b + 1) * (p + 1);
        unsigned const half = (rounded / 2u).uintValue();
        return (half + gop - 1) / gop * gop;
      }
      return framesInBudget(mpegBudget, rate, getBitrate());
    }
    default:
      return (rounded / 2u).uintValue();
    }
  }
  if (track.getType() == dataTypeAudio)
    if (unsigned const n = qtAudioChunkSize.get()) return n;
  return getEncoding() == encodingAac ? (rounded * 20u).uintValue() : (rounded / 2u).uintValue();
}

QtAtomCompTime::SparseSeed const* QtMediaClipDesc::getSparseSeed() const {
  UserDataSet const* set = getTrack()->getUserData();
  SparseSeedUdv const* udv = seedUnder(set, SparseSeedUdv::name);
  if (!udv) udv = seedUnder(set, SparseSeedUdv::oldName);
  return udv ? &udv->getDataRef() : nullptr;
}

bool QtMediaClipDesc::ignoreFaultyCttsSparseSeed() const {
  if (!quicktimeDbg.on(qtDbgIgnoreSeedV2)) return false;
  UserDataSet const* movie = getNativeObj().getUserDataMovie();
  if (!movie || movie->getValue(creationKey)) return false;
  auto const* version = dynamic_cast<UserDataString const*>(movie->getValue(UserDataEnum::swVersionKeyKind));
  return version && strstr(version->getValue(), faultySeedWriter);
}

void QtMediaClipDesc::updateCttsSparseSeed() {
  UserDataSet const* set = getTrack()->getUserData();
  QtAtomCompTime const* ctts = trackCtts(getNativeTrack());
  if (!set || !ctts) return;
  SparseSeedUdv const* udv = seedUnder(set, SparseSeedUdv::name);
  if (udv && ignoreFaultyCttsSparseSeed()) {
    warningMsg("%s: ignoring potentially faulty %s data\n", getNativeObj().messagePath(), SparseSeedUdv::name);
    udv = nullptr;
  }
  if (!udv) udv = seedUnder(set, SparseSeedUdv::oldName);
  if (udv) ctts->setSeed(udv->getDataRef());
}

void QtMediaClipDesc::setUdvSparseSeed(QtAtomCompTime::SparseSeed const& seed) {
  UserDataSet* set = getTrack()->getUserData(true);
  if (!set) return;
  OpResult ignored;
  set->replace(AutoPtr<UserDataValue>(new SparseSeedUdv(seed)), ignored);
  ignored.discard();
}

void QtMediaClipDesc::updateUdvSparseSeed() {
  QtAtomCompTime::SparseSeed const* stored = getSparseSeed();
  QtAtomCompTime const* ctts = trackCtts(getNativeTrack());
  if (!stored || !ctts) return;
  QtAtomCompTime::SparseSeed const& current = ctts->getSeed(0);
  if (!(current == *stored)) setUdvSparseSeed(current);
}
