// The registry of live clip implementation objects and the operator
// commands of clipFileDebug.
#include "clipfile/clipsupport.h"

#include "clipfile/clipfile.h"
#include "clipfile/clipfileimpl.h"
#include "foundation/messages.h"

namespace {

// The command bits in the order they are carried out.
unsigned const kClipCommandOrder[] = {
    clipFileBits::enableCostLog,        clipFileBits::disableCostLog,       clipFileBits::listInstances,
    clipFileBits::resetCostMargins,     clipFileBits::calibrateCostMargins, clipFileBits::setCalibratedCosts,
    clipFileBits::dumpCosts,
};

}  // namespace

// The function-local static is built by the first call, and the language makes that safe when
// several threads call at once.
MediaObjClipFileSupport& MediaObjClipFileSupport::getRef() {
  static MediaObjClipFileSupport support;
  return support;
}

MediaObjClipFileSupport::MediaObjClipFileSupport()
    : hook_(*this, &MediaObjClipFileSupport::debugCb), list_("CFSupport", 0) {
  CClipFile::setClipExtension(".mov");
  // Done in the constructor body, when the hook, mutex and list all exist, since a change to a
  // hooked variable leads to debugCb, which uses them.
  for (DebuggerOn* var : hookedVariables()) var->set(&hook_);
}

// Unhooks in the body, before the members are destroyed, so that no variable is left pointing at a
// dead hook.
MediaObjClipFileSupport::~MediaObjClipFileSupport() {
  for (DebuggerOn* var : hookedVariables()) var->set(static_cast<DebugHook const*>(nullptr));
}

// The debug bits and the cost knobs whose changes take effect at once
// (costCalFactor is only a setting: nothing reads it).
std::span<DebuggerOn* const> MediaObjClipFileSupport::hookedVariables() {
  // Static because the returned span only refers to the array, which has to outlive the call.
  static DebuggerOn* const vars[] = {&clipFileDebug,       &blockCreditRate,     &initBlockCreditUs,
                                     &limitBlockCreditUs,  &elapsedCreditUsRate, &initElapsedCreditUs,
                                     &limitElapsedCreditUs, &costSampleFreq};
  return vars;
}

// The list links the clip itself, so the clip has to be taken out with remove before it is
// destroyed.
void MediaObjClipFileSupport::add(ClipFileImpl& clip) {
  ClipRankedHold hold(mutex_, kClipRegistryLockRank);
  list_.append(clip.getNode());
}

void MediaObjClipFileSupport::remove(ClipFileImpl& clip) {
  ClipRankedHold hold(mutex_, kClipRegistryLockRank);
  list_.isolate(clip.getNode());
}

unsigned MediaObjClipFileSupport::size() const {
  ClipRankedHold hold(mutex_, kClipRegistryLockRank);
  return list_.size();
}

ClipFileImpl* MediaObjClipFileSupport::nextOf(ClipFileImpl& clip) { return clip.getNext(); }

// Reads the same table as debugCb, so a new command needs its entry only there to be recognised.
bool MediaObjClipFileSupport::isCommandBit(unsigned bit) {
  for (unsigned b : kClipCommandOrder)
    if (b == bit) return true;
  return false;
}

void MediaObjClipFileSupport::listInstances() {
  // The registry mutex stays held while the lines are printed, so no clip can leave the list in
  // between.
  forEach([](ClipFileImpl& c) {
    debugMsg("CCF%d: @%p %s\n", c.getSerial(), static_cast<void*>(&c), c.getPath());
  });
}

ClipCost::TallyWalker MediaObjClipFileSupport::tallyWalker() {
  // The mutex is taken each time the walker runs, not when it is made. The walker keeps a pointer
  // to this object and must not outlive it.
  return [this](ClipCost::TallyVisitor const& visit) { forEach([&visit](ClipFileImpl& c) { visit(c.tally()); }); };
}

bool MediaObjClipFileSupport::runCostCommand(unsigned bit) { return ClipCost::runCommand(bit, tallyWalker()); }

bool MediaObjClipFileSupport::debugCb(DebugRecord const& record) {
  DebuggerOn& var = record.debugger();
  // Variables other than clipFileDebug are cost knobs and go to cost control; one it does not
  // accept is logged and gives false.
  if (&var != &clipFileDebug) {
    if (ClipCost::knobChanged(var, tallyWalker())) return true;
    logIfFalse(false, "debugCb", __FILE__, __LINE__);
    return false;
  }
  bool ok = true;
  // Commands run in table order, not by bit number. With several bits set, cost logging is
  // switched on or off before instances are listed, and costs are dumped last.
  for (unsigned bit : kClipCommandOrder) {
    if (!clipFileDebug.on(bit)) continue;
    // Cleared before the command runs, so a failing command is not left pending. A failure makes
    // the result false but does not stop the later commands.
    clipFileDebug.clearBit(bit);
    if (bit == clipFileBits::listInstances)
      listInstances();
    else if (!runCostCommand(bit))
      ok = false;
  }
  return ok;
}
