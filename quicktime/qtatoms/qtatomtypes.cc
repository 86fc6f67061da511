// The debug variables of the QuickTime layer, the text of a resize request,
// and the id of the error subsystem "QT" (the subsystem is made with the
// media object's process-wide objects, in their order, which install its
// id here).
#include "quicktime/qtatoms/qtatomtypes.h"

#include <atomic>

#include "foundation/formatstr.h"

namespace {
std::atomic<OpSubsystem> g_qtSubsystemId{0};
}  // namespace

OpSubsystem qtSubsystemId() { return g_qtSubsystemId.load(std::memory_order_acquire); }
void installQtSubsystemId(OpSubsystem id) { g_qtSubsystemId.store(id, std::memory_order_release); }

DebuggerOn quicktimeDbg("quicktimeDbg", 32,
                        "all sizes", "dirty atoms", "ctts table", "abs table", "sparse table",
                        "ignore_cttsSparseSeed_v2", "resize0", "resize1", "flush0", "flush1",
                        "move reason", "relocate", "reservations", "allow missing samples", "edits",
                        "show atoms", "show atoms immediately", "chunk allocator", "missing samples",
                        "atom errors", "no dates", "no file offsets", "shadow writes", "strictlgop",
                        "fix wrong duration", "sildar fix", "force imx", "suppress UMID", "ignore imx klv",
                        "bitrate", "fixed migration", "code page suppress");

DebuggerOn quicktimeLegacyDbg("quicktimeLegacyDbg", 5, "old stsc lookup", "old ctts lookup", "use stco",
                              "trace ctts", "ignore display offsets");

namespace qtatomtypes_detail {
struct ReasonWord {
  QtResizeReq::Type bit;
  char const* word;
};
ReasonWord const reasonWords[] = {
    {QtResizeReq::smpl, "smpl"}, {QtResizeReq::stsc, "stsc"}, {QtResizeReq::edts, "edts"},
    {QtResizeReq::trk, "trk"},   {QtResizeReq::ud, "ud"},     {QtResizeReq::reszNoFlush, "reszNoFlush"},
};
}  // namespace qtatomtypes_detail

AutoPtr<char> QtResizeReq::toString() const {
  FormatStr text("req=0x%x{", m_bits);
  for (auto const& r : qtatomtypes_detail::reasonWords)
    if (m_bits & r.bit) text.format(" %s", r.word);
  text.cat("}");
  return text.releaseString();
}
