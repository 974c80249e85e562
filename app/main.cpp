#include "gui.h"

int main(int argc, char** argv) { return app::osc_main(argc, argv); }
