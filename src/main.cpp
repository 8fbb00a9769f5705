#include "app/modes.h"

int main(int argc, char** argv) { return brisken::run_main(argc, argv); }
