// Generic-container pieces that the node tree and the value layer name: the
// content-package system metadata pack's rate, the index-entry predictor
// interface, and the interface of the edit-unit indexing layer as the node
// tree calls it: the per-stream indexer (its paged lists are in
// mxf/mxfsparselist.h, their paging records in mxf/mxfpaging.h), the scan
// records, and the container node classes.
//
// The indexing layer itself is built later; until then the indexer here
// only keeps what it is told, the scans find no edit units, and the node
// factory makes preserved items for essence and system elements, so that
// files still parse item by item.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/fixedminvector.h"
#include "foundation/formatstr.h"
#include "foundation/locks.h"
#include "mediaagent.h"
#include "mxf/mxfnode.h"
#include "mxf/mxfpaging.h"
#include "mxf/mxfscaninfo.h"
#include "mxf/mxfsparselist.h"
#include "mxf/mxftypes.h"

class MxfGcNode;
class MxfContentElemNode;
class MxfRootNode;
class MxfPartPackNode;
class SizeAndOffReq;

// Predicts an index entry's key-frame distance, temporal offset and flags
// for the edit unit at a position.
class MxfTypes::Temporal {
public:
  struct Offset {
    unsigned long long keyFrameDistance = 0;
    long long temporalOffset = 0;   // 256 when it cannot be known
    unsigned flags = 0;
  };
  virtual ~Temporal() {}
  virtual Offset predict(unsigned long long position, unsigned flags, bool displayGiven, int displayOffset) = 0;
};

// ---- scan records ----

// The outcome of an essence scan.
class ScanResult : public MxfTypes {
public:
  explicit ScanResult(ScanState s = scanOk) : state_(s) {}
  ScanResult(ScanResult const& o);
  ScanResult& operator=(ScanResult const& o);
  ScanResult operator+(ScanResult const& o) const;
  void set(ScanState s) { state_ = s; }
  bool hasError() const { return state_ >= scanHitBadKL; }
  ScanState getState() const { return state_; }
  unsigned long long getPartOff() const { return partOff_; }
  unsigned addScan() { return ++scans_; }
  unsigned addKey() { return ++keys_; }
  unsigned getTmpKeyCount() const { return keys_; }
  void setKlSync(long long offset) { klSync_ = offset; }
  bool hasKlSync() const { return klSync_ != 0; }
  void clearKlSync() {
    totalKeys_ += keys_;
    keys_ = 0;
    klSync_ = 0;
  }
  void setHitEof(char const* text);
  void setHitBadKl();
  void setHitPartition(unsigned long long offset);
  void setHitUnexpectedFill();
  void setHitIdOutOfOrder();
  void setInternalError(char const* file, int line);
  unsigned long long addBytes(unsigned long long n) { return bytes_ += n; }
  unsigned long long getByteCount() const { return bytes_; }
  char const* debug() const { return text_.get(); }
  // The debug text, for a scan to add its trace to (under the bits that
  // the scan tests itself).
  FormatStr& trace() { return text_; }

private:
  // Appends to the debug text with "show klv immediately" or "scan" set.
  void note(char const* text);

  ScanState state_;
  unsigned scans_ = 0, keys_ = 0, totalKeys_ = 0;
  long long klSync_ = 0;
  unsigned long long partOff_ = 0, bytes_ = 0;
  FormatStr text_;
};

