/*
 * Builds translation notes on one shared subsystem object, passing code and text, even null,
 * through unchanged.
 */
#include "copier/derived/translationerror.h"

MediaCoreOpSubsystem tmoOpSubsystem("Translation");

OpResult translationNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text) {
  return OpResult(type, code, tmoOpSubsystem, OpCodeLocation("translationmedia", function, line), text);
}
