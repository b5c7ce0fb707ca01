// A deterministic scheduler of actors on a simulated time line.
//
// Every actor (a run of the robot, the tosser, an editor, the clock's stepper) is a thread of
// its own, but exactly one of them runs at any moment: it holds the baton, and hands it on only
// at the points it chooses to (a file-system call, a sleep, a wait for a lock). Which actor
// takes the baton next is drawn from the seed's chance, so that the interleaving of a run is a
// function of its seed alone. Time is the simulation's own, in milliseconds: it moves when the
// running actor spends it, and jumps ahead when every actor sleeps.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_random.h"

namespace urnkeep::sim {

inline constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();

class Scheduler {
  public:
    explicit Scheduler(SimRandom& rng) : rng_(rng) {}
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // An actor that starts at time `start_ms` (at once when that has passed); from the main
    // thread before `run`, or from a running actor.
    int spawn(const std::string& name, std::function<void()> body, int64_t start_ms = 0);
    // Runs the actors until every one has ended; from the main thread.
    void run();

    // From the running actor. A point at which another actor may take over, by the seed's
    // chance of a switch.
    void yield();
    // Sleeps until the time `t_ms`.
    void sleep_until(int64_t t_ms);
    void sleep_for(int64_t ms) { sleep_until(now_ + ms); }
    // Waits until `notify(channel)` or the time `deadline_ms`; true when notified.
    bool wait(int channel, int64_t deadline_ms);
    void notify(int channel);
    // The running actor spends `ms` without giving the baton away.
    void pass(int64_t ms) { now_ += ms; }

    int64_t now() const { return now_; }
    int current() const { return running_; }
    const std::string& name(int actor) const { return actors_[static_cast<size_t>(actor)]->name; }
    void set_switch_chance(double p) { switch_chance_ = p; }
    // Ends the simulation early (a hang): from then on every actor runs to its end in turn,
    // its sleeps and waits returning at once.
    void abort(const std::string& why);
    bool aborted() const { return aborting_; }
    const std::string& abort_reason() const { return abort_reason_; }
    size_t actors() const { return actors_.size(); }
    int64_t switches() const { return switches_; }

  private:
    enum class State { READY, SLEEPING, WAITING, DONE };
    struct Actor {
        std::string name;
        std::function<void()> body;
        std::thread thread;
        State state = State::READY;
        int64_t wake = 0;
        int channel = -1;
        bool notified = false;
        std::condition_variable cv;
    };
    static constexpr int MAIN = -1;

    int pick_next();
    // Hands the baton to `next` and, unless this actor has ended, waits until it comes back.
    void hand_over(std::unique_lock<std::mutex>& lock, int next, bool ending);
    void body_of(int id, Actor& me);

    SimRandom& rng_;
    std::mutex mutex_;
    std::condition_variable main_cv_;
    std::vector<std::unique_ptr<Actor>> actors_;
    int running_ = MAIN;
    int64_t now_ = 0;
    double switch_chance_ = 0.2;
    bool aborting_ = false;
    std::string abort_reason_;
    int64_t switches_ = 0;
};

}  // namespace urnkeep::sim
