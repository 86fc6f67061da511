// Helpers of the descriptor mapping tests: a movie of one track with one
// reading clip whose lookup reports a chosen fixed sample size, over a
// header whose source package takes the descriptor a case builds. The
// clip's mapping is run directly, after the fields the shared reader steps
// would have set (sample rate and ticks), with the coding label id given
// (the dictionary lacks some codings' labels, so not every id can be stored
// in a descriptor).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxflookupbase_testutil.h"
#include "mxflookupfactory_testutil.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfdescmap_test {

// A reading clip whose descriptor mappings the test runs itself.
class MapClip : public MxfMediaClip {
public:
  using MxfMediaClip::MxfMediaClip;
  using MxfMediaClip::mapPictDesc;
  using MxfMediaClip::mapSoundDesc;
  using MxfMediaClip::setValid;
};

constexpr char kMoviePath[] = "/descmap/movie.mxf";

// The object owns the header, the track, the clip and its lookup.
struct MapMovie {
  explicit MapMovie(MediaDataType type, bool withLookup = true)
      : obj(mxflookupfactorytest::newObj(kMoviePath)) {
    auto* root = new MxfRootNode(mxfnodetest::memFile("", kMoviePath), nullptr, false);
    auto* part = new MxfHeaderPartNode(*root);
    new MxfPrimerPackNode(part);
    auto* preface = new MxfPrefaceNode(part);
    preface->createSmd();
    src = preface->createSourcePkg();
    srcClip = src->createTrack(1)->createSequence()->createClip();
    obj->setRoot(AutoPtr<MxfRootNode>(root), true);
    MediaClipParam param;
    param.dataType = type;
    track = obj->addTrack(new MxfTrackDesc(*obj, param));
    clip = new MapClip(*track, param);
    track->addClip(clip);
    clip->setValid(false);
    if (withLookup) {
      lookup = new mxflookupbase::BareLookup(*clip);
      clip->setLookup(lookup);
    }
  }
  MapMovie(MapMovie const&) = delete;
  MapMovie& operator=(MapMovie const&) = delete;

  // The fields the shared reader steps set from the descriptor's rate: a
  // numerator or denominator of 0 counts 1.
  void setRate(MxfTypes::Rational const& r) {
    clip->setSampleRate(r.numerator() ? static_cast<unsigned>(r.numerator()) : 1u);
    clip->setTicksPerSample(r.denominator() ? static_cast<unsigned>(r.denominator()) : 1u);
  }

  AutoReleasePtr<MxfMediaObj> obj;
  MxfSourcePkgNode* src = nullptr;
  MxfSourceClipNode* srcClip = nullptr;
  MxfTrackDesc* track = nullptr;
  MapClip* clip = nullptr;
  mxflookupbase::BareLookup* lookup = nullptr;
};

// Whether the label dictionary has a label of that id.
inline bool hasKey(MxfTypes::KnownLabel id) {
  return id != MxfTypes::keyUnknown && MxfTypes::ULPair(id).getDictUL() != nullptr;
}

// A result the mapping must leave alone when it passes a clip over.
inline OpResult untouchedMark() { return OpResult(OpResult::WarningType, 42, mxfOpSubsystem, "untouched"); }

// Sets one debug bit for a scope and restores the value before.
class DebugBitScope {
public:
  DebugBitScope(DebuggerOn& var, unsigned bit, bool on) : var_(var), saved_(var.get()) {
    var_.setValue(on ? saved_ | (1u << bit) : saved_ & ~(1u << bit));
  }
  ~DebugBitScope() { var_.setValue(saved_); }
  DebugBitScope(DebugBitScope const&) = delete;
  DebugBitScope& operator=(DebugBitScope const&) = delete;

private:
  DebuggerOn& var_;
  unsigned saved_;
};

}  // namespace mxfdescmap_test
