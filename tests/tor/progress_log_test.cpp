// Which of tor's bootstrap status events become log lines: a bootstrap as tor reports it over the
// control port, fed through the parser, at given moments.
#include "tor/progress_log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hushbox::tor {
namespace {

using namespace std::chrono_literals;

// One status event and the exact line it must produce; an empty `logged` means the event must stay
// silent.
struct Step {
    std::string event;
    std::chrono::milliseconds at;  // since the first event
    std::optional<std::string> logged;
};

// One log lives through all steps, so each expectation depends on the lines logged before it.
// Times are passed in rather than slept through, which lets a replay span minutes and still finish
// at once.
void replay(const std::vector<Step>& steps) {
    ProgressLog log;
    const auto start = ProgressLog::Clock::time_point{} + 1h;
    for (const Step& step : steps) {
        auto status = tor_layer::parse_bootstrap_status(step.event);
        ASSERT_TRUE(status) << step.event;
        EXPECT_EQ(log.line_for(*status, start + step.at), step.logged) << step.event << " at " << step.at.count();
    }
}

// The gap is 3 s, counted from the last line logged and not from the last event. After the line at
// 0 ms, 2999 ms is silent and 3000 ms logs; 5000 ms is then only 2 s later and silent, while 6500
// ms is 3.5 s later and logs.
TEST(ProgressLog, AFastBootstrapLogsItsFirstStatusAndThenAtMostOneLinePerGap) {
    replay({
        {R"(250-status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=0 TAG=starting SUMMARY="Starting")", 0ms,
         "[tor] bootstrap 0 %: Starting"},
        {R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=conn SUMMARY="Connecting to a relay")", 200ms, {}},
        {R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=10 TAG=conn_done SUMMARY="Connected to a relay")", 400ms, {}},
        {R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=14 TAG=handshake SUMMARY="Handshaking with a relay")", 2999ms, {}},
        {R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=15 TAG=handshake_done SUMMARY="Handshake with a relay done")",
         3000ms, "[tor] bootstrap 15 %: Handshake with a relay done"},
        {R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=50 TAG=loading_descriptors SUMMARY="Loading relay descriptors")",
         5000ms, {}},
        {R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=75 TAG=enough_dirinfo SUMMARY="Loaded enough directory info to build circuits")",
         6500ms, "[tor] bootstrap 75 %: Loaded enough directory info to build circuits"},
        // The end is warm_up's to announce.
        {R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=100 TAG=done SUMMARY="Done")", 60s, {}},
    });
}

// A warning gets no exemption from the gap: at 11 s it comes 1 s after the last line and is held
// back. That does not count as logged, so its next report at 13 s gets the line. At 30 s and 300 s
// only COUNT has changed, which is no news. At 301 s the warning is gone, so the text differs from
// the last line and is logged again.
TEST(ProgressLog, AStuckBootstrapLogsEachNewWarningOnceAndRepeatsNothing) {
    const char* unreachable =
        R"(650 STATUS_CLIENT WARN BOOTSTRAP PROGRESS=5 TAG=conn SUMMARY="Connecting to a relay" WARNING="Network is unreachable" REASON=NOROUTE COUNT=%d RECOMMENDATION=ignore HOSTID="7A6C3B4D81E31B4E3B0B79B8B43D1C8E22B2C3D9" HOSTADDR="128.31.0.39:9101")";
    // Fills in COUNT by replacing the two characters of "%d", so the events differ in nothing
    // else.
    auto numbered = [&](int count) {
        std::string event = unreachable;
        return event.replace(event.find("%d"), 2, std::to_string(count));
    };
    replay({
        {R"(250-status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=0 TAG=starting SUMMARY="Starting")", 0ms,
         "[tor] bootstrap 0 %: Starting"},
        {R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=conn SUMMARY="Connecting to a relay")", 10s,
         "[tor] bootstrap 5 %: Connecting to a relay"},
        {numbered(1), 11s, {}},
        {numbered(2), 13s, "[tor] bootstrap 5 %: Connecting to a relay (Network is unreachable)"},
        {numbered(3), 30s, {}},
        {numbered(4), 300s, {}},
        {R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=conn SUMMARY="Connecting to a relay")", 301s,
         "[tor] bootstrap 5 %: Connecting to a relay"},
    });
}

}  // namespace
}  // namespace hushbox::tor
