// The values an essence scan passes around: the outcome of a scan step
// (ScanResult) and where it starts and what it looks for (ScanTarget), the
// running estimate of a variable edit unit's size (EuSizeStats), a range of
// positions (PosRange), and the reader of one key and length straight from
// a file (MxfKlCodec).
//
// None of them takes a lock: they live under their indexer's lock or on the
// caller's stack.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/formatstr.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/records/mxfscaninfo.h"
#include "mxf/klv/mxftypes.h"

class BasicFileIO;

// The outcome of a scan or of one step of it. States below "MissingAnchor"
// are success, states from "HitBadKL" on are errors.
//
// The trace is built only while klvDebug bit "show klv immediately" or
// "scan" is set; the state is kept in any case. Each setter returns the
// result, so that a caller can hand it on in one expression.
class ScanResult : public MxfTypes {
public:
  explicit ScanResult(ScanState s = scanOk) : state_(s) {}
  // State, counters and offsets, and a new trace with the source's text;
  // the error text stays behind.
  ScanResult(ScanResult const& o);
  ScanResult& operator=(ScanResult const& o);

  // A later step folded in: its state and partition are the outcome; its
  // scans, bytes and edit units add up, its keys (finished runs or not)
  // join the finished runs; the run in progress and its synchronisation
  // point stay this result's. The traces are joined with a "," between
  // them (and a line break once this one is long).
  ScanResult& operator+=(ScanResult const& o);
  ScanResult operator+(ScanResult const& o) const;

  ScanResult& set(ScanState s) {
    state_ = s;
    return *this;
  }
  ScanResult& setOk() { return set(scanOk); }
  ScanState getState() const { return state_; }
  bool isOk() const { return state_ < scanMissingAnchor; }
  bool hasError() const { return state_ >= scanHitBadKL; }
  bool hitTarget() const { return state_ == scanHitTarget; }
  bool missingAnchor() const { return state_ == scanMissingAnchor; }
  bool hitEof() const { return state_ == scanHitEof; }
  bool hitPartition() const { return state_ == scanHitPartition; }

  ScanResult& setHitTarget();
  ScanResult& setMissingAnchor();
  ScanResult& setHitEof(char const* text);
  ScanResult& setHitPartition(unsigned long long offset);
  ScanResult& setHitBadKl();
  ScanResult& setHitUnexpectedFill();
  ScanResult& setHitIdOutOfOrder();
  ScanResult& setVetoed();
  ScanResult& setTooMuch();
  ScanResult& setCantConverge();
  // "InternalError" with the source place of the failed check, or a text.
  ScanResult& setInternalError(char const* file, int line);
  ScanResult& setInternalError(char const* text);
  ScanResult& setInternalError(AutoPtr<char> text);

  unsigned addScan() { return ++scanCount_; }
  unsigned addKey() { return ++runKeyCount_; }
  unsigned long long addBytes(unsigned long long n) { return byteCount_ += n; }
  void setKlSync(long long offset) { klSync_ = offset; }
  bool hasKlSync() const { return klSync_ != 0; }
  // Ends the current run of keys: they count as finished.
  void clearKlSync() {
    keyCount_ += runKeyCount_;
    runKeyCount_ = 0;
    klSync_ = 0;
  }

  unsigned getScanCount() const { return scanCount_; }
  unsigned getKeyCount() const { return keyCount_; }
  unsigned getTmpKeyCount() const { return runKeyCount_; }
  unsigned long long getByteCount() const { return byteCount_; }
  unsigned getEuCount() const { return euCount_; }
  unsigned long long getPartOff() const { return partOffset_; }
  long long getKlSync() const { return klSync_; }
  char const* getErrorText() const { return errorText_.get(); }

  // The trace: as text, and for a scan to add its own steps to (under the
  // debug bits that the scan tests itself).
  char const* debug() const { return debugText_.get(); }
  FormatStr& trace() { return debugText_; }

  // "<state>,scans=%d,nb=%lld,nky=%d,neu=%d", then ",part@%lld" for a hit
  // partition and ",sync@%s%lld" while there is a synchronisation point.
  AutoPtr<char> toString() const;
  // Logs toString, the trace and a rule.
  void dump() const;

private:
  ScanResult& note(ScanState s, char const* text);

