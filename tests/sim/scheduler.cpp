/*
 * Gives simulated actors their turns, with `running_` naming the one thread that may go on. An
 * actor that stops for a while records why in its state; `pick_next` then chooses who follows,
 * moving the time when nobody is ready, and `hand_over` wakes that thread and parks the caller's
 * own. `run` gives out the first turn, and the main thread gets it back when `pick_next` finds
 * nobody left to run. `notify` and `abort` only change state: their caller keeps its turn.
 */
#include "sim/scheduler.h"

#include <algorithm>

namespace urnkeep::sim {

Scheduler::~Scheduler() {
    for (auto& a : actors_) {
        if (a->thread.joinable()) a->thread.join();
    }
}

int Scheduler::spawn(const std::string& name, std::function<void()> body, int64_t start_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int id = static_cast<int>(actors_.size());
    auto a = std::make_unique<Actor>();
    a->name = name;
    a->body = std::move(body);
    a->state = start_ms > now_ ? State::SLEEPING : State::READY;
    a->wake = start_ms;
    Actor* made = a.get();
    actors_.push_back(std::move(a));
    // The thread is handed its actor itself: the table may grow while it starts.
    made->thread = std::thread([this, id, made] { body_of(id, *made); });
    return id;
}

void Scheduler::body_of(int id, Actor& me) {
    {
        // The inner block lets go of the mutex before the body runs, since the body's own calls to
        // the scheduler take it again.
        std::unique_lock<std::mutex> lock(mutex_);
        me.cv.wait(lock, [&] { return running_ == id; });
    }
    me.body();
    std::unique_lock<std::mutex> lock(mutex_);
    me.state = State::DONE;
    hand_over(lock, pick_next(), true);
}

int Scheduler::pick_next() {
    if (aborting_) {
        // One at a time, in the order they were made, each to its end.
        for (size_t i = 0; i < actors_.size(); ++i) {
            if (actors_[i]->state != State::DONE) return static_cast<int>(i);
        }
        return MAIN;
    }
    std::vector<int> ready;
    for (size_t i = 0; i < actors_.size(); ++i) {
        if (actors_[i]->state == State::READY) ready.push_back(static_cast<int>(i));
    }
    // Sleepers and waiters are looked at only when nobody is READY. At time 100 with wakes at 250
    // and 400, the time jumps to 250 and only the first becomes ready.
    if (ready.empty()) {
        int64_t earliest = NEVER;
        for (const auto& a : actors_) {
            if (a->state == State::SLEEPING || a->state == State::WAITING)
                earliest = std::min(earliest, a->wake);
        }
        if (earliest == NEVER) {
            bool waiting = std::any_of(actors_.begin(), actors_.end(),
                                       [](const auto& a) { return a->state == State::WAITING; });
            if (!waiting) return MAIN;
            // A wait without a deadline needs a `notify`, and nobody is left to send one. With
            // `aborting_` set, the second call takes the branch at the top, so the recursion is
            // one level deep.
            aborting_ = true;
            abort_reason_ = "every actor waits and none can wake: a deadlock";
            return pick_next();
        }
        // `pass` may have carried the time beyond a wake: at 300 with a wake at 250 it stays 300
        // and never runs backwards.
        now_ = std::max(now_, earliest);
        for (size_t i = 0; i < actors_.size(); ++i) {
            Actor& a = *actors_[i];
            if ((a.state == State::SLEEPING || a.state == State::WAITING) && a.wake <= now_) {
                a.state = State::READY;
                ready.push_back(static_cast<int>(i));
            }
        }
    }
    return ready[rng_.below(ready.size())];
}

void Scheduler::hand_over(std::unique_lock<std::mutex>& lock, int next, bool ending) {
    const int me = running_;
    if (next == me && !ending) return;
    ++switches_;
    running_ = next;
    if (next == MAIN) {
        main_cv_.notify_one();
    } else {
        actors_[static_cast<size_t>(next)]->cv.notify_one();
    }
    if (ending) return;
    Actor& self = *actors_[static_cast<size_t>(me)];
    // This wait releases the mutex, which the chosen thread needs before it can go on.
    self.cv.wait(lock, [&] { return running_ == me; });
}

void Scheduler::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    int next = pick_next();
    if (next == MAIN) return;
    running_ = next;
    actors_[static_cast<size_t>(next)]->cv.notify_one();
    main_cv_.wait(lock, [&] { return running_ == MAIN; });
    lock.unlock();
    for (auto& a : actors_) {
        if (a->thread.joinable()) a->thread.join();
    }
}

void Scheduler::yield() {
    if (aborting_ || !rng_.chance(switch_chance_)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    hand_over(lock, pick_next(), false);
}

void Scheduler::sleep_until(int64_t t_ms) {
    if (aborting_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    Actor& self = *actors_[static_cast<size_t>(running_)];
    // A time already reached leaves the actor READY, yet the turn is still drawn anew, without the
    // switch chance that `yield` applies.
    if (t_ms > now_) {
        self.state = State::SLEEPING;
        self.wake = t_ms;
    }
    hand_over(lock, pick_next(), false);
}

bool Scheduler::wait(int channel, int64_t deadline_ms) {
    if (aborting_) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    Actor& self = *actors_[static_cast<size_t>(running_)];
    self.state = State::WAITING;
    self.channel = channel;
    self.wake = deadline_ms;
    // Only `notify` sets this, so a wake by the deadline or an abort returns false.
    self.notified = false;
    hand_over(lock, pick_next(), false);
    self.channel = -1;
    return self.notified;
}

void Scheduler::notify(int channel) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every waiter on the channel becomes ready, so each has to check again for what it waited
    // for.
    for (auto& a : actors_) {
        if (a->state == State::WAITING && a->channel == channel) {
            a->state = State::READY;
            a->notified = true;
        }
    }
}

void Scheduler::abort(const std::string& why) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!aborting_) abort_reason_ = why;
    aborting_ = true;
}

}  // namespace urnkeep::sim
