#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qinghe::bench {

using Clock = std::chrono::steady_clock;

/// Milliseconds from `from` to `to`.
double milliseconds_between(Clock::time_point from, Clock::time_point to);

/// Where a client under measurement marks when each payment notice reached each of its
/// milestones ("message line", "sync reply", later "bill line", ...). Notices are known by their
/// amount text, which the run makes unique. Clients mark from their own threads; the run waits.
class ArrivalBoard {
public:
    /// Records that the notice of `amount` reached `milestone` at `when`. A notice seen again at
    /// the same milestone keeps its first time and counts as a duplicate.
    void mark(const std::string& amount, const std::string& milestone, Clock::time_point when);
    /// Records a notice whose amount is not one the run sent (or cannot be read).
    void mark_unexpected();

    /// Waits until the notice of `amount` has reached every one of `milestones`, `deadline`
    /// passes or `interrupted` is raised; the time of each milestone reached so far.
    std::map<std::string, Clock::time_point> wait_for(const std::string& amount,
                                                      const std::vector<std::string>& milestones,
                                                      Clock::time_point deadline,
                                                      const std::atomic<bool>& interrupted);

    int duplicates() const;
    int unexpected() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable marked_;
    std::map<std::string, std::map<std::string, Clock::time_point>> arrivals_;
    int duplicates_ = 0;
    int unexpected_ = 0;
};

/// The amount of a payment notice's content ("收款金额：￥12.50<br/>..." gives "12.50"), in the
/// UTF-8 text the service sends; empty when the content holds none.
std::string notice_amount(const std::string& content);

} // namespace qinghe::bench
