#include "driver/run.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    urnkeep::platform::detach_console_from_run();
    urnkeep::run_main(argc, argv);
}
