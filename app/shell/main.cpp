// Brenvik's entry: no command-line arguments; see startup.h.
#include "app/shell/startup.h"

int main(int argc, char** argv) { return brenvik::run_application(argc, argv); }
