// The scenarios of the check: named sequences of the runtime's calls, each
// played in a worker of its own with every rule judging every event. They
// are scripts, the check's own steps among them, so --list shows each as the
// runtime would make it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::check {

struct Scenario {
    std::string name;
    std::string sentence;  // what it tries, for --list
    std::string script;    // in the script language; "frames" alone runs --frames
};

// Every scenario, for a check run with frames frames a statement.
std::vector<Scenario> Scenarios(std::uint32_t frames);

}  // namespace host::check
