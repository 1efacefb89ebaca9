#include "app/shell/startup.h"

#include <QApplication>

namespace brenvik {

int run_application(int argc, char** argv) {
    QApplication app(argc, argv);
    return 0;
}

}  // namespace brenvik
