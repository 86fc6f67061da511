// What an MXF clip's essence lookup asks of the movie and the track that
// hold the clip. The lookups sit below the media object, so they see the
// object and its tracks through these two interfaces; the MXF media object
// and its track description implement them. Also here: the writing styles,
// the error subsystem and the debug variables of the object, which the
// lookups read (defined on this floor: mxflookuphost.cc, mxfdebugwatcher.cc).
#pragma once

#include <cstdint>

#include "foundation/debugger.h"
#include "foundation/locks.h"
#include "foundation/opresult.h"
#include "media/mediacoreerror.h"
#include "media/nativedesc.h"
#include "mediaobj.h"
#include "mediaproperty.h"
#include "mxf/klv/mxftypes.h"
#include "mxf/values/mxfrational.h"

class MxfElemIdInfo;
class MxfRootNode;
class MxfSourcePkgNode;
class MxfTimeTrackNode;

// The writing styles, as bit sets: a combined style holds every bit of the
// styles it combines ("lowLatencyEvtr" is "lowLatency" and "evtr").
enum MxfFormatStyle : uint32_t {
  mxfStyleNone = 0,
  mxfStyleGeneric = 0x1,
  mxfStyleEvtr = 0x2,
  mxfStyleXml = 0x4,
  mxfStyleAs02 = 0x8,
  mxfStyleLowLatency = 0x10,
  mxfStyleLowLatencyEvtr = 0x12,
  mxfStyleRdd9 = 0x20,
  mxfStyleLowLatencyRdd9 = 0x30,
  mxfStyleAmberfinProxy = 0x40,
  mxfStyleLowLatencyAmberfinProxy = 0x50,
  mxfStyleRdd9Legacy = 0xB0,
  mxfStyleAs02_2009 = 0x108,
  mxfStyleAs02_2011 = 0x208,
  mxfStyleAs02Essence = 0x408,
};

// The "MXF" error subsystem of the media object and its lookups.
extern MediaCoreOpSubsystem mxfOpSubsystem;
// The MXF media object's debug bits (17 named bits, bit 0 first).
extern DebuggerOn mxfDebug;
// Non-zero: AVC-Intra frames keep their parameter sets when written.
extern DebuggerOn mxfPreserveSPS;
// The layout knobs of the writing styles and the default style of new
// writers (registered in this order after mxfDebug).
extern DebuggerOn mxfPackageMarkerEncode, mxfHeaderPad, mxfContainerSize, mxfIndexSize, mxfProxyIndexSize,
    mxfLegacyEvtr, mxfDefaultStyle;

enum MxfDebugBit : unsigned {
  mxfDbgDisableGcTimecode = 0,
  mxfDbgEnableXlate = 1,
  mxfDbgDisableAes = 2,
  mxfDbgAesIsPcm = 3,
  mxfDbgClose = 4,
  mxfDbgFlush0 = 5,
  mxfDbgFlush1 = 6,
  mxfDbgPadToCbe = 7,
  mxfDbgDelayedWrite = 8,
  mxfDbgDelayedWriteAlloc = 9,
  mxfDbgDuration = 10,
  mxfDbgAllowMissingSamples = 11,
  mxfDbgOperations = 12,
  mxfDbgFooterOffsetFix = 13,
  mxfDbgVbeByteCountEncode = 14,
  mxfDbgExternalStartOffsetEncode = 15,
  mxfDbgReadIntercept = 16,
};

// The movie of a clip, as its lookup sees it: the framework's object and
// the MXF state a lookup reads or changes.
class MxfLookupMovie : public MediaObj {
public:
  typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> Lock;
  using MediaObj::MediaObj;

  // The object's lock.
  virtual Lock& getLok() const = 0;
  // Has a node tree; with true, only one that is complete.
  virtual bool hasKlv(bool complete) const = 0;
  // The node tree; the caller holds getLok(). Without one, and unless the
  // object is morphing, the header metadata is built first and the build's
  // result goes to result. May be null.
  virtual MxfRootNode* getRootLocked(OpResult& result) const = 0;
  virtual OpResult setStyle(MxfFormatStyle style) = 0;
  virtual MxfFormatStyle getMxfStyle() const = 0;
  bool hasMxfStyle(MxfFormatStyle bits) const { return (getMxfStyle() & bits) == bits; }
  virtual MediaContainment getIntendedContainment() const = 0;
  virtual bool isNewClip() const = 0;
  // The movie's video rate, snapped to the standard rates.
  virtual MxfTypes::Rational getMxfVideoRate() const = 0;
  // Sizes the file's cache for metadata (false) or essence writing (true).
  virtual void setWrapperCacheBlocks(bool essence) = 0;
  // True for the first order; the last one given wins.
  virtual bool registerIndexItemOrder(MxfTypes::ItemOrder const& order) = 0;
  // Why this writer cannot finish its file; the first reason stays.
  virtual void noteUnfinished(char const* why) = 0;
  // The object's essence element ids: one registered for a clip-wrapped
  // and a frame-wrapped element type (null when the item type is full),
  // one taken as given, and every element frame wrapped.
  virtual MxfElemIdInfo* registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType clipWrap,
                                    MxfTypes::EssenceElemType frameWrap) = 0;
  virtual MxfElemIdInfo* registerIdVerbatim(MxfTypes::ElemId const& id) = 0;
  virtual void forceFrameWrap() = 0;
};

// The track of a clip, as its lookup sees it.
class MxfLookupTrack : public NativeTrackDesc<MxfLookupMovie> {
public:
  using NativeTrackDesc<MxfLookupMovie>::NativeTrackDesc;

  // The file package; on read found through the first clip that knows
  // its material-package source clip, and kept.
  virtual MxfSourcePkgNode* getSrcPkg() const = 0;
  // A property of this track's own, not passed on to the movie.
  virtual OpResult setLocalProperty(MediaProperty const& property) = 0;
  // The material- and file-package tracks the track plays (null while
  // unknown), and its edit rate.
  virtual MxfTimeTrackNode* getMatPkgTrk() = 0;
  virtual MxfTimeTrackNode const* getMatPkgTrk() const = 0;
  virtual MxfTimeTrackNode* getSrcPkgTrk() = 0;
  virtual MxfTypes::Rational getEditRate() const = 0;
  // A clip of the track has its essence in an external MXF file.
  virtual void setHasExternalMxf() = 0;
  // Whether the file counts the track's origin one video frame further
  // (older writers did), so that the precharge shifts it back.
  virtual bool shiftsOrigin() const = 0;
};