// The goal of a scan.
class ScanTarget : public MxfTypes {
public:
  static ScanTarget findSomething(unsigned long long offset, unsigned limit);
  static ScanTarget scanEuHere(unsigned long long eu, unsigned long long offset, unsigned long long target);
  static ScanTarget scanForEuNearHere(unsigned long long eu, unsigned long long offset, unsigned long long target,
                                      unsigned limit);
  unsigned long long getLowerEu() const { return lowerEu_; }
  Certainty getLowerEuCertainty() const { return certainty_; }
  bool hasCertainLowerEu() const { return certainty_ == certain && lowerEu_ != ~0ull; }
  unsigned long long getLowerOffset() const { return lowerOffset_; }
  void setLowerOffset(unsigned long long o) { lowerOffset_ = o; }
  void setLowerEu(unsigned long long eu, Certainty c) {
    lowerEu_ = eu;
    certainty_ = c;
  }
  unsigned long long getTargetEu() const { return targetEu_; }
  // Adds n to the result's bytes; past the limit the result is "TooMuch".
  ScanState addBytes(ScanResult& r, unsigned n) const;

private:
  ScanTarget(unsigned long long eu, Certainty c, unsigned long long offset, unsigned long long target, unsigned limit)
      : lowerEu_(eu), certainty_(c), lowerOffset_(offset), targetEu_(target), limit_(limit) {}
  unsigned long long lowerEu_;
  Certainty certainty_;
  unsigned long long lowerOffset_;
  unsigned long long targetEu_;
  unsigned limit_;
};

// The indexer's record of one element of a content package: the element
// record, then the hook that parses the element's value during a scan
// (none for most elements), whether that hook needs the whole value in the
// window, and a prototype node of the element. A copy gets a clone of the
// prototype.
struct MxfTypes::ElemInfoXtra : MxfTypes::ElemInfo {
  typedef BridgeHook<ElemParse&, ParsedValues> Parser;

  ElemInfoXtra() {}
  explicit ElemInfoXtra(ElemInfo const& info) : ElemInfo(info) {}
  ElemInfoXtra(ElemInfoXtra const& o);
  ElemInfoXtra& operator=(ElemInfoXtra const& o);
  ~ElemInfoXtra();

  KeptHook<Parser> parser;
  bool needsWholeValue = false;
  AutoPtr<MxfContentElemNode> prototype;
};

// The elements of one container in content-package order, and the one
// that carries timecode.
class MxfTypes::ElemInfoXtraVec {
public:
  unsigned size() const { return elems_.size(); }
  ElemInfoXtra& operator[](unsigned i) { return elems_[i]; }
  ElemInfoXtra const& operator[](unsigned i) const { return elems_[i]; }
  ElemInfoXtra& back() { return elems_.back(); }
  ElemInfoXtra& append(ElemInfoXtra const& e) {
    elems_.push_back(e);
    return elems_.back();
  }
  void setTcIndex(unsigned i) { tcIndex_ = i; }
  unsigned getTcIndex() const { return tcIndex_; }

private:
  FixedMinVector<ElemInfoXtra, 20u> elems_;
  unsigned tcIndex_ = ~0u;
};

// What an element's parse hook works on and leaves behind.
class MxfTypes::ElemParse {
public:
  ElemParse(ElemInfoXtra const& info, SystemTimecode const& tc, unsigned long long lowerEu, Certainty c,
            KlvBuffer& b, unsigned long long available)
      : info(info), systemTc(tc), lowerEu(lowerEu), certainty(c), buffer(b), available(available) {}
  // "%stc=%s" and "%seu=%lld" in parentheses for the values of bits.
  AutoPtr<char> toString(ParsedValues bits) const;

  ElemInfoXtra const& info;
  SystemTimecode systemTc;
  unsigned long long lowerEu;
  Certainty certainty;
  KlvBuffer& buffer;
  unsigned long long available;
  unsigned flags = 0;
  S12MTimecode timecode;
  unsigned long long editUnit = 0;
};

// ---- the indexer ----

// The indexer of one essence stream (index SID and body SID): its index
// segments and containers.
class MxfIndexer : public MxfTypes {
public:
  typedef VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex> Lock;

  // Copies the root's settings for new index segments.
  MxfIndexer(MxfRootNode& root, StreamInstance* indexSid, StreamInstance* bodySid);
  virtual ~MxfIndexer() {}
  MxfIndexer(MxfIndexer const&) = delete;
  MxfIndexer& operator=(MxfIndexer const&) = delete;

