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
    : series_(series), columns_(std::max<size_t>(2, columns & ~size_t{1})) {}

void ColumnSeries::widen() {
    // Column c becomes c / 2: neighbours that meet are merged, in place.
    size_t out = 0;
    for (size_t in = 0; in < index_.size(); ++in) {
        const int64_t column = index_[in] / 2;
        if (out > 0 && index_[out - 1] == column) {
            Column* into = at(out - 1);
            const Column* from = at(in);
            for (size_t s = 0; s < series_; ++s) into[s] = merge(into[s], from[s]);
            continue;
        }
        index_[out] = column;
        if (out != in) std::copy(at(in), at(in) + series_, at(out));
        ++out;
    }
    index_.resize(out);
    data_.resize(out * series_);
    widthUs_ *= 2;
    slot_ = 0;
}

void ColumnSeries::halve() {
    widen();
    columns_ /= 2;
}

size_t ColumnSeries::slotOf(int64_t column) {
    // Frames come nearly in time order: most fall into the last slot or a new one after it.
    if (slot_ < index_.size() && index_[slot_] == column) return slot_;
    size_t slot = index_.size();
    if (index_.empty() || index_.back() < column) {
        index_.push_back(column);
        data_.resize(data_.size() + series_);
    } else {
        slot = static_cast<size_t>(std::lower_bound(index_.begin(), index_.end(), column) - index_.begin());
        if (index_[slot] != column) {
            index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(slot), column);
            data_.insert(data_.begin() + static_cast<std::ptrdiff_t>(slot * series_), series_, Column{});
        }
    }
    slot_ = slot;
    return slot;
}

void ColumnSeries::add(int64_t us, const double* values, const std::vector<uint8_t>& present) {
    if (us < 0) us = 0;
    while (us / widthUs_ >= static_cast<int64_t>(columns_)) widen();
    Column* const columns = at(slotOf(us / widthUs_));
    for (size_t s = 0; s < series_; ++s) {
        if (!present[s]) continue;
        Column& col = columns[s];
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
    for (size_t slot = 0; slot < index_.size(); ++slot) {
        const Column& col = at(slot)[s];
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
