// report/: the --report page: the measurement's signals, frames and output as one HTML file.

#include "report/decimate.h"

#include <algorithm>

namespace qvhost::report {

Column merge(const Column& a, const Column& b) {
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    Column c;
    c.count = a.count + b.count;
    c.first = a.first;
    c.last = b.last;
    c.min = b.min.value < a.min.value ? b.min : a.min;
    c.max = b.max.value > a.max.value ? b.max : a.max;
    return c;
}

ColumnSeries::ColumnSeries(size_t series, size_t columns)
    : series_(series), columns_(std::max<size_t>(2, columns & ~size_t{1})), columns_data_(series_ * columns_) {}

void ColumnSeries::widen() {
    for (size_t c = 0; c < columns_ / 2; ++c) {
        for (size_t s = 0; s < series_; ++s) at(c, s) = merge(at(2 * c, s), at(2 * c + 1, s));
    }
    for (size_t c = columns_ / 2; c < columns_; ++c) {
        for (size_t s = 0; s < series_; ++s) at(c, s) = Column{};
    }
    widthUs_ *= 2;
    column_ = 0;
    columnStartUs_ = -widthUs_;  // no column is the last one used
}

void ColumnSeries::halve() {
    widen();
    columns_ /= 2;
    columns_data_.resize(series_ * columns_);
}

void ColumnSeries::add(int64_t us, const double* values, const std::vector<uint8_t>& present) {
    if (us < 0) us = 0;
    // Frames come nearly in time order: most fall into the column of the last.
    if (us < columnStartUs_ || us >= columnStartUs_ + widthUs_) {
        while (us / widthUs_ >= static_cast<int64_t>(columns_)) widen();
        column_ = static_cast<size_t>(us / widthUs_);
        columnStartUs_ = static_cast<int64_t>(column_) * widthUs_;
    }
    const size_t c = column_;
    for (size_t s = 0; s < series_; ++s) {
        if (!present[s]) continue;
        Column& col = at(c, s);
        const Point p{us, values[s]};
        if (col.count == 0) {
            col.first = col.min = col.max = p;
        } else {
            // A point earlier than the column's first (frames from another
            // thread arrive out of order by a little) takes its place.
            if (us < col.first.us) col.first = p;
            if (p.value < col.min.value) col.min = p;
            if (p.value > col.max.value) col.max = p;
        }
        if (col.count == 0 || us >= col.last.us) col.last = p;
        ++col.count;
    }
}

std::vector<Point> ColumnSeries::points(size_t s) const {
    std::vector<Point> out;
    for (size_t c = 0; c < columns_; ++c) {
        const Column& col = at(c, s);
        if (col.count == 0) continue;
        Point four[4] = {col.first, col.min, col.max, col.last};
        // In time order (insertion sort: stable, and four is few).
        for (int i = 1; i < 4; ++i) {
            for (int k = i; k > 0 && four[k].us < four[k - 1].us; --k) std::swap(four[k], four[k - 1]);
        }
        for (const Point& p : four) {
            if (!out.empty() && out.back().us == p.us && out.back().value == p.value) continue;
            out.push_back(p);
        }
    }
    return out;
}

}  // namespace qvhost::report
