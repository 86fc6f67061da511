// Index entries and scan results.
#include "gxf/packets/gxfsearch.h"

#include <cstring>
#include <string>

#include "foundation/messages.h"

namespace gxfsearch_detail {

// Diagnostic lines longer than this wrap.
constexpr size_t kDiagLineWidth = 79;

}  // namespace gxfsearch_detail

namespace GxfTypes {

using namespace gxfsearch_detail;

// ---- IndexEntry ------------------------------------------------------------

IndexEntry& IndexEntry::operator=(MediaPacket const& packet) {
  // The media header is copied by value, so the entry stays usable after the packet object is
  // gone.
  hdr_ = packet.getHeader();
  codedLength_ = packet.getCodedLength();
  fileOffset_ = packet.getFileOffset();
  // Clears the timecode of whatever packet the entry held before; it stays invalid until one is
  // stored through getTimecode().
  timecode_ = PerFrameTimecode();
  return *this;
}

unsigned IndexEntry::getEssenceLength() const {
  // The subtraction below is unsigned, so a length shorter than the two headers would wrap to a
  // huge value.
  if (codedLength_ < kEssenceStart) {
    gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
    return 0;
  }
  return codedLength_ - kEssenceStart;
}

AutoPtr<char> IndexEntry::toString() const {
  // Tested first because the marker, offset 1 and length 1, also passes isValid(). An empty entry
  // is not caught here and prints as "0b@0," with its header.
  if (isMissing()) return FormatStr("** missing **").releaseString();
  FormatStr s(128);
  s.format("%db@%lld,", static_cast<int>(codedLength_), static_cast<long long>(fileOffset_));
  hdr_.toString(0, s);
  return s.releaseString();
}

// ---- ScanResult ------------------------------------------------------------

ScanResult::ScanResult(ScanResult const& o)
    : OpResultCarrier(o), diag_(128), found_(o.found_), scans_(o.scans_), packets_(o.packets_),
      estimates_(o.estimates_) {
  diag_.cat(o.diag_.get());
}

ScanResult& ScanResult::operator+=(OpResult const& r) {
  // The second test lets a result whose type does not rank above OkType still replace a plain Ok.
  if (r.getType() > result.getType() || (result.getType() == OpResult::OkType && r.getType() != OpResult::OkType))
    result = r;
  return *this;
}

ScanResult& ScanResult::operator+=(ScanResult const& o) {
  if (o.result.getType() > result.getType()) result = o.result;
  // Taken over even when false, so adding a scan that found nothing clears an earlier find.
  found_ = o.found_;
  scans_ += o.scans_;
  packets_ += o.packets_;
  estimates_ += o.estimates_;
  addDiag(o.diag_);
  return *this;
}

void ScanResult::addDiag(FormatStr const& text) { addDiag(text.get()); }

void ScanResult::addDiag(char const* from) {
  if (!from || !*from) return;
  // The text may be this result's own, which appending moves.
  std::string copy(from);
  char const* text = copy.c_str();
  // all and line point into diag_ and are read only before the first cat, which can move the
  // buffer.
  char const* all = diag_.get();
  char const* nl = strrchr(all, '\n');
  char const* line = nl ? nl + 1 : all;
  size_t n = strlen(line);
  // Only the last line counts. "a=1" plus ",b" gives "a=1,b": the separator goes in first and the
  // text's own comma is skipped. If the line already has 80 characters, a line feed and "  ..."
  // follow the separator.
  if (n > 1 && line[n - 1] != ',' && line[n - 1] != '\n') {
    diag_.cat(",");
    if (n > kDiagLineWidth && text[0] != '\n') diag_.cat("\n  ...");
    if (text[0] == ',') ++text;
  }
  diag_.cat(text);
}

ScanResult& ScanResult::setCantConverge(OpCodeLocation const& where) {
  if (gxfDebug.on(debugScan)) addDiag(",can't converge");
  // Assigned directly, not through +=, so it replaces even a more severe result.
  result = gxfError(GxfOpSubsystem::cantConverge, where, "can't converge");
  return *this;
}

OpResult& ScanResult::showDiag() {
  if (!diag_.empty())
    debugMsg("nScans=%u nPackets=%u nEstimates=%u: %s\n", scans_, packets_, estimates_, diag_.get());
  return result;
}

}  // namespace GxfTypes
