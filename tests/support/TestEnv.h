// Where the tests find the source tree, the build tree and scratch folders.
#pragma once

#include <QString>

namespace testenv {

QString sourceDir();  // PLENOVA_SOURCE_DIR, set by CTest
QString binaryDir();  // PLENOVA_BINARY_DIR, set by CTest

}  // namespace testenv
