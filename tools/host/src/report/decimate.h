// report/: the --report page: the measurement's signals, frames and output as one HTML file.
//
// Signal values over time, reduced to a bounded number of time columns in
// one pass: each column keeps its first, smallest, largest and last point,
// so that a line drawn through them looks as the full series would at that
// width, spikes included. Columns start 1 ms wide and double (merging in
// pairs) whenever a point falls beyond the last column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvhost::report {

struct Point {
    int64_t us = 0;  // microseconds since the start of the measurement
    double value = 0;
};

struct Column {
    uint32_t count = 0;
    Point first, min, max, last;
};

// `series` value series sharing their times (the signals of one message).
// Only the columns that hold points are stored: memory grows with the
// points, up to `columns` columns.
class ColumnSeries {
public:
    ColumnSeries(size_t series, size_t columns);

    // Adds one point to every series at time `us` (values[i] for series i;
    // a series whose `present` entry is 0 gets none: a multiplexed
    // signal the frame does not carry). Times below 0 count as 0.
    void add(int64_t us, const double* values, const std::vector<uint8_t>& present);
    // Halves the number of columns in use by merging them in pairs.
    void halve();

    size_t series() const { return series_; }
    size_t columns() const { return columns_; }
    // Columns that hold points, each with a Column per series.
    size_t stored() const { return index_.size(); }
    int64_t columnUs() const { return widthUs_; }
    // The points to draw for one series, in time order, without repeats:
    // a column's first, smallest, largest and last point.
    std::vector<Point> points(size_t series) const;

private:
    Column* at(size_t slot) { return &data_[slot * series_]; }
    const Column* at(size_t slot) const { return &data_[slot * series_]; }
    // The stored slot of column `column`, made where it is missing.
    size_t slotOf(int64_t column);
    void widen();

    size_t series_;
    size_t columns_;
    int64_t widthUs_ = 1000;
    std::vector<int64_t> index_;  // the column number of each stored slot, ascending
    std::vector<Column> data_;    // series_ Columns per stored slot
    size_t slot_ = 0;             // the slot of the last point
};

// Column `a` followed by column `b`, as one.
Column merge(const Column& a, const Column& b);

}  // namespace qvhost::report
