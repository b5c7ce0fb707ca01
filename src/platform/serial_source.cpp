/*
 * Holds the process-wide source of serial draws and lets a caller swap in another for a while.
 */
#include "platform/serial_source.h"

namespace urnkeep::platform {

namespace {

Replaceable<SerialSource, RngSerials> g_serial_source;

}  // namespace

SerialSource& serial_source() {
    return g_serial_source.get();
}

SerialSource* install_serial_source(SerialSource* s) {
    return g_serial_source.install(s);
}

}  // namespace urnkeep::platform
