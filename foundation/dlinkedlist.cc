/*
 * Logs a refused link's error code and node address.
 */
#include "foundation/dlinkedlist.h"

#include "foundation/messages.h"

void DLinkedListBase::listError(DLinkNodeBase& node, Error err) {
  errorMsg("dll: err=%d, node=%p\n", static_cast<int>(err), static_cast<void*>(&node));
}
