// Where the MSGID serials' random draws come from, as an interface that tests replace.
//
// The run's generator (random.h) starts from the same state in every process, so every run
// draws the same sequence; a test that runs the system twice in one process, or wants other
// draws, puts a source of its own in place. The MSGID serials no longer draw from it: they
// count on from the serial file in the work directory and the clock (msgbase/msgid_serial.h).
#pragma once

#include "platform/random.h"
#include "platform/replaceable.h"

namespace urnkeep::platform {

class SerialSource {
  public:
    virtual ~SerialSource() = default;
    // The next draw, 0 to 32767.
    virtual int next() = 0;
};

// The run's generator, from its fixed starting state.
class RngSerials : public SerialSource {
  public:
    int next() override { return rng_.next(); }

  private:
    Rng rng_;
};

SerialSource& serial_source();
// Puts `s` in place (nullptr: the process's own generator again) and returns what was in place.
SerialSource* install_serial_source(SerialSource* s);

using ScopedSerialSource = ScopedInstall<SerialSource, install_serial_source>;

}  // namespace urnkeep::platform
