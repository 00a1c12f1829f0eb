// Process entry; everything is in programMain.
#include "app/program.h"

int main(int argc, char** argv) { return tovrin::programMain(argc, argv); }
