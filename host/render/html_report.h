// The run's report and the check's results as one HTML page each, for a
// browser: verdicts first, frame times drawn, and each device's position and
// rotation plotted over the frames.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/check/runner.h"
#include "host/render/check_report.h"
#include "host/run/report_model.h"
#include "host/supervisor/supervisor.h"

namespace host {

std::string RunHtml(const Report &report, const std::string &version);

// A device's path in one scenario of the check.
struct DevicePath {
    std::string serial;
    std::string scenario;
    std::uint32_t objectId = 0;
    std::uint64_t updates = 0;
    PoseTrail trail;
};

// Gathers the paths of the devices of one scenario from its events, bounded
// as the run's report is. [called one at a time]
class PathListener final : public supervisor::Listener {
public:
    explicit PathListener(std::string scenario) : scenario(std::move(scenario)) {}
    void Event(const worker::Event &event) override;
    // Every device posed, in the order of its object id.
    std::vector<DevicePath> Paths() const;

private:
    std::string scenario;
    std::map<std::uint8_t, std::string> announcing;  // by thread: the serial of an announcement open there
    std::map<std::uint32_t, std::string> serials;    // by object id
    std::map<std::uint32_t, DevicePath> paths;       // by object id
};

// The devices' paths to plot: for each serial, the scenario that posed it most.
std::vector<DevicePath> PathsToPlot(const std::vector<std::unique_ptr<PathListener>> &scenarios);

std::string CheckHtml(const check::CheckReport &report, const CheckShown &shown, const std::vector<DevicePath> &paths);

}  // namespace host
