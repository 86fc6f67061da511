// The essence lookup base on the read path: finding the stream's indexer
// from the clip's material package, reading the bytes of coming edit units
// ahead of need, and converting timecode between the file's SMPTE 12M form
// and the media layer's.
#include <algorithm>

#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/values/mxfnode.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/lookups/mxfclipdesc.h"
#include "streams/obuf.h"
#include "userdata/userdataset.h"
#include "userdata/userdatakey.h"
#include "mediaproperty.h"

// ---- the stream's indexer ----

MxfIndexer* MxfMediaLookup::getIndex() const { return indexer_ ? indexer_ : getIndexHiveSlow(); }

MxfIndexer* MxfMediaLookup::getIndexHiveSlow() const {
  if (indexer_) return indexer_;
  // The material package's source clip names the package whose essence
  // container data set gives the stream; a broken path is not cached, so
  // that the search runs again once the tree is complete.
  MxfSourceClipNode* matClip = clip_->getMatPkgClip();
  MxfIndexer* found = matClip ? matClip->getIndexer(*matClip) : nullptr;
  if (found) indexer_ = found;
  return found;
}

// ---- look-ahead ----

OpResult MxfMediaLookup::adviseLookAhead(MediaPlayReq const& request, bool flag, vendrix_obAllocationId_t allocation) {
  MxfIndexer* indexer = ok_ ? clip_->getIndex() : nullptr;
  if (!indexer)
    return mxfLookupNote(OpResult::WarningType, 1, "adviseLookAhead", __LINE__, ok_ ? "no indexer" : "lookup not ok");
  // Clip-wrapped and external essence are read in large runs already.
  if (indexer->getWrapType() != MxfTypes::frameWrap) return OpResult();
  unsigned elemPos = 0;
  if (!indexer->getElemInfo(elemId_, elemPos))
    return mxfLookupNote(OpResult::WarningType, 1, "adviseLookAhead", __LINE__, "no element");

  unsigned long long eu = static_cast<unsigned long long>(request.sample);
  if (clip_->getType() == dataTypeAudio) {
    FixedPoint<16u> seconds = FixedPoint<16u>(eu * clip_->getTicksPerSample()) / clip_->getSampleRate();
    eu = (seconds * clip_->getOwnerMovie().getRealVideoRate()).round().uint64Value();
  }
  SizeAndOffReq req(request.agent, elemId_, eu, request.count, 0, 0, 0, false);
  FixedMinVector<MxfTypes::PosRange, 2u> ranges = indexer->predictOffset(req);

  MxfLookupMovie const& obj = clip_->getOwnerMovie();
  for (unsigned i = 0; i < ranges.size(); ++i) {
    MxfTypes::PosRange const& range = ranges[i];
    if (range.getLength() == 0) continue;
    MediaIdRec* mediaId = obj.getMediaId(0);
    MediaSampleInMovie sample(request.agent, mediaId, clip_->getOwnerTrack().indexOf(), clip_->indexOf(),
                              obj.getPathId(mediaId));
    sample.set(request.count, static_cast<unsigned long long>(request.sample), range.getStart(),
               static_cast<unsigned>(range.getLength()), 0, false);
    MediaReadReq read(readAnchor_, allocation, nullptr, flag, true, sample);
    OpResult result = obj.vaRead(read);
    if (!result) {
      static MsgClamp lookaheadClamp;
      lookaheadClamp.error("adviseLookAhead: %s read[%d]={%db@%lld) failed, sample=%lld\n", obj.getPath(nullptr),
                           static_cast<int>(i), static_cast<int>(range.getLength()),
                           static_cast<long long>(range.getStart()), static_cast<long long>(request.sample));
      return result;
    }
  }
  return OpResult();
}

bool MxfMediaLookup::readCb(BasicIOTypes::ReadNotify const& notice) {
  // The bytes were wanted only in the file layer's cache.
  if (notice.obuf) obufFree(notice.obuf);
  return true;
}

// ---- timecode ----

MxfTypes::S12MTimecode MxfMediaLookup::getMxfTimecode(MediaTimecode const& tc) {
  MxfTypes::S12MTimecode out;
  if (!tc.isValid()) return out;
  out = MxfTypes::S12MTimecode(tc.hour(), tc.minute(), tc.second(), tc.frame(), tc.roundedHz(), tc.isDropFrame(),
                               MxfTypes::S12MTimecode::encodeBGFlags210(tc.bg2(), tc.bg1(), tc.bg0()),
                               tc.isColorFrame());
  out.setUserbits(tc.userbits());
  return out;
}

MediaTimecode MxfMediaLookup::getMediaTc(MxfTypes::S12MTimecode const& tc, unsigned fps) {
  if (!tc.isValid()) return MediaTimecode();
  MediaTimecode out(tc.hour(), tc.minute(), tc.second(), tc.getFrameIndex(fps), tc.isDropFrame(), tc.isColorFrame(),
                    FixedPoint<16u>(fps), tc.getUserbits());
  bool bg2 = false, bg1 = false, bg0 = false;
  tc.decodeBGFlags210(bg2, bg1, bg0, fps);
  out.setFlagFields(bg0, bg1, bg2, tc.field(fps));
  return out;
}

MediaTimecode MxfMediaLookup::getMediaTc(MxfTypes::S12MTimecode const& tc, FixedPoint<16u> rate) {
  return getMediaTc(tc, rate.round().uintValue());
}

// ---- the first group of pictures ----

MxfMediaLookup::GopSurvey MxfMediaLookup::surveyFirstGop(MxfIndexer& ix, bool stopAtUnknown) const {
  // A group longer than this is not looked at further.
  constexpr unsigned long long kSurveyUnits = 30;
  GopSurvey g;
  unsigned p = 0, b = 0;
  for (unsigned long long eu = 0; eu < kSurveyUnits; ++eu) {
    if (p == 0 && b == 0 && g.longGop()) break;   // just past the next I picture
    SizeAndOffReq req(MediaAgent(), elemId_, eu, 1, 0, 0, 0, false);
    if (!ix.findLokd(req, true)) {
      if (stopAtUnknown) break;
      continue;
    }
    switch (MxfTypes::getFrameType(req.result.flags)) {
      case 0:
        p = b = 0;
        break;
      case 2:
        b = 0;
        g.maxP = std::max(g.maxP, ++p);
        break;
      default:
        g.maxB = std::max(g.maxB, ++b);
        break;
    }
    g.maxTemporal = std::max(g.maxTemporal, static_cast<int>(req.result.temporalOffset));
  }
  return g;
}

void MxfMediaLookup::publishGopCounts(GopSurvey const& g) const {
  MxfLookupTrack& track = clip_->getOwnerTrack();
  if (g.maxB > 0) {
    if (UserDataSet* user = track.getUserData(true))
      user->setAttributes(KnownKey(UserDataEnum::bPictCountKeyKind), UserDataEnum::softAttribute);
    track.setProperty(MediaPropertyList::BPictCountProp(g.maxB));
  }
  if (g.maxP > 0) track.setProperty(MediaPropertyList::PPictCountProp(g.maxP));
}
