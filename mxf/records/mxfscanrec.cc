// The scan values: results and targets of scan steps, the edit-unit size
// estimate, position ranges and the key-and-length reader.
#include "mxf/records/mxfscanrec.h"

#include <cstring>

#include "fileio/basicfileio.h"
#include "foundation/messages.h"
#include "mxf/values/mxfelemid.h"

namespace mxfscanrec_detail {

// Carries the bookkeeping of a scan and reads the keys and lengths it steps over. A ScanResult
// gathers state, counts and trace text; results of successive steps are joined with +=, where the
// later step decides the state. ScanTarget charges bytes to a result and turns it to "too much"
// past its limit. EuSizeStats sorts scanned sizes into separate sums and estimates from the best
// one that has data. MxfKlCodec fills its own buffer first, and decodeLength and validate then
// work on the octets that read left there.
constexpr unsigned kShowImmediately = 3;
constexpr unsigned kScan = 17;
// A trace longer than this gets a line break before a step that does not
// start one itself.
constexpr unsigned kTraceLine = 79;
// Key octets before the BER length.
constexpr unsigned kKeySize = 16;
// What readKL reads: the key and a BER length of up to 8 octets; a 9-octet
// length needs one more.
constexpr unsigned kKlRead = 24;

bool tracing() { return klvDebug.on(kShowImmediately, kScan); }

long long ll(unsigned long long v) { return static_cast<long long>(v); }

}  // namespace mxfscanrec_detail

// ---- ScanResult ----

ScanResult::ScanResult(ScanResult const& o)
    : MxfTypes(), state_(o.state_), scanCount_(o.scanCount_), keyCount_(o.keyCount_), runKeyCount_(o.runKeyCount_),
      byteCount_(o.byteCount_), euCount_(o.euCount_), partOffset_(o.partOffset_), klSync_(o.klSync_) {
  // Only the trace text is copied; the error text does not travel with a copy. The same holds for
  // operator+, which starts from a copy.
  debugText_.cat(o.debugText_.get());
}

ScanResult& ScanResult::operator=(ScanResult const& o) {
  if (&o == this) return *this;
  state_ = o.state_;
  scanCount_ = o.scanCount_;
  keyCount_ = o.keyCount_;
  runKeyCount_ = o.runKeyCount_;
  byteCount_ = o.byteCount_;
  euCount_ = o.euCount_;
  partOffset_ = o.partOffset_;
  klSync_ = o.klSync_;
  debugText_.resetString();
  debugText_.cat(o.debugText_.get());
  // An error text belongs to the result it was set on, so the one held before the assignment is
  // dropped rather than kept beside a foreign state.
  errorText_ = nullptr;
  return *this;
}

// Not symmetric: o is the later step, and its state and partition offset replace those held here,
// while the counts add up.
ScanResult& ScanResult::operator+=(ScanResult const& o) {
  using namespace mxfscanrec_detail;
  state_ = o.state_;
  partOffset_ = o.partOffset_;
  scanCount_ += o.scanCount_;
  byteCount_ += o.byteCount_;
  euCount_ += o.euCount_;
  // The other result's open run is folded into the key total, while this one's runKeyCount_ stays
  // apart. With 5 keys and a run of 2 here, adding 3 keys and a run of 1 gives 9 and 2, which
  // toString shows as 11.
  keyCount_ += o.keyCount_ + o.runKeyCount_;
  char const* more = o.debugText_.get();
  if (*more) {
    unsigned n = debugText_.size();
    char last = n ? debugText_.get()[n - 1] : '\0';
    // The notes set by this class mostly bring their own leading comma, so one is added only where
    // neither side has a separator. The tests use the length and last character from before the
    // comma.
    if (n > 1 && last != ',' && last != '\n' && *more != ',') debugText_.cat(",");
    if (n > kTraceLine && *more != ',' && *more != '\n') debugText_.cat("\n");
    debugText_.cat(more);
  }
  return *this;
}

ScanResult ScanResult::operator+(ScanResult const& o) const {
  ScanResult r(*this);
  r += o;
  return r;
}

// The state is set in any case; the text is collected only while tracing, so no decision may
// depend on debugText_.
ScanResult& ScanResult::note(ScanState s, char const* text) {
  state_ = s;
  if (mxfscanrec_detail::tracing()) debugText_.cat(text);
  return *this;
}

ScanResult& ScanResult::setHitTarget() { return note(scanHitTarget, ",hit"); }
ScanResult& ScanResult::setMissingAnchor() { return note(scanMissingAnchor, ",noAnchor"); }
ScanResult& ScanResult::setHitEof(char const* text) { return note(scanHitEof, text ? text : ""); }
ScanResult& ScanResult::setHitBadKl() { return note(scanHitBadKL, ",badKl"); }
ScanResult& ScanResult::setHitUnexpectedFill() { return note(scanUnexpectedFill, ",unexpected fill"); }
ScanResult& ScanResult::setHitIdOutOfOrder() { return note(scanCpOutOfOrder, ",id out of order"); }
ScanResult& ScanResult::setVetoed() { return note(scanVetoed, ",vetoed"); }
ScanResult& ScanResult::setTooMuch() { return note(scanTooMuch, ",too much scanning"); }
ScanResult& ScanResult::setCantConverge() { return note(scanCantConverge, ",can't convergeOO"); }

