// Reporting an essence scan's read steps to the media agent, which may stop
// the scan.
#include "mxf/index/mxfscanveto.h"

#include "mxf/tree/mxfio.h"

MxfScanVeto::MxfScanVeto(MxfIo& io, MediaAgent agent)
    : io_(io), agent_(agent), noted_(io.getIoOpSummary().os.reads) {}

unsigned MxfScanVeto::tell(MediaAgent agent, unsigned reads) {
  // The null agent (a bare token) has nothing to answer with.
  if (agent.isToken()) return MediaAgentAnswer::notHandled;
  GenericProperty<MediaAgentPropId> p(static_cast<MediaAgentPropId>(kReadOpsProp), reads);
  auto* props = const_cast<IGenericProperties<MediaAgentPropId>*>(agent.operator->());
  if (auto* answering = dynamic_cast<MediaAgentAnswer*>(props)) return answering->answerProperty(p);
  return props->setProperty(p) ? MediaAgentAnswer::accepted : MediaAgentAnswer::notHandled;
}

bool MxfScanVeto::step(ScanResult& r, bool reportDrop) {
  uint32_t now = io_.getIoOpSummary().os.reads;
  bool dropped = now < noted_;
  uint32_t reads = dropped ? 0 : now - noted_;
  noted_ = now;
  if (dropped && !reportDrop) return false;
  if (tell(agent_, reads) != MediaAgentAnswer::refused) return false;
  r.setVetoed();
  return true;
}
