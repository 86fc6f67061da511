// The writing styles of MXF files: the table of named styles, the request
// of a style by name (aliases and the containment a style needs), and the
// application of a style to the object's layout settings. The default style
// of new writers is kept by the debug watcher (mxf/lookups/mxfdebugwatcher.cc).
#include <array>
#include <cstring>

#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/tree/smpte377root.h"

namespace mxfstyle_detail {

// How setStyle applies a style.
enum class Group {
  standard,    // sizes default to 60 s of container and 600 s of index
  as02,        // the standard sizes, partitions used once
  lowLatency,  // embedded media only, written left to right, no early header
  none,        // not applied: becomes "generic"
};

struct StyleRow {
  char const* name;
  MxfFormatStyle bits;
  unsigned containment;  // required by a request by name; 0 none
  Group group;
  bool padToCbe;         // the group pads essence to constant bytes per unit
  bool uniquePartitions;
  bool proxyIndexSize;   // mxfProxyIndexSize instead of mxfIndexSize
  unsigned indexSize;    // index size when the variable gives 0
};

constexpr unsigned kNone = 0, kByRef = containmentByRef, kEmbedded = containmentEmbedded;

// Index order is the order of the names handed to the framework.
constexpr StyleRow kStyles[] = {
    {"generic", mxfStyleGeneric, kNone, Group::standard, false, false, false, 600},
    {"evtr", mxfStyleEvtr, kEmbedded, Group::standard, true, false, false, 600},
    {"xml", mxfStyleXml, kNone, Group::standard, false, false, false, 600},
    {"as02", mxfStyleAs02, kByRef, Group::as02, false, true, false, 600},
    {"lowLatency", mxfStyleLowLatency, kEmbedded, Group::lowLatency, false, false, false, 60},
    {"lowLatencyEvtr", mxfStyleLowLatencyEvtr, kEmbedded, Group::lowLatency, true, false, false, 60},
    {"rdd9", mxfStyleRdd9, kEmbedded, Group::standard, false, false, false, 600},
    {"lowLatencyRdd9", mxfStyleLowLatencyRdd9, kEmbedded, Group::lowLatency, false, false, false, 10},
    {"amberfinProxy", mxfStyleAmberfinProxy, kEmbedded, Group::none, false, false, false, 0},
    {"lowLatencyAmberfinProxy", mxfStyleLowLatencyAmberfinProxy, kEmbedded, Group::lowLatency, false, true, true, 10},
    {"rdd9Legacy", mxfStyleRdd9Legacy, kEmbedded, Group::lowLatency, false, false, false, 10},
    {"as02_2009", mxfStyleAs02_2009, kByRef, Group::as02, false, true, false, 600},
    {"as02_2011", mxfStyleAs02_2011, kByRef, Group::as02, false, true, false, 600},
    {"as02_essence", mxfStyleAs02Essence, kEmbedded, Group::as02, false, true, false, 600},
};
constexpr unsigned kStyleCount = sizeof(kStyles) / sizeof(kStyles[0]);
static_assert(kStyleCount == 14, "the framework is told of 14 styles");

constexpr std::array<char const*, kStyleCount> styleNames() {
  std::array<char const*, kStyleCount> names{};
  for (unsigned i = 0; i < kStyleCount; ++i) names[i] = kStyles[i].name;
  return names;
}
constexpr std::array<char const*, kStyleCount> kStyleNames = styleNames();

// Names a request may use for a table style. "evtr" means the low-latency
// form unless mxfLegacyEvtr asks for the old one.
struct AliasRow {
  char const* requested;
  char const* style;
  char const* legacyStyle;
};
constexpr AliasRow kAliases[] = {
    {"drumelAS", "as02_2009", "as02_2009"},
    {"as02", "as02_2009", "as02_2009"},
    {"opZeroTypeA", "as02_2009", "as02_2009"},
    {"as02_2009", "as02_2009", "as02_2009"},
    {"as02_2011", "as02_2011", "as02_2011"},
    {"d10", "evtr", "evtr"},
    {"evtr", "lowLatencyEvtr", "evtr"},
    {"lowLatencyEvtr", "lowLatencyEvtr", "evtr"},
    {"rdd9", "lowLatencyRdd9", "lowLatencyRdd9"},
    {"amberfinProxy", "lowLatencyAmberfinProxy", "lowLatencyAmberfinProxy"},
};

char const* resolveAlias(char const* name) {
  for (AliasRow const& a : kAliases)
    if (std::strcmp(a.requested, name) == 0) return mxfLegacyEvtr.get() != 0 ? a.legacyStyle : a.style;
  return name;
}

StyleRow const* findByName(char const* name) {
  for (StyleRow const& r : kStyles)
    if (std::strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

StyleRow const* findByBits(MxfFormatStyle bits) {
  for (StyleRow const& r : kStyles)
    if (r.bits == bits) return &r;
  return nullptr;
}

OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxfstyle", function, line), text);
}

}  // namespace mxfstyle_detail

// ---- The style table ----

char const* const* MxfMediaObj::getStyles() { return mxfstyle_detail::kStyleNames.data(); }

unsigned MxfMediaObj::getNumberOfStyles() { return mxfstyle_detail::kStyleCount; }

char const* const* MxfMediaObj::getStyles(unsigned& count) const {
  count = getNumberOfStyles();
  return getStyles();
}

char const* MxfMediaObj::getStyle() const {
  for (unsigned i = mxfstyle_detail::kStyleCount; i-- > 0;)
    if (mxfstyle_detail::kStyles[i].bits == style_) return mxfstyle_detail::kStyles[i].name;
  return mxfstyle_detail::kStyles[0].name;
}

// ---- Requests and their application ----

OpResult MxfMediaObj::requestStyle(char const* name, bool setContainment) {
  if (!name || !tracks_.empty())
    return mxfstyle_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError,
                                 "MxfMediaObj::requestStyle", __LINE__, "too late to change style");
  if (styleRequested_) {
    // The first request fixed the style: only its own name is accepted.
    if (std::strcmp(name, getStyle()) == 0) return OpResult();
    return mxfstyle_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError,
                                 "MxfMediaObj::requestStyle", __LINE__);
  }
  styleRequested_ = true;
  char const* lookedUp = mxfstyle_detail::resolveAlias(name);
  mxfstyle_detail::StyleRow const* row = mxfstyle_detail::findByName(lookedUp);
  if (!row) {
    FormatStr text("unknown style (%s)", lookedUp);
    return mxfstyle_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::invalidStyle,
                                 "MxfMediaObj::requestStyle", __LINE__, text.get());
  }
  if (setContainment && row->containment != mxfstyle_detail::kNone) {
    MediaContainment required = static_cast<MediaContainment>(row->containment);
    if (intendedContainment_ == 0) {
      intendedContainment_ = required;
    } else if (intendedContainment_ != required) {
      char const* path = getPath(nullptr);
      AutoPtr<char> shown = PathParser::masked(path ? path : "");
      FormatStr text("%s: %s style requires %s containment but %s specified", shown.get(), row->name,
                     MediaNames::get(required), MediaNames::get(intendedContainment_));
      return mxfstyle_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported,
                                   "MxfMediaObj::requestStyle", __LINE__, text.get());
    }
  }
  return setStyle(row->bits);
}

