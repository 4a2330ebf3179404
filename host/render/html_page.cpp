/*
 * Builds HTML and SVG as plain strings, which callers join into a body for Page to wrap. Escaped
 * is the one function here that escapes: Page, Mark and the plots insert titles, words, colours
 * and names as they get them, so text from elsewhere has to go through Escaped first. LinePlot and
 * Histogram draw into the same fixed frame of viewBox units, and LinePlot scales its points with
 * the ranges from Extent. PosePlots sorts a trail's samples into series and hands them to
 * LinePlot. No state is kept between calls.
 */
#include "host/render/html_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "host/common/numbers.h"
#include "host/common/text_escape.h"

namespace host::html {

namespace {

// Nothing is loaded from anywhere: style inline, no script, images none.
constexpr char kPolicy[] = "default-src 'none'; style-src 'unsafe-inline'";

constexpr char kStyle[] = R"css(
:root { color-scheme: light; }
body { font: 14px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; margin: 24px auto; max-width: 1100px; padding: 0 16px; color: #1f2328; background: #fff; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 28px 0 8px; border-bottom: 1px solid #d0d7de; padding-bottom: 4px; }
h3 { font-size: 15px; margin: 18px 0 6px; }
.sub { color: #57606a; margin: 0 0 12px; word-break: break-all; }
.verdict { font-size: 16px; font-weight: 600; padding: 10px 14px; border-radius: 6px; margin: 12px 0; }
.verdict.pass { background: #dafbe1; color: #116329; }
.verdict.fail { background: #ffebe9; color: #a40e26; }
.verdict.warn { background: #fff8c5; color: #7d4e00; }
table { border-collapse: collapse; width: 100%; margin: 6px 0 12px; }
th, td { text-align: left; vertical-align: top; padding: 3px 8px; border-bottom: 1px solid #eaeef2; }
th { background: #f6f8fa; font-weight: 600; }
td.num { font-variant-numeric: tabular-nums; white-space: nowrap; }
code, pre, td.mono { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: 12.5px; }
pre { background: #f6f8fa; padding: 8px 10px; overflow-x: auto; margin: 6px 0; }
.mark { font-weight: 700; text-transform: uppercase; font-size: 12px; padding: 1px 6px; border-radius: 4px; white-space: nowrap; }
.mark.pass { background: #dafbe1; color: #116329; }
.mark.fail { background: #cf222e; color: #fff; }
.mark.warn { background: #fff8c5; color: #7d4e00; }
.mark.skip { background: #eaeef2; color: #57606a; }
tr.fail td { background: #fff5f5; }
tr.warn td { background: #fffbe6; }
.note { color: #57606a; }
.plots { display: flex; flex-wrap: wrap; gap: 12px; }
.plots svg { flex: 1 1 480px; max-width: 720px; height: auto; border: 1px solid #eaeef2; }
td code { white-space: nowrap; }
svg text { font: 11px system-ui, sans-serif; fill: #57606a; }
svg .title { font-size: 12px; font-weight: 600; fill: #1f2328; }
)css";

// snprintf stops at the end of the buffer, so no more than 47 characters come back.
std::string Fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The range a plot's axis shows: every finite value, widened when they are one.
std::pair<double, double> Extent(const std::vector<double> &values) {
    // The ends start crossed, so the first finite value replaces both, and they stay crossed when
    // there is none.
    double least = std::numeric_limits<double>::infinity(), most = -std::numeric_limits<double>::infinity();
    for (const double value : values) {
        if (!std::isfinite(value)) continue;
        least = std::min(least, value);
        most = std::max(most, value);
    }
    // Empty input, or nothing but NaN and infinities, ends here with a range that still has a
    // width to divide by.
    if (least > most) return {-1.0, 1.0};
    if (least == most) {
        // A tenth of the value on either side: 5 alone gives 4.5 to 5.5. Zero has no tenth, so it
        // gets a pad of 1 and gives -1 to 1, and the floor of 1e-9 keeps a width around values
        // very near zero.
        const double pad = std::max(1e-9, std::abs(least) * 0.1 + (least == 0 ? 1.0 : 0.0));
        return {least - pad, most + pad};
    }
    return {least, most};
}

// In viewBox units, with y growing downwards, so kTop is less than kBottom. The area inside is 640
// by 184; the 64 on the left hold the y labels, and the 38 below hold two lines of text, at
// kBottom + 16 and kBottom + 32.
constexpr double kWidth = 720, kHeight = 250;
constexpr double kLeft = 64, kRight = 704, kTop = 28, kBottom = 212;

}  // namespace

// Printable runs first, so the entities added here are not seen by it. Both kinds of quote are
// replaced too, which lets the result stand inside an attribute. Use it once per text: a second
// pass would turn the & of an entity into &amp;.
std::string Escaped(std::string_view text) {
    std::string out;
    for (const char c : Printable(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Title and body go in unchanged, so both must already be HTML. The policy stands ahead of the
// style element because a policy in a meta element does not govern what comes before it.
std::string Page(const std::string &title, const std::string &body) {
    return std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n") +
           "<meta http-equiv=\"Content-Security-Policy\" content=\"" + kPolicy + "\">\n" +
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" + title + "</title>\n<style>" + kStyle +
           "</style>\n</head>\n<body>\n" + body + "</body>\n</html>\n";
}

// The tone becomes a CSS class and needs a matching .mark rule in kStyle to get its colour; the
// word may hold no raw markup characters.
std::string Mark(const std::string &tone, const std::string &word) {
    return "<span class=\"mark " + tone + "\">" + word + "</span>";
}

std::string LinePlot(const std::string &title, const std::string &yLabel, const std::vector<Series> &series) {
    std::vector<double> xs, ys;
    for (const Series &line : series) {
        for (const auto &[x, y] : line.points) {
            xs.push_back(x);
            ys.push_back(y);
        }
    }
    // One pair of ranges for all the series, so that they share the axes. The x values are
    // gathered apart from the y values: a point whose y is NaN still widens the frame axis, though
    // it is drawn as a gap.
    const std::pair<double, double> xRange = Extent(xs), yRange = Extent(ys);
    const double x0 = xRange.first, x1 = xRange.second, y0 = yRange.first, y1 = yRange.second;
    // Linear from the range to the frame: with x from 0 to 100, frame 25 lands at 64 + 0.25 * 640
    // = 224. The division relies on Extent having widened a range of one value.
    const auto px = [&](double x) { return kLeft + (x - x0) / (x1 - x0) * (kRight - kLeft); };
    // Subtracted from kBottom because SVG's y grows downwards: y0 lands at 212 and y1 at 28.
    const auto py = [&](double y) { return kBottom - (y - y0) / (y1 - y0) * (kBottom - kTop); };
    std::string svg = "<svg viewBox=\"0 0 " + Fixed(kWidth, 0) + " " + Fixed(kHeight, 0) + "\" role=\"img\">\n<title>" + title + "</title>\n";
    svg += "<text class=\"title\" x=\"" + Fixed(kLeft, 0) + "\" y=\"16\">" + title + "</text>\n";
    svg += "<rect x=\"" + Fixed(kLeft, 0) + "\" y=\"" + Fixed(kTop, 0) + "\" width=\"" + Fixed(kRight - kLeft, 0) + "\" height=\"" +
           Fixed(kBottom - kTop, 0) + "\" fill=\"none\" stroke=\"#d0d7de\"/>\n";
    // Three values on the y axis, the first and last frame on the x axis.
    for (int step = 0; step <= 2; ++step) {
        // Bottom, middle and top of the range: for -1 to 1 the values are -1, 0 and 1, at heights
        // 212, 120 and 28.
        const double value = y0 + (y1 - y0) * step / 2.0;
        const double y = py(value);
        svg += "<line x1=\"" + Fixed(kLeft, 0) + "\" x2=\"" + Fixed(kRight, 0) + "\" y1=\"" + Fixed(y, 1) + "\" y2=\"" + Fixed(y, 1) +
               "\" stroke=\"#eaeef2\"/>\n";
        // A text's y is its baseline, so 4 units further down centres the label on its grid line.
        svg += "<text x=\"" + Fixed(kLeft - 6, 0) + "\" y=\"" + Fixed(y + 4, 1) + "\" text-anchor=\"end\">" + ShowSixDigits(value) + "</text>\n";
    }
    svg += "<text x=\"" + Fixed(kLeft, 0) + "\" y=\"" + Fixed(kBottom + 16, 0) + "\">frame " + ShowSixDigits(x0) + "</text>\n";
    svg += "<text x=\"" + Fixed(kRight, 0) + "\" y=\"" + Fixed(kBottom + 16, 0) + "\" text-anchor=\"end\">frame " + ShowSixDigits(x1) + "</text>\n";
    svg += "<text x=\"" + Fixed((kLeft + kRight) / 2, 0) + "\" y=\"" + Fixed(kBottom + 32, 0) + "\" text-anchor=\"middle\">" + yLabel +
           " over the frames</text>\n";
    // The legend is laid out from the right edge leftwards, last series first, so that it reads in
    // the order of the series. A name takes about 7 units per byte plus a gap of 12: after a name
    // of one letter at 704 the next one ends at 685.
    double legend = kRight;
    for (auto line = series.rbegin(); line != series.rend(); ++line) {
        svg += "<text x=\"" + Fixed(legend, 0) + "\" y=\"16\" text-anchor=\"end\" style=\"fill:" + line->colour + ";font-weight:600\">" +
               line->name + "</text>\n";
        legend -= 12.0 + 7.0 * static_cast<double>(line->name.size());
    }
    for (const Series &line : series) {
        // A gap at each value that is not finite; a point alone is a dot.
        std::vector<std::vector<std::pair<double, double>>> runs(1);
        for (const auto &[x, y] : line.points) {
            if (!std::isfinite(x) || !std::isfinite(y)) {
                // A new run is opened only after one that has points, so several bad values in a
                // row make one gap. A bad value at the end leaves an empty run, which the size
                // checks below pass over.
                if (!runs.back().empty()) runs.emplace_back();
                continue;
            }
            runs.back().emplace_back(px(x), py(y));
        }
        for (const auto &run : runs) {
            // A polyline of a single point would show no line, hence the circle.
            if (run.size() == 1) {
                svg += "<circle cx=\"" + Fixed(run[0].first, 1) + "\" cy=\"" + Fixed(run[0].second, 1) + "\" r=\"2.5\" fill=\"" + line.colour +
                       "\"/>\n";
            } else if (run.size() > 1) {
                svg += "<polyline fill=\"none\" stroke-width=\"1.5\" stroke=\"" + line.colour + "\" points=\"";
                for (std::size_t at = 0; at < run.size(); ++at) {
                    svg += (at > 0 ? " " : "") + Fixed(run[at].first, 1) + "," + Fixed(run[at].second, 1);
                }
                svg += "\"/>\n";
            }
        }
    }
    return svg + "</svg>\n";
}

std::string Histogram(const std::vector<std::uint32_t> &bins, double mostUs) {
    std::uint32_t most = 0;
    for (const std::uint32_t bin : bins) most = std::max(most, bin);
    // Without bins the width is 0, which avoids dividing by zero; the loop below then draws no
    // bars.
    const double width = bins.empty() ? 0 : mostUs / static_cast<double>(bins.size());
    std::string svg = "<svg viewBox=\"0 0 " + Fixed(kWidth, 0) + " " + Fixed(kHeight, 0) + "\" role=\"img\">\n";
    const std::string title = "RunFrame times: frames in each of " + std::to_string(bins.size()) + " bins of " + Fixed(width, 1) +
                              " us, log scale";
    svg += "<title>" + title + "</title>\n<text class=\"title\" x=\"" + Fixed(kLeft, 0) + "\" y=\"16\">" + title + "</text>\n";
    svg += "<line x1=\"" + Fixed(kLeft, 0) + "\" x2=\"" + Fixed(kRight, 0) + "\" y1=\"" + Fixed(kBottom, 0) + "\" y2=\"" + Fixed(kBottom, 0) +
           "\" stroke=\"#8c959f\"/>\n";
    const double slot = bins.empty() ? 0 : (kRight - kLeft) / static_cast<double>(bins.size());
    for (std::size_t at = 0; at < bins.size(); ++at) {
        // log1p keeps a bin of one frame above zero, where a plain log would give 0. With 1000
        // frames in the fullest bin, a bin of 10 gets log(11) / log(1001), about 0.35 of the full
        // height, where a linear scale would give it 0.01.
        const double share = bins[at] == 0 || most == 0 ? 0.0 : std::log1p(bins[at]) / std::log1p(most);
        // Room above the tallest bar for its count.
        const double height = std::max(bins[at] > 0 ? 2.0 : 0.0, share * (kBottom - kTop - 16));
        const double x = kLeft + slot * static_cast<double>(at);
        // One unit is left free on either side of a bar: 20 bins have slots of 32 and bars of 30.
        // With very many bins the bar stays at least 1 wide. The inner title element is what a
        // browser shows on hovering.
        svg += "<rect x=\"" + Fixed(x + 1, 1) + "\" y=\"" + Fixed(kBottom - height, 1) + "\" width=\"" + Fixed(std::max(1.0, slot - 2), 1) +
               "\" height=\"" + Fixed(height, 1) + "\" fill=\"#0969da\"><title>" + std::to_string(bins[at]) +
               (bins[at] == 1 ? " frame" : " frames") + " from " + Fixed(width * static_cast<double>(at), 1) + " to " +
               Fixed(width * static_cast<double>(at + 1), 1) + " us</title></rect>\n";
        if (bins[at] > 0) {
            svg += "<text x=\"" + Fixed(x + slot / 2, 1) + "\" y=\"" + Fixed(kBottom - height - 4, 1) + "\" text-anchor=\"middle\">" +
                   std::to_string(bins[at]) + "</text>\n";
        }
    }
    svg += "<text x=\"" + Fixed(kLeft, 0) + "\" y=\"" + Fixed(kBottom + 16, 0) + "\">0 us</text>\n";
    svg += "<text x=\"" + Fixed(kRight, 0) + "\" y=\"" + Fixed(kBottom + 16, 0) + "\" text-anchor=\"end\">" + Fixed(mostUs, 1) + " us</text>\n";
    svg += "<text x=\"" + Fixed((kLeft + kRight) / 2, 0) + "\" y=\"" + Fixed(kBottom + 32, 0) +
           "\" text-anchor=\"middle\">time RunFrame took</text>\n";
    return svg + "</svg>\n";
}

// The trail may hold fewer samples than there were updates, so the titles say how many of them are
// drawn.
std::string PosePlots(const PoseTrail &trail, std::uint64_t updates) {
    static const char *const colours[] = {"#cf222e", "#1a7f37", "#0969da", "#8250df"};
    std::vector<Series> position(3), rotation(4);
    for (std::size_t part = 0; part < 3; ++part) position[part] = Series{kVectorParts[part], colours[part], {}};
    // Shifted by three: part 0 takes the fourth colour, and parts 1 to 3 take the colours of the
    // three position parts, in order.
    for (std::size_t part = 0; part < 4; ++part) rotation[part] = Series{kQuaternionParts[part], colours[(part + 3) % 4], {}};
    // Values that are not finite are passed on as they are, since LinePlot turns them into gaps.
    for (const PoseSample &sample : trail.Samples()) {
        for (std::size_t part = 0; part < 3; ++part) position[part].points.emplace_back(sample.frame, sample.position[part]);
        for (std::size_t part = 0; part < 4; ++part) rotation[part].points.emplace_back(sample.frame, sample.rotation[part]);
    }
    const std::size_t kept = trail.Samples().size();
    const std::string of = kept == updates ? "every pose, " + std::to_string(kept)
                                           : std::to_string(kept) + " of " + std::to_string(updates) + " poses, evenly spread";
    return "<div class=\"plots\">\n" + LinePlot("position (" + of + ")", "position", position) +
           LinePlot("rotation quaternion (" + of + ")", "rotation", rotation) + "</div>\n";
}

}  // namespace host::html
