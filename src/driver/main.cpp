#include "driver/run.h"

int main(int argc, char** argv) { urnkeep::run_main(argc, argv); }
