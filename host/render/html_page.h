// The pieces of the host's HTML pages: one self-contained document (its
// style inline, no script, nothing fetched: its policy forbids any load),
// text from the module escaped, and plots drawn as inline SVG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/run/report_model.h"

namespace host::html {

// Text for a page: the module's bytes as the text report shows them, then
// HTML's own escapes.
std::string Escaped(std::string_view text);

// The whole document around body.
std::string Page(const std::string &title, const std::string &body);

// A verdict's word in its colour: "pass", "fail", "warn" or "skip".
std::string Mark(const std::string &tone, const std::string &word);

// One line of a plot: its points (x, y), NaN and the infinities left out
// as gaps.
struct Series {
    std::string name;
    std::string colour;
    std::vector<std::pair<double, double>> points;
};

// A line plot over the frames; what it says in words goes into its title.
std::string LinePlot(const std::string &title, const std::string &yLabel, const std::vector<Series> &series);

// Frames per bin of equal width from 0 to mostUs, the heights on a log
// scale so that a few slow frames still show.
std::string Histogram(const std::vector<std::uint32_t> &bins, double mostUs);

// A device's position and rotation over the frames, from its kept path.
std::string PosePlots(const PoseTrail &trail, std::uint64_t updates);

}  // namespace host::html