  StreamInstance* getIndexSid() const { return indexSid_; }
  StreamInstance* getBodySid() const { return bodySid_; }
  // Each sets its stream only while it is none.
  void setIndexSid(StreamInstance* s) {
    if (!indexSid_) indexSid_ = s;
  }
  void setBodySid(StreamInstance* s) {
    if (!bodySid_) bodySid_ = s;
  }
  Lock& getLok() { return lock_; }

  // A segment decoded again (reloaded) is listed once.
  void add(MxfIndexTableNode& segment) {
    for (MxfIndexTableNode* s : segments_)
      if (s == &segment) return;
    segments_.push_back(&segment);
  }
  void add(MxfGcNode& gc) { containers_.push_back(&gc); }
  void setContainerInfo(MxfEsContainerInfoNode& ecd) { containerInfo_ = &ecd; }
  void setContainerInfo(MxfEsContainerInfoNode* ecd) { containerInfo_ = ecd; }

  // The per-stream steps the root broadcasts; nothing to do yet.
  void crossRef() {}
  void createComplete() {}
  void cauterize() {}
  void close(MediaAgent) {}
  void beginFlush() {}
  void endFlush() {}
  void updateDuration(DurationUpdateScope) {}
  void setSystemElemParser(BridgeHook<ElemParse&, ParsedValues> const* p) { parser_ = p; }
  void updateFreeableMem() {}

  bool isScanned() const { return false; }
  bool isAllCbe() const { return true; }
  bool hasInternalGc() const { return !containers_.empty(); }
  bool hasVbeIndices() const { return false; }
  unsigned getGcCount() const { return static_cast<unsigned>(containers_.size()); }
  unsigned getIndexCount() const { return static_cast<unsigned>(segments_.size()); }
  bool encodeZeroDuration() const { return encodeZeroDuration_; }
  void setEncodeZeroDuration(bool b) { encodeZeroDuration_ = b; }
  bool getEncodeExtStart() const { return encodeExtStart_; }
  bool getEncodeVbeByteCount() const { return encodeVbeByteCount_; }
  unsigned long long getDuration() const { return 0; }
  void setHasNonZeroExtStartOffset() {}

  // Under the indexer's lock: the partition at offset, from the tree or
  // loaded through the reader (null, with "can't load partition @%lld" in
  // the result, when it cannot be).
  ScanResult scanPartition(MxfPartPackNode*& partition, unsigned long long offset, SizeAndOffReq* request,
                           MediaAgent agent);

private:
  MxfRootNode& root_;
  StreamInstance* indexSid_;
  StreamInstance* bodySid_;
  Lock lock_;
  bool encodeExtStart_;
  bool encodeVbeByteCount_;
  bool encodeZeroDuration_ = false;
  std::vector<MxfIndexTableNode*> segments_;
  std::vector<MxfGcNode*> containers_;
  MxfEsContainerInfoNode* containerInfo_ = nullptr;
  BridgeHook<ElemParse&, ParsedValues> const* parser_ = nullptr;
};

// ---- container nodes ----

// The essence container of a partition.
class MxfGcNode : public MxfNode {
public:
  MxfGcNode(MxfNode* parent, MxfNode const& decoded) : MxfNode(parent, decoded) {}
  bool isContainer() const override { return true; }
  // The partition's Body Offset.
  unsigned long long getStreamOffset() const override;
  // Records the length of a content package a scan read.
  void addScannedEuSize(unsigned long long size) { scannedEuSizes_.push_back(size); }
  std::vector<unsigned long long> const& getScannedEuSizes() const { return scannedEuSizes_; }
  // This node when it was made for writing; null, since only read
  // containers are made so far.
  MxfGcNode* getWriter() { return nullptr; }
  // Whether the container ends where an edit unit ends; a read one does.
  virtual bool endIsAligned() const { return true; }

private:
  std::vector<unsigned long long> scannedEuSizes_;
};

