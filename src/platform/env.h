// The world outside the program as one run sees it: the file system that every file operation
// goes to and the clock that every date and time of the run is read from. The driver builds one
// for the kernel's file system and the system clock; a test builds one around a disk in memory
// and a clock of its own, and may run the whole program on it as often as it likes.
#pragma once

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/posix_file_system.h"
#include "platform/random_source.h"

namespace urnkeep::platform {

struct Env {
    FileSystem& fs;
    Clock& clock;
    // Temporary names handed out so far: part of each new name, so that two files this
    // environment names never collide (temp_file.h).
    unsigned temp_names = 0;
    // What sets this environment's temporary names apart from those of every other one at the
    // same time: for the program on a node its process id and the moment it started; a test
    // gives each of its environments its own.
    unsigned long name_tag = 0;
    // Where confirmation codes come from; none: the kernel's random source. Only a simulation
    // of a node gives one of its own, so that the same seed makes the same run.
    RandomSource* random = nullptr;
};

// The tag of the running process: its id, and the nanoseconds of the moment it is asked.
unsigned long process_name_tag();

// The environment of the program on a node: the kernel's file system and the system clock.
struct SystemEnv {
    SystemEnv() = default;
    SystemEnv(const SystemEnv&) = delete;
    SystemEnv& operator=(const SystemEnv&) = delete;

    PosixFileSystem fs;
    SystemClock clock;
    Env env{fs, clock, 0, process_name_tag()};
};

}  // namespace urnkeep::platform
