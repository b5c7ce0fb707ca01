// Sets (or, with nullptr, removes) an environment variable for the life of one test and puts
// the old value back afterwards; used to freeze the clock (URNKEEP_CLOCK) and fix the zone (TZ).
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace urnkeep::test {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const char* value) {
        if (value) {
            ::setenv(name_.c_str(), value, 1);
        } else {
            ::unsetenv(name_.c_str());
        }
        ::tzset();
    }
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace urnkeep::test
