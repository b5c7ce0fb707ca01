#include "platform/serial_source.h"

#include <utility>

namespace urnkeep::platform {

namespace {

SerialSource* g_installed = nullptr;

}  // namespace

SerialSource& serial_source() {
    if (g_installed) return *g_installed;
    static RngSerials process_generator;
    return process_generator;
}

SerialSource* install_serial_source(SerialSource* s) {
    return std::exchange(g_installed, s);
}

}  // namespace urnkeep::platform
