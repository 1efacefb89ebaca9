// The program's start-up order and the hand-over to the GUI event loop.
#pragma once

class QApplication;

namespace brenvik {

// Returns the process's exit status.
int run_application(int argc, char** argv);

// A second instance's end: a hidden root window and the modal "already
// running" warning; returns the exit status once the box is dismissed.
int give_way(QApplication& app);

}  // namespace brenvik
