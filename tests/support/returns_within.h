// Runs a call that must return on a thread of its own, and waits for it with
// a generous limit. A call still running after the limit is a hang: it is
// reported and the whole program ends, since its thread can be neither joined
// nor stopped, and every later test would wait on what it holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

inline void ExpectReturns(const std::string &what, std::function<void()> call,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
    };
    auto state = std::make_shared<State>();
    std::thread thread([state, call = std::move(call)] {
        call();
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->returned = true;
        state->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->changed.wait_for(lock, limit, [&] { return state->returned; })) {
        ADD_FAILURE() << what << " has not returned after " << limit.count() << " s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    lock.unlock();
    thread.join();
}
