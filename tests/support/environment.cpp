#include "tests/support/environment.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace brenvik::testing {

void set_env(const char* name, const std::string& value) {
    // qputenv takes the local 8-bit encoding; going through QString keeps
    // non-ASCII UTF-8 intact where that encoding is not UTF-8.
    qputenv(name, QString::fromStdString(value).toLocal8Bit());
}

void unset_env(const char* name) {
    qunsetenv(name);
}

}  // namespace brenvik::testing
