// A log sink that keeps every line it is given, in order, with the thread
// that delivered it. Safe to use from several threads.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/driver_log.h"

class RecordingLog final : public vr::IDriverLog {
public:
    void Log(const char *pchLogMessage) override {
        const std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(pchLogMessage);
        threads.push_back(std::this_thread::get_id());
    }

    std::vector<std::string> Lines() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    std::vector<std::thread::id> Threads() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

    void Clear() {
        const std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
        threads.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
};
