// bus/: the simulated bus that joins a measurement's nodes, and the live buses it reaches.
//
// Frames counted per key (a network, an identifier and its kind) in bounded
// memory, whatever the number of distinct identifiers: up to `capacity` keys
// are counted; a new key that finds the table full first drops the less busy
// half, whose frames are then counted as others'. The busiest keys stay.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qvhost {

class BusiestCounts {
public:
    explicit BusiestCounts(size_t capacity = 4096) : capacity_(std::max<size_t>(capacity, 2)) {
        size_t slots = 16;
        while (slots < capacity_ * 2) slots *= 2;
        slots_.assign(slots, Slot{kEmpty, 0});
    }

    void add(uint64_t key, long frames = 1) {
        for (;;) {
            size_t i = slotOf(key);
            for (;; i = (i + 1) & (slots_.size() - 1)) {
                if (slots_[i].key == key) {
                    slots_[i].count += frames;
                    return;
                }
                if (slots_[i].key == kEmpty) break;
            }
            if (size_ < capacity_) {
                slots_[i] = Slot{key, frames};
                ++size_;
                return;
            }
            dropLessBusyHalf();
        }
    }

    // The keys kept with their frames, busiest first.
    std::vector<std::pair<uint64_t, long>> counts() const {
        std::vector<std::pair<uint64_t, long>> kept;
        kept.reserve(size_);
        for (const Slot& s : slots_) {
            if (s.key != kEmpty) kept.emplace_back(s.key, s.count);
        }
        std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        return kept;
    }
    // Frames of the keys dropped, and how many times a key was dropped.
    long otherFrames() const { return otherFrames_; }
    long droppedKeys() const { return droppedKeys_; }

private:
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    struct Slot {
        uint64_t key;
        long count;
    };
    size_t slotOf(uint64_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
    }
    void dropLessBusyHalf() {
        std::vector<Slot> kept;
        kept.reserve(size_);
        for (const Slot& s : slots_) {
            if (s.key != kEmpty) kept.push_back(s);
        }
        const size_t keep = kept.size() / 2;
        std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(keep), kept.end(),
                         [](const Slot& a, const Slot& b) { return a.count > b.count; });
        for (size_t i = keep; i < kept.size(); ++i) {
            otherFrames_ += kept[i].count;
            ++droppedKeys_;
        }
        kept.resize(keep);
        std::fill(slots_.begin(), slots_.end(), Slot{kEmpty, 0});
        for (const Slot& s : kept) {
            size_t i = slotOf(s.key);
            while (slots_[i].key != kEmpty) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = s;
        }
        size_ = keep;
    }

    size_t capacity_;
    std::vector<Slot> slots_;
    size_t size_ = 0;
    long otherFrames_ = 0;
    long droppedKeys_ = 0;
};

}  // namespace qvhost
