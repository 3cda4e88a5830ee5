// varnok: the desktop studio. No command line and no environment of its own; GTK reads its usual
// variables (DISPLAY, WAYLAND_DISPLAY).
#include "gtk/desktop.h"

int main(int argc, char** argv) { return varnok::host::runDesktop(argc, argv); }
