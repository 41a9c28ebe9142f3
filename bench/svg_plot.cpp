/*
 * Builds a line chart as the text of one SVG document on a fixed 720 by 420 canvas and returns it;
 * nothing is written to disk here. Svg first scans the points for the axis ranges, rounds those
 * ranges to tidy ends, and from them makes the two mappings from data to canvas coordinates. It
 * then writes the elements from back to front, since later SVG elements cover earlier ones:
 * background, grid, frame, then the series with their legend rows. On a logarithmic chart, points
 * with x at or below zero are left out in every pass.
 */
#include "bench/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace vexbench {
namespace {

constexpr double kWidth = 720;
constexpr double kHeight = 420;
constexpr double kLeft = 80;
constexpr double kRight = 190;  // room for the legend
constexpr double kTop = 40;
constexpr double kBottom = 60;
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b"};

std::string Number(double value)
{
    char text[32];
    // Zero is tested first because it would otherwise count as below 0.01 and print as 0e+00. For
    // example 2500 stays 2500, while 100000 becomes 1e+05.
    if (value != 0 && (std::fabs(value) >= 10000 || std::fabs(value) < 0.01))
        std::snprintf(text, sizeof text, "%.0e", value);
    else
        std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Covers text placed between tags, which is how Svg uses it. Quotes pass unchanged, so the result
// does not suit an attribute value.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// A round step that cuts [0, top] into about five.
double Step(double top)
{
    // The top must be above zero for the logarithm; Svg sees to that. A top of 1200 gives raw 240
    // and power 100, so the first factor that fits is 2.5 and the step is 250.
    const double raw = top / 5;
    const double power = std::pow(10, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= factor * power)
            return factor * power;
    // Reached only if rounding in the logarithm leaves raw just above ten powers.
    return 10 * power;
}

}  // namespace

std::string Svg(const Chart& chart)
{
    // The infinities let the first usable point set both x limits, while yMax starts at zero
    // because the y axis does.
    double xMin = INFINITY, xMax = -INFINITY, yMax = 0;
    for (const Series& series : chart.series)
        for (const auto& [x, y] : series.points) {
            if (chart.logX && x <= 0)
                continue;
            xMin = std::min(xMin, x);
            xMax = std::max(xMax, x);
            yMax = std::max(yMax, y);
        }
    // No usable points leave the limits reversed, and a single x makes them equal; px needs a
    // finite span above zero to divide by.
    if (!(xMin < xMax)) {
        xMin = chart.logX ? 1 : 0;
        xMax = chart.logX ? 10 : 1;
    }
    // Widens the range to whole decades, so 30 to 4000 becomes 10 to 10000 and the ticks start on
    // the left edge.
    if (chart.logX) {
        xMin = std::pow(10, std::floor(std::log10(xMin)));
        xMax = std::pow(10, std::ceil(std::log10(xMax)));
    }
    const double yStep = Step(yMax > 0 ? yMax : 1);
    // The top is a whole number of steps: a yMax of 42 gives step 10 and top 50.
    const double yTop = std::ceil((yMax > 0 ? yMax : 1) / yStep) * yStep;
    const double plotWidth = kWidth - kLeft - kRight;
    const double plotHeight = kHeight - kTop - kBottom;
    const auto px = [&](double x) {
        const double at = chart.logX ? (std::log10(x) - std::log10(xMin)) /
                                           (std::log10(xMax) - std::log10(xMin))
                                     : (x - xMin) / (xMax - xMin);
        return kLeft + at * plotWidth;
    };
    // SVG y grows downwards, hence the inversion: zero lands at 360 and yTop at 40.
    const auto py = [&](double y) { return kTop + plotHeight * (1 - y / yTop); };

    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << kWidth / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"14\">"
        << Escaped(chart.title) << "</text>\n";
    // Axes, grid and ticks.
    for (double y = 0; y <= yTop + yStep / 2; y += yStep) {
        // The half step of slack in the loop keeps the top line when repeated addition lands
        // slightly above yTop.
        svg << "<line x1=\"" << kLeft << "\" x2=\"" << kLeft + plotWidth << "\" y1=\"" << py(y)
            << "\" y2=\"" << py(y) << "\" stroke=\"#ddd\"/>\n"
            << "<text x=\"" << kLeft - 6 << "\" y=\"" << py(y) + 4
            << "\" text-anchor=\"end\">" << Number(y) << "</text>\n";
    }
    std::vector<double> xTicks;
    if (chart.logX) {
        // The small factor keeps the last decade despite rounding in the repeated multiplication.
        for (double x = xMin; x <= xMax * 1.001; x *= 10)
            xTicks.push_back(x);
    } else {
        const double step = Step(xMax - xMin);
        // Starts at the first multiple of the step not below xMin: with xMin 3 and step 2.5, at 5.
        for (double x = std::ceil(xMin / step) * step; x <= xMax + step / 2; x += step)
            xTicks.push_back(x);
    }
    for (double x : xTicks)
        svg << "<line x1=\"" << px(x) << "\" x2=\"" << px(x) << "\" y1=\"" << kTop << "\" y2=\""
            << kTop + plotHeight << "\" stroke=\"#eee\"/>\n"
            << "<text x=\"" << px(x) << "\" y=\"" << kTop + plotHeight + 16
            << "\" text-anchor=\"middle\">" << Number(x) << "</text>\n";
    svg << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotWidth
        << "\" height=\"" << plotHeight << "\" fill=\"none\" stroke=\"black\"/>\n"
        << "<text x=\"" << kLeft + plotWidth / 2 << "\" y=\"" << kHeight - 18
        << "\" text-anchor=\"middle\">" << Escaped(chart.xLabel) << "</text>\n"
        << "<text transform=\"translate(20," << kTop + plotHeight / 2
        << ") rotate(-90)\" text-anchor=\"middle\">" << Escaped(chart.yLabel) << "</text>\n";
    // The series and the legend.
    for (size_t i = 0; i < chart.series.size(); ++i) {
        const Series& series = chart.series[i];
        // Colours repeat after six series, so the seventh shares the first one's.
        const char* colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
        svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\""
            << (series.dashed ? " stroke-dasharray=\"6,4\"" : "") << " points=\"";
        for (const auto& [x, y] : series.points)
            if (!chart.logX || x > 0)
                svg << px(x) << "," << py(y) << " ";
        svg << "\"/>\n";
        // Markers are drawn only for a series of at most 24 points, counting any that the
        // logarithmic axis leaves out.
        for (const auto& [x, y] : series.points)
            if ((!chart.logX || x > 0) && series.points.size() <= 24)
                svg << "<circle cx=\"" << px(x) << "\" cy=\"" << py(y) << "\" r=\"3\" fill=\""
                    << colour << "\"/>\n";
        const double ly = kTop + 10 + 20 * static_cast<double>(i);
        svg << "<line x1=\"" << kWidth - kRight + 12 << "\" x2=\"" << kWidth - kRight + 36
            << "\" y1=\"" << ly << "\" y2=\"" << ly << "\" stroke=\"" << colour
            << "\" stroke-width=\"2\"" << (series.dashed ? " stroke-dasharray=\"6,4\"" : "")
            << "/>\n<text x=\"" << kWidth - kRight + 42 << "\" y=\"" << ly + 4 << "\">"
            << Escaped(series.name) << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace vexbench
