// The registry of live public API objects: every movie, query and copier
// enters it when it is made and leaves it when it goes, so that a C handle
// is tested against it before anything behind the handle is read.
#pragma once

enum class LiveKind { movie, query, copier };

void liveObjectAdd(void const* p, LiveKind kind);
void liveObjectRemove(void const* p);
// Whether p is a live object of that kind.
bool liveObjectIs(void const* p, LiveKind kind);
