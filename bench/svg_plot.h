// Line charts as SVG files for the report: a logarithmic or linear x axis,
// a linear y axis from zero, one polyline with markers per series, a
// legend.
#pragma once

#include <string>
#include <vector>

namespace vexbench {

struct Series {
    std::string name;
    std::vector<std::pair<double, double>> points;  // x, y
    bool dashed = false;
};

struct Chart {
    std::string title;
    std::string xLabel;
    std::string yLabel;
    bool logX = false;
    std::vector<Series> series;
};

// The chart as the text of an SVG document.
std::string Svg(const Chart& chart);

}  // namespace vexbench