ScanResult& ScanResult::setHitPartition(unsigned long long offset) {
  state_ = scanHitPartition;
  partOffset_ = offset;
  if (mxfscanrec_detail::tracing()) debugText_.format(",part @%lld", mxfscanrec_detail::ll(offset));
  return *this;
}

ScanResult& ScanResult::setInternalError(char const* file, int line) {
  state_ = scanInternalError;
  errorText_ = FormatStr("%s, line %d", file, line).releaseString();
  return *this;
}

ScanResult& ScanResult::setInternalError(char const* text) {
  state_ = scanInternalError;
  // The text goes through "%s" rather than serving as the format, so a percent sign in it is
  // printed as it stands.
  errorText_ = FormatStr("%s", text).releaseString();
  return *this;
}

ScanResult& ScanResult::setInternalError(AutoPtr<char> text) {
  state_ = scanInternalError;
  errorText_ = text;
  return *this;
}

AutoPtr<char> ScanResult::toString() const {
  using mxfscanrec_detail::ll;
  FormatStr s("%s,scans=%d,nb=%lld,nky=%d,neu=%d", getName(state_), static_cast<int>(scanCount_), ll(byteCount_),
              static_cast<int>(keyCount_ + runKeyCount_), static_cast<int>(euCount_));
  if (state_ == scanHitPartition) s.format(",part@%lld", ll(partOffset_));
  // A negative number brings its own sign, so only a positive one needs the plus: 12 prints as
  // ",sync@+12" and -4 as ",sync@-4".
  if (klSync_ != 0) s.format(",sync@%s%lld", klSync_ > 0 ? "+" : "", static_cast<long long>(klSync_));
  return s.releaseString();
}

void ScanResult::dump() const {
  infoMsg("%s\n", toString().get());
  if (!debugText_.empty()) infoMsg("%s\n", debugText_.get());
  infoMsg("---------------------------\n");
}

// ---- ScanTarget ----

MxfTypes::ScanState ScanTarget::addBytes(ScanResult& r, unsigned n) const {
  // Reaching the limit exactly is still allowed: with a limit of 1000, a total of 1000 passes and
  // 1001 stops the scan. Below the limit the result's earlier state is returned unchanged.
  if (r.addBytes(n) > byteLimit_) r.setTooMuch();
  return r.getState();
}

AutoPtr<char> ScanTarget::toString() const {
  using mxfscanrec_detail::ll;
  return FormatStr("lowerEu=%lld(%s),lowerOff=%lld,limit=%u", static_cast<long long>(lowerEu_), getName(certainty_),
                   ll(lowerOffset_), byteLimit_)
      .releaseString();
}

// ---- EuSizeStats ----

void MxfTypes::EuSizeStats::primeEuSize(unsigned long long count, unsigned long long bytes) {
  // Only a figure based on more edit units replaces the primed one, so a count of 0 is never
  // stored and the division in the estimate stays valid.
  if (count <= primedCount_) return;
  primedCount_ = count;
  primedBytes_ = bytes;
  estimate_ = 0;
}

void MxfTypes::EuSizeStats::addScannedEuSize(unsigned long long size) {
  randomBytes_ += size;
  ++randomCount_;
  forgetUnlessFirm();
  // A bare size has no edit unit number, so the sequence is broken here. Adding 1 to this value
  // wraps to 0, so only edit unit 0 would count as following it.
  lastEu_ = ~0ull;
}

void MxfTypes::EuSizeStats::addScannedEuSize(ScanInfoVec const& v) {
  unsigned long long const s = v.getEuSize(), e = v.getEditUnit();
  bool const follows = e == lastEu_ + 1;
  if (getFrameType(v.getFlags()) == 0) {
    if (follows || !sawPredicted_) {
      // An I frame closes the open run and starts the next.
      gopBytes_ += fragBytes_;
      gopCount_ += fragCount_;
      fragBytes_ = s;
      fragCount_ = 1;
      estimate_ = 0;
    } else {
      randomBytes_ += s;
      ++randomCount_;
      forgetUnlessFirm();
    }
  } else {
    sawPredicted_ = true;
    // A predicted frame extends the run only if it directly follows the last unit and a run is
    // open; otherwise its size is a random sample.
    if (follows && fragCount_ != 0) {
      fragBytes_ += s;
      ++fragCount_;
    } else {
      randomBytes_ += s;
      ++randomCount_;
    }
    forgetUnlessFirm();
  }
  lastEu_ = e;
}