  ScanState state_;
  uint32_t scanCount_ = 0;
  uint32_t keyCount_ = 0;
  uint32_t runKeyCount_ = 0;
  uint64_t byteCount_ = 0;
  uint32_t euCount_ = 0;
  uint64_t partOffset_ = 0;
  int64_t klSync_ = 0;
  FormatStr debugText_{128};
  AutoPtr<char> errorText_;
};

// Where a scan step starts reading, which edit unit is believed to begin
// there (all ones: not known) and how sure that is, the edit unit looked
// for (all ones: any) and how many bytes a key search may pass over.
class ScanTarget : public MxfTypes {
public:
  ScanTarget(unsigned long long lowerEu, Certainty c, unsigned long long lowerOffset, unsigned long long targetEu,
             unsigned byteLimit)
      : lowerEu_(lowerEu), certainty_(c), lowerOffset_(lowerOffset), targetEu_(targetEu), byteLimit_(byteLimit) {}

  // The edit unit eu is known to begin at offset.
  static ScanTarget scanEuHere(unsigned long long eu, unsigned long long offset, unsigned long long target) {
    return ScanTarget(eu, certain, offset, target, 0);
  }
  // The edit unit eu is believed to begin near offset.
  static ScanTarget scanForEuNearHere(unsigned long long eu, unsigned long long offset, unsigned long long target,
                                      unsigned limit) {
    return ScanTarget(eu, uncertain, offset, target, limit);
  }
  // Any edit unit at or after offset.
  static ScanTarget findSomething(unsigned long long offset, unsigned limit) {
    return ScanTarget(~0ull, uncertain, offset, ~0ull, limit);
  }

  unsigned long long getLowerEu() const { return lowerEu_; }
  Certainty getLowerEuCertainty() const { return certainty_; }
  unsigned long long getLowerOffset() const { return lowerOffset_; }
  unsigned long long getTargetEu() const { return targetEu_; }
  unsigned getByteLimit() const { return byteLimit_; }
  bool hasLowerEu() const { return lowerEu_ != ~0ull; }
  bool hasCertainLowerEu() const { return certainty_ == certain && hasLowerEu(); }
  void setLowerOffset(unsigned long long o) { lowerOffset_ = o; }
  void setLowerEu(unsigned long long eu, Certainty c) {
    lowerEu_ = eu;
    certainty_ = c;
  }

  // Adds n to the result's bytes; past the limit the result is "TooMuch".
  // The result's state.
  ScanState addBytes(ScanResult& r, unsigned n) const;
  AutoPtr<char> toString() const;

private:
  unsigned long long lowerEu_;
  Certainty certainty_;
  unsigned long long lowerOffset_;
  unsigned long long targetEu_;
  unsigned byteLimit_;
};

// The running estimate of the size of one edit unit of variable-size
// essence: from an index segment (primed), from whole GOPs of consecutive
// scanned edit units, from edit units that joined no run (random), or from
// the open run (a GOP fragment), in that order of preference.
class MxfTypes::EuSizeStats {
public:
  // Takes count edit units of bytes bytes when that is more than known.
  void primeEuSize(unsigned long long count, unsigned long long bytes);
  // One edit unit whose size is known by other means.
  void addScannedEuSize(unsigned long long size);
  // One scanned edit unit: I frames close the open run and start a new one.
  void addScannedEuSize(ScanInfoVec const& v);
  unsigned getEuSizeEstimate() const { return estimate_ != 0 ? estimate_ : getEuSizeEstimateSlow(); }
  // Works the estimate out anew (logged under klvDebug bit "scan").
  unsigned getEuSizeEstimateSlow() const;

private:
  void forgetUnlessFirm() {
    if (primedCount_ == 0 && gopCount_ == 0) estimate_ = 0;
  }

  unsigned long long primedCount_ = 0, primedBytes_ = 0;
  bool sawPredicted_ = false;
  unsigned long long lastEu_ = ~0ull;
  unsigned long long fragBytes_ = 0, fragCount_ = 0;
  unsigned long long randomBytes_ = 0, randomCount_ = 0;
  unsigned long long gopBytes_ = 0, gopCount_ = 0;
  mutable uint32_t estimate_ = 0;
};

// A range of positions in one unit (file bytes, stream bytes or edit
// units): start and length.
class MxfTypes::PosRange {
public:
  PosRange() {}
  PosRange(unsigned long long start, unsigned long long length) : start_(start), length_(length) {}

  void reset() { set(0, 0); }
  void set(unsigned long long start, unsigned long long length) {
    start_ = start;
    length_ = length;
  }
  unsigned long long getStart() const { return start_; }
  unsigned long long getLength() const { return length_; }
  unsigned long long end() const { return start_ + length_; }
  unsigned long long getEnd() const { return end(); }

