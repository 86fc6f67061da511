// The watcher of mxfDefaultStyle (mxflookuphost.h): the default writing
// style of new writers. It is made with the debug variables, in
// mxfdebugwatcher.cc, so that it installs itself after they exist.
#pragma once

#include "foundation/bridge.h"
#include "mxf/lookups/mxflookuphost.h"

class DebugRecord;

// Follows mxfDefaultStyle: the style its bits pick becomes the default of
// writers made afterwards, and the variable is rewritten to that style's
// bits (several bits collapse to one style; none restores the style in
// force).
class MxfDebugWatcher {
public:
  // Starts from the style the variable's bits pick (a settings file may
  // have set them before the watcher exists), else "generic".
  MxfDebugWatcher();
  MxfFormatStyle getStyle() const { return style_; }
  bool debugCb(DebugRecord const& record);
  // Makes this watcher the variable's change callback.
  void listen();

private:
  BridgeAnchor<MxfDebugWatcher, DebugRecord const&, bool> anchor_;
  MxfFormatStyle style_ = mxfStyleGeneric;
};
extern MxfDebugWatcher mxfDebugWatcher;