unsigned MxfTypes::EuSizeStats::getEuSizeEstimateSlow() const {
  struct Source {
    unsigned long long bytes, count;
    char const* name;
  } const sources[] = {
      {primedBytes_, primedCount_, "primed"},
      {gopBytes_, gopCount_, "gops"},
      {randomBytes_, randomCount_, "random"},
      {fragBytes_, fragCount_, "gopFrag"},
  };
  char const* from = "nil";
  for (Source const& s : sources)
    if (s.count != 0) {
      // The average is rounded down. If no source has a count, the loop leaves estimate_ as it
      // was.
      estimate_ = static_cast<uint32_t>(s.bytes / s.count);
      from = s.name;
      break;
    }
  if (klvDebug.on(mxfscanrec_detail::kScan))
    debugMsg("euAvgSz=%d (%s)\n", static_cast<int>(estimate_), from);
  return estimate_;
}

// ---- PosRange ----

unsigned long long MxfTypes::PosRange::trimLeft(long long n) {
  // A negative or zero n trims nothing, and one beyond the length stops at the end: start 10,
  // length 5, trimmed by 8, gives start 15, length 0.
  unsigned long long d = n <= 0 ? 0 : static_cast<unsigned long long>(n);
  if (d > length_) d = length_;
  start_ += d;
  length_ -= d;
  return length_;
}

// The range that starts first is trimmed to the other's start, then the shorter length is taken; r
// is a copy, so it may be trimmed too. Start 10, length 10 against start 15, length 20 gives start
// 15, length 5. Ranges that only touch give length 0 at the meeting point, and a gap gives a
// default PosRange.
MxfTypes::PosRange MxfTypes::PosRange::intersect(PosRange r) const {
  PosRange c(*this);
  if (r.start_ > c.start_) {
    unsigned long long d = r.start_ - c.start_;
    if (c.length_ < d) return PosRange();
    c.trimLeft(static_cast<long long>(d));
  } else if (r.start_ < c.start_) {
    unsigned long long d = c.start_ - r.start_;
    if (r.length_ < d) return PosRange();
    r.trimLeft(static_cast<long long>(d));
  }
  if (c.length_ > r.length_) c.length_ = r.length_;
  return c;
}

// ---- MxfKlCodec ----

MxfKlCodec::MxfKlCodec() : KlvBuffer(storage_, kSize, emptyData, MediaAgent()) {}

bool MxfKlCodec::read(BasicFileIO& file, unsigned long long offset, unsigned n, unsigned long long itemEnd) {
  // Everything from the previous read is cleared before any test can fail, so a failed read leaves
  // no old length or octet count behind.
  reset(emptyData, offset);
  held_ = 0;
  raw_ = ptrBegin();
  length_ = SmpteTypes::BER();
  if (n > kSize) return false;
  // Octets already read ahead are used before the file is asked. Only without them does a nonzero
  // itemEnd choose readItemStart over a plain read.
  unsigned char const* before = n == 0 ? nullptr : preread_.find(offset, n);
  if (before) memcpy(ptrBegin(), before, n);
  int got = n == 0         ? 0
            : before       ? static_cast<int>(n)
            : itemEnd != 0 ? file.readItemStart(offset, ptrBegin(), static_cast<int>(n), itemEnd)
                           : file.read(offset, ptrBegin(), static_cast<int>(n));
  if (got < 0) return false;
  held_ = static_cast<unsigned>(got) > n ? n : static_cast<unsigned>(got);
  resetFilled(held_, offset);
  // A short read returns false but keeps its octets in held_, so decodeLength and validate can
  // still judge what did arrive.
  return held_ == n;
}

bool MxfKlCodec::decodeLength() {
  using mxfscanrec_detail::kKeySize;
  if (held_ <= kKeySize) return false;
  unsigned char first = raw_[kKeySize];
  unsigned size = first < 0x80 ? 1 : 1 + (first & 0x7F);
  // The first length octet tells how many follow: 0x83 means 4 in all, so 20 octets must be held.
  // Without this test, decode could run past what was read.
  if (kKeySize + size > held_) return false;
  // Decoding goes into a local, so length_ changes only on success.
  SmpteTypes::BER length;
  if (!length.decode(raw_ + kKeySize)) return false;
  length_ = length;
  return true;
}

bool MxfKlCodec::readKL(BasicFileIO& file, unsigned long long offset, unsigned long long itemEnd) {
  using namespace mxfscanrec_detail;
  if (!read(file, offset, kKlRead, itemEnd)) return false;
  unsigned char first = raw_[kKeySize];
  unsigned need = kKeySize + (first < 0x80 ? 1 : 1 + (first & 0x7F));
  // Only a first octet of 0x88 needs 25 octets and a second read. Anything longer is not fetched
  // and fails in decodeLength, as it does not fit the 24 held.
  if (need == kKlRead + 1 && !read(file, offset, need)) return false;
  return decodeLength();
}

bool MxfKlCodec::readKLV(BasicFileIO& file, unsigned long long offset, unsigned n) {
  return read(file, offset, n) && decodeLength();
}

bool MxfKlCodec::validate(MxfTypes::ElemId const& id) const {
  if (held_ < mxfscanrec_detail::kKeySize) return false;
  MxfTypes::ElemId found;
  // The element id is the last four octets of the 16-octet key; the first twelve are not compared.
  for (unsigned i = 0; i < 4; ++i) found.octets[i] = raw_[12 + i];
  return found == id;
}
