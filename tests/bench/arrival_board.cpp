/*
 * Test bench record of when each amount's milestones were seen. Marking threads add timestamps
 * under one mutex and wake any waiters. wait_for blocks until every requested milestone of an
 * amount has arrived, the deadline passes or the interrupt flag rises. Counters keep duplicate and
 * unexpected marks, and notice_amount pulls out the amount text that keys the board.
 */
#include "arrival_board.h"

namespace qinghe::bench {

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void ArrivalBoard::mark(const std::string& amount, const std::string& milestone,
                        Clock::time_point when) {
    {
        std::lock_guard lock(mutex_);
        // The first time seen for a milestone is kept; a repeat leaves that time alone and is only
        // counted.
        if (!arrivals_[amount].emplace(milestone, when).second) {
            ++duplicates_;
        }
    }
    marked_.notify_all();
}

void ArrivalBoard::mark_unexpected() {
    std::lock_guard lock(mutex_);
    ++unexpected_;
}

std::map<std::string, Clock::time_point>
ArrivalBoard::wait_for(const std::string& amount, const std::vector<std::string>& milestones,
                       Clock::time_point deadline, const std::atomic<bool>& interrupted) {
    std::unique_lock lock(mutex_);
    auto all_reached = [&] {
        const auto it = arrivals_.find(amount);
        if (it == arrivals_.end()) {
            return false;
        }
        for (const std::string& milestone : milestones) {
            if (it->second.count(milestone) == 0) {
                return false;
            }
        }
        return true;
    };
    // Short slices, so that Ctrl-C is noticed while a notice is awaited.
    while (!all_reached() && !interrupted.load() && Clock::now() < deadline) {
        // No wait lasts more than 100 ms: with a deadline 250 ms away, the loop wakes at 100, 200
        // and 250 ms to recheck the flag.
        marked_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    }
    const auto it = arrivals_.find(amount);
    // Returns whatever has arrived, which may be only some of the milestones or an empty map, so
    // the caller tells a timeout by what is missing.
    return it == arrivals_.end() ? std::map<std::string, Clock::time_point>{} : it->second;
}

int ArrivalBoard::duplicates() const {
    std::lock_guard lock(mutex_);
    return duplicates_;
}

int ArrivalBoard::unexpected() const {
    std::lock_guard lock(mutex_);
    return unexpected_;
}

std::string notice_amount(const std::string& content) {
    const std::string marker = "收款金额：￥";
    const auto start = content.find(marker);
    if (start == std::string::npos) {
        return {};
    }
    const auto from = start + marker.size();
    const auto end = content.find("<br/>", from);
    // Yields the text between the marker and the next "<br/>", such as "12.50"; it is empty when
    // either of the two is absent.
    return end == std::string::npos ? std::string() : content.substr(from, end - from);
}

} // namespace qinghe::bench
