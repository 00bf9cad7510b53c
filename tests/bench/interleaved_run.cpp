/*
 * Runs the interleaved latency measurement. Each round sends one payment to each lane's simulator
 * in turn, waits on that lane's arrival board for every milestone, then pauses before the next
 * lane. Warm-up rounds are sent but not counted. CPU is sampled when the first measured round
 * begins and again after the loop. Duplicate and unexpected counts are read from each board at the
 * end.
 */
#include "interleaved_run.h"

#include "sim_control.h"

#include <thread>

namespace qinghe::bench {

namespace {

// Sleeps `duration` in short slices, so that Ctrl-C is noticed.
void pause(std::chrono::milliseconds duration, const std::atomic<bool>& interrupted) {
    // Slices last at most 20 ms, so an interrupt is noticed within about that. A non-positive
    // remainder ends the loop at once.
    const auto until = Clock::now() + duration;
    while (!interrupted.load() && Clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
    }
}

} // namespace

std::string payment_amount(int index) {
    const int cents = index % 100;
    // Index 7 gives cents 7 and "1" + ".0" + "7" = "1.07"; index 205 gives "3.05".
    return std::to_string(1 + index / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents);
}

std::vector<ClientRun> run_interleaved(const std::vector<Lane>& lanes, const RunOptions& options,
                                       const std::atomic<bool>& interrupted, std::string& error) {
    std::vector<ClientRun> runs(lanes.size());
    // -1 marks a lane never sampled (the run stopped during warm-up), so its `cpu_seconds` stays
    // -1.
    std::vector<double> cpu_at_start(lanes.size(), -1);
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        runs[i].name = lanes[i].client->name();
        runs[i].milestones = lanes[i].client->milestones();
    }
    const int rounds = options.warmup + options.payments;
    for (int round = 0; round < rounds && error.empty() && !interrupted.load(); ++round) {
        const bool measured = round >= options.warmup;
        // With warmup 5, CPU is sampled just before the sixth round's first payment.
        if (round == options.warmup) {
            for (std::size_t i = 0; i < lanes.size(); ++i) {
                cpu_at_start[i] = lanes[i].client->cpu_seconds();
            }
        }
        for (std::size_t i = 0; i < lanes.size() && !interrupted.load(); ++i) {
            ClientRun& run = runs[i];
            const std::string amount = payment_amount(round);
            // A client not ready in time is only counted as unsettled; the payment is sent anyway.
            if (!lanes[i].client->settle(Clock::now() + options.timeout, interrupted)) {
                ++run.unsettled;
            }
            // Taken before the `pay` command, so each latency includes that command's round trip.
            const Clock::time_point sent = Clock::now();
            const nlohmann::json reply =
                sim_command(lanes[i].control_url, "pay", {{"amount", amount}});
            if (!command_succeeded(reply)) {
                error = "the simulator of " + run.name + " refused a payment: " + reply.dump();
                // This leaves the lane loop; the outer condition on `error` then stops further
                // rounds.
                break;
            }
            const auto reached = lanes[i].client->board().wait_for(
                amount, run.milestones, sent + options.timeout, interrupted);
            if (interrupted.load()) {
                break;
            }
            if (measured) {
                ++run.measured;
                // A payment that misses any milestone adds no latency to any milestone, so every
                // latency list covers the same payments.
                if (reached.size() < run.milestones.size()) {
                    ++run.missed;
                } else {
                    for (const auto& [milestone, when] : reached) {
                        run.latencies_ms[milestone].push_back(milliseconds_between(sent, when));
                    }
                }
            }
            pause(options.gap, interrupted);
        }
    }
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const double now = lanes[i].client->cpu_seconds();
        // Both samples must be valid (not negative) before a difference is taken.
        if (cpu_at_start[i] >= 0 && now >= 0) {
            runs[i].cpu_seconds = now - cpu_at_start[i];
        }
        runs[i].duplicates = lanes[i].client->board().duplicates();
        runs[i].unexpected = lanes[i].client->board().unexpected();
    }
    return runs;
}

} // namespace qinghe::bench