bool MxfMediaObj::requestStyle(MxfFormatStyle style) {
  if (!tracks_.empty() || styleRequested_) return false;
  styleRequested_ = true;
  return setStyle(style).success();
}

OpResult MxfMediaObj::setStyle(MxfFormatStyle style) {
  if (style == style_ && style != mxfStyleGeneric) return OpResult();
  MxfFormatStyle previous = style_;
  style_ = style;
  mxfstyle_detail::StyleRow const* row = mxfstyle_detail::findByBits(style);
  if (!row || row->group == mxfstyle_detail::Group::none) {
    row = &mxfstyle_detail::kStyles[0];
    style_ = row->bits;
  }
  containerSize_ = mxfContainerSize.get();
  partPadSize_ = mxfHeaderPad.get();
  padToCbe_ = mxfDebug.on(mxfDbgPadToCbe);
  indexSize_ = row->proxyIndexSize ? mxfProxyIndexSize.get() : mxfIndexSize.get();
  if (row->group == mxfstyle_detail::Group::lowLatency) {
    if (intendedContainment_ != containmentEmbedded) {
      style_ = previous;
      return mxfstyle_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported,
                                   "MxfMediaObj::setStyle", __LINE__, "low latency must use embedded media");
    }
    writeHeaderEnabled_ = false;
    leftToRight_ = true;
    io_.setWriteL2R(true);
  }
  if (row->padToCbe) padToCbe_ = true;
  if (row->uniquePartitions) uniquePartitionUse_ = true;
  if (containerSize_ == 0) containerSize_ = 60;
  if (indexSize_ == 0) indexSize_ = row->indexSize;
  if (root_.get()) {
    root_->setContainerSize(containerSize_);
    root_->setIndexSize(indexSize_);
  }
  return OpResult();
}
