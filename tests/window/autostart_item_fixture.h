// The window's "Start Brenvik at log-in" item under test: the item, its
// menu and what the operator sees on opening the menu.
#pragma once

#include "tests/window/window_fixture.h"

#include <QAction>
#include <QMenu>

namespace brenvik::testing {

class AutostartItem : public WindowTest {
protected:
    QAction* item() { return child<QAction>("autostart_item"); }
    QMenu* tools() { return child<QMenu>("tools_menu"); }
    bool shown_checked() {
        Q_EMIT tools()->aboutToShow();
        return item()->isChecked();
    }
};

}  // namespace brenvik::testing
