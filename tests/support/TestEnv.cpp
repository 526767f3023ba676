/*
 * Both folders come from environment variables; an unset one gives an empty string.
 */
#include "support/TestEnv.h"

#include <QtGlobal>

namespace testenv {

QString sourceDir() {
  return qEnvironmentVariable("PLENOVA_SOURCE_DIR");
}
QString binaryDir() {
  return qEnvironmentVariable("PLENOVA_BINARY_DIR");
}

}  // namespace testenv
