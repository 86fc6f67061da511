// The debug variables of the MXF media object and the watcher that keeps
// the default writing style of new writers in step with mxfDefaultStyle.
// The watcher installs itself on mxfDefaultStyle when the library loads, so
// it is made after the variables, in this file.
#include "mxf/lookups/mxfdebugwatcher.h"

namespace mxfdebugwatcher_detail {

// The bits of mxfDefaultStyle, bit 0 first.
enum DefaultStyleBit : unsigned {
  dsGeneric = 1u << 0,
  dsEvtr = 1u << 1,
  dsXml = 1u << 2,
  dsAs02_2009 = 1u << 3,
  dsAs02_2011 = 1u << 4,
  dsLowLatency = 1u << 5,
  dsRdd9 = 1u << 6,
  dsAmberfinProxy = 1u << 7,
};

// Without "lowLatency", the first bit set in this order picks the style.
struct PickRow {
  unsigned bit;
  MxfFormatStyle style;
};
constexpr PickRow kPicks[] = {
    {dsEvtr, mxfStyleEvtr},           {dsXml, mxfStyleXml},   {dsAs02_2009, mxfStyleAs02_2009},
    {dsAs02_2011, mxfStyleAs02_2011}, {dsRdd9, mxfStyleRdd9}, {dsAmberfinProxy, mxfStyleAmberfinProxy},
    {dsGeneric, mxfStyleGeneric},
};

// How a default style reads back in mxfDefaultStyle.
struct ShowRow {
  MxfFormatStyle style;
  unsigned bits;
};
constexpr ShowRow kShows[] = {
    {mxfStyleGeneric, dsGeneric},
    {mxfStyleEvtr, dsEvtr},
    {mxfStyleXml, dsXml},
    {mxfStyleAs02_2009, dsAs02_2009},
    {mxfStyleAs02_2011, dsAs02_2011},
    {mxfStyleLowLatency, dsLowLatency},
    {mxfStyleLowLatencyEvtr, dsLowLatency | dsEvtr},
    {mxfStyleRdd9, dsRdd9},
    {mxfStyleLowLatencyRdd9, dsLowLatency | dsRdd9},
    {mxfStyleAmberfinProxy, dsAmberfinProxy},
    {mxfStyleLowLatencyAmberfinProxy, dsLowLatency | dsAmberfinProxy},
};

MxfFormatStyle pickDefault(unsigned bits) {
  if (bits & dsLowLatency) {
    if (bits & dsEvtr) return mxfStyleLowLatencyEvtr;
    if (bits & dsRdd9) return mxfStyleLowLatencyRdd9;
    return mxfStyleLowLatency;
  }
  for (PickRow const& p : kPicks)
    if (bits & p.bit) return p.style;
  return mxfStyleNone;
}

unsigned showDefault(MxfFormatStyle style) {
  for (ShowRow const& s : kShows)
    if (s.style == style) return s.bits;
  return 0;
}

}  // namespace mxfdebugwatcher_detail

DebuggerOn mxfDebug("mxfDebug", 17, "disable gc timecode", "enable xlate", "disable aes", "aes=pcm", "close", "flush0",
                    "flush1", "pad to cbe", "delayed write", "delayed write alloc", "duration",
                    "allow missing samples", "operations", "footer offset fix", "vbe byte count encode",
                    "external start offset encode", "read intercept");
DebuggerOn mxfPackageMarkerEncode("mxfPackageMarkerEncode", 1, DebuggerTypes::Init());
DebuggerOn mxfHeaderPad("mxfHeaderPad", 8192, DebuggerTypes::Init());
DebuggerOn mxfContainerSize("mxfContainerSize", 0);
DebuggerOn mxfIndexSize("mxfIndexSize", 0);
DebuggerOn mxfProxyIndexSize("mxfProxyIndexSize", 0);
DebuggerOn mxfPreserveSPS("mxfPreserveSPS", 0);
DebuggerOn mxfLegacyEvtr("mxfLegacyEvtr", 0, DebuggerTypes::Init());
DebuggerOn mxfDefaultStyle("mxfDefaultStyle", 8, "generic", "evtr", "xml", "as02_2009", "as02_2011", "lowLatency",
                           "rdd9", "amberfinProxy");

MxfDebugWatcher::MxfDebugWatcher() : anchor_(*this, &MxfDebugWatcher::debugCb), style_(mxfStyleGeneric) {
  // A default style given in a settings file is applied when the variable
  // registers, before this object exists: it is kept, not overwritten.
  MxfFormatStyle const given = mxfdebugwatcher_detail::pickDefault(mxfDefaultStyle.get());
  if (given != mxfStyleNone) style_ = given;
  mxfDefaultStyle.set(mxfdebugwatcher_detail::showDefault(style_));
  listen();
}

void MxfDebugWatcher::listen() { mxfDefaultStyle.set(static_cast<DebugHook const*>(anchor_)); }

bool MxfDebugWatcher::debugCb(DebugRecord const& record) {
  if (&record.debugger() != &mxfDefaultStyle) return true;
  MxfFormatStyle pick = mxfdebugwatcher_detail::pickDefault(mxfDefaultStyle.get());
  if (pick == style_) return true;
  if (pick != mxfStyleNone) style_ = pick;
  // Stored without the hook: several bits collapse to the style picked,
  // none reads back the style in force.
  mxfDefaultStyle.setValue(mxfdebugwatcher_detail::showDefault(style_));
  return true;
}

MxfDebugWatcher mxfDebugWatcher;