  bool contains(unsigned long long x) const { return start_ <= x && x - start_ < length_; }
  bool contains(PosRange const& r) const { return start_ <= r.start_ && end() >= r.end(); }
  // Drops min(n, length) positions from the front; the new length.
  unsigned long long trimLeft(long long n);
  // This range cut to r (empty, at 0, when they do not meet).
  PosRange intersect(PosRange r) const;
  // How far x lies outside: 0 inside, start - x below, x - end + 1 at or
  // above the end.
  unsigned long long calcDistanceFrom(unsigned long long x) const {
    if (x < start_) return start_ - x;
    if (x - start_ < length_) return 0;
    return x - end() + 1;
  }

  bool operator==(PosRange const& o) const { return start_ == o.start_ && length_ == o.length_; }
  // Compare the starts only.
  bool operator<=(PosRange const& o) const { return start_ <= o.start_; }
  // This range starts beyond the other's end.
  bool operator>(PosRange const& o) const { return start_ > o.end(); }

private:
  unsigned long long start_ = 0;
  unsigned long long length_ = 0;
};

// Octets of a file read before, at their offset (not owned): a reader that
// wants several small items lying close together (an edit unit's system
// item and the key and length of the element behind it) reads them in one
// go and decodes each from here.
struct MxfPreread {
  unsigned char const* bytes = nullptr;
  unsigned count = 0;
  unsigned long long offset = 0;
  // The n octets at from when all of them are here, else null.
  unsigned char const* find(unsigned long long from, unsigned n) const {
    if (!bytes || from < offset || from - offset > count || n > count - (from - offset)) return nullptr;
    return bytes + (from - offset);
  }
};

// Reads one key and BER length, or a whole small KLV, straight from a file
// into its own 536-octet buffer, bound to no media agent. Reads never go
// beyond that buffer: a longer request reads nothing and fails. Being a
// KlvBuffer, a content element node also encodes an edit unit's header
// bytes into one.
class MxfKlCodec : public KlvBuffer {
public:
  static constexpr unsigned kSize = 536;

  MxfKlCodec();
  MxfKlCodec(MxfKlCodec const&) = delete;
  MxfKlCodec& operator=(MxfKlCodec const&) = delete;

  // Reads n octets at offset (the file's positioned read); a non-negative
  // count read is what the buffer then holds. True only when exactly n
  // octets came; false without reading when n exceeds the buffer.
  // itemEnd, when beyond them: where the item they begin ends, which the
  // caller reads next (the file may bring it in with them); when not beyond
  // them, they are the whole item (nothing around it is wanted). Octets
  // the preread in use holds all of are taken from it instead.
  bool read(BasicFileIO& file, unsigned long long offset, unsigned n, unsigned long long itemEnd = 0);
  // The octets read before that reads take where they hold all they ask
  // for, until an empty preread is given; the caller keeps them meanwhile.
  void usePreread(MxfPreread const& preread) { preread_ = preread; }
  // The key and its BER length at offset: 24 octets (25 for a 9-octet
  // length); false when the read fell short or the length does not decode.
  bool readKL(BasicFileIO& file, unsigned long long offset, unsigned long long itemEnd = 0);
  // n octets of a whole KLV at offset, and its length decoded.
  bool readKLV(BasicFileIO& file, unsigned long long offset, unsigned n);

  // The first octet read, where the key begins.
  unsigned char const* getUL() const { return raw_; }
  unsigned char const* getULBuf() const { return raw_; }
  unsigned char const* getRawBuf() const { return raw_; }
  // Octets the last read brought.
  unsigned getHeld() const { return held_; }
  unsigned long long getValueLength() const { return length_.get(); }
  unsigned getBerLength() const { return length_.getEncodeSize(); }
  unsigned getKlLength() const { return 16 + getBerLength(); }
  unsigned long long getKlvLength() const { return getKlLength() + getValueLength(); }
  // Octets 12 to 15 of the key read form id (false when no key was read).
  bool validate(MxfTypes::ElemId const& id) const;

private:
  // The BER length at octet 16 of what was read, within what was read.
  bool decodeLength();

  unsigned char storage_[kSize];
  unsigned char const* raw_ = storage_;
  unsigned held_ = 0;
  SmpteTypes::BER length_;
  MxfPreread preread_;
};