class MxfGcReaderNode : public MxfGcNode {
public:
  MxfGcReaderNode(MxfNode* parent, MxfNode const& decoded) : MxfGcNode(parent, decoded) {}
};

// An element of a container. It records where the element lies and never
// holds its value: the whole value is left on disk.
class MxfContentElemNode : public MxfNode {
public:
  MxfContentElemNode(MxfNode* container, MxfNode const& decoded) : MxfNode(container, decoded) {}
  explicit MxfContentElemNode(KnownLabel key) : MxfNode(key, 0) {}
  bool hasUntouchedData() const override { return true; }
  bool needsAllData() const override { return false; }
  unsigned long long getPart2Size() const override { return 0; }
  unsigned long long getPart3Size() const override { return getValueLength(); }
  virtual unsigned long long getEssenceLength() const { return getValueLength(); }
  virtual unsigned long long getNodeLength() const { return getParts123Size(); }
  virtual bool mayHaveUserTimecode() const { return false; }
  // A copy of the node as decoded (key, length, offset), without parent.
  virtual MxfContentElemNode* clone() const { return new MxfContentElemNode(nullptr, *this); }
};

// An AES3 element of a CP sound item; its value starts with a 4-byte
// element header.
class MxfCpAudioEsElemNode : public MxfContentElemNode {
public:
  MxfCpAudioEsElemNode(MxfNode* container, MxfNode const& decoded) : MxfContentElemNode(container, decoded) {}
  unsigned long long getEssenceLength() const override { return getValueLength() > 3 ? getValueLength() - 4 : 0; }
  MxfContentElemNode* clone() const override { return new MxfCpAudioEsElemNode(nullptr, *this); }
};

// The content-package system metadata pack element, which may carry the
// edit unit's timecode; the rate octet is its second value octet (twice
// the rate code, plus 1 for the 1/1.001 rates).
class MxfCpSysMetadataPack : public MxfContentElemNode {
public:
  explicit MxfCpSysMetadataPack(unsigned rateOctet = 0)
      : MxfContentElemNode(cpSysMetaPack), rate_(static_cast<uint8_t>(rateOctet)) {}
  MxfCpSysMetadataPack(MxfNode* container, MxfNode const& decoded) : MxfContentElemNode(container, decoded) {}
  bool mayHaveUserTimecode() const override { return true; }
  MxfContentElemNode* clone() const override { return new MxfCpSysMetadataPack(nullptr, *this); }
  unsigned getRate() const { return rate_; }
  void setRate(unsigned rateOctet) { rate_ = static_cast<uint8_t>(rateOctet); }
  char const* getRateName() const { return MxfTypes::getRateName(rate_); }

private:
  uint8_t rate_ = 0;
};

class MxfCpSysMetaSetNode : public MxfContentElemNode {
public:
  MxfCpSysMetaSetNode(MxfNode* container, MxfNode const& decoded) : MxfContentElemNode(container, decoded) {}
  MxfContentElemNode* clone() const override { return new MxfCpSysMetaSetNode(nullptr, *this); }
};

// The GC system metadata set, which may carry the edit unit's timecode.
class MxfGcSysMetaSetNode : public MxfContentElemNode {
public:
  MxfGcSysMetaSetNode(MxfNode* container, MxfNode const& decoded) : MxfContentElemNode(container, decoded) {}
  bool mayHaveUserTimecode() const override { return true; }
  MxfContentElemNode* clone() const override { return new MxfGcSysMetaSetNode(nullptr, *this); }
};

// The part of a container that failed to decode, or an element outside
// any partition.
class MxfEsFragmentNode : public MxfNode {
public:
  MxfEsFragmentNode(MxfNode* parent, MxfNode const& decoded) : MxfNode(parent, decoded) {}
  MxfEsFragmentNode(MxfNode* container, unsigned long long offset, unsigned long long size);
};
