// The robot writes its console lines to standard output and standard error; a simulation of
// thousands of runs keeps them in a file of memory instead (one without a name anywhere), and
// gives the terminal back when it is done.
#pragma once

#include <string>

namespace urnkeep::sim {

class ConsoleCapture {
  public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    // Forgets what was written so far.
    void clear();

  private:
    int saved_out_ = -1;
    int saved_err_ = -1;
    int sink_ = -1;
};

}  // namespace urnkeep::sim
