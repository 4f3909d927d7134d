// tor's bootstrap status lines, as events and as the GETINFO answer.
#include "platform/tor/bootstrap_status.hpp"

#include <gtest/gtest.h>

namespace hushbox::tor_layer {
namespace {

// Event lines starting with 650 and the GETINFO answer starting with 250- must give the same
// fields, so one parser can serve both.
TEST(BootstrapStatus, ReadsProgressPhaseSummaryAndWarning) {
    struct Case {
        std::string line;
        int progress;
        std::string tag;
        std::string summary;
        std::string warning;
    };
    for (const Case& c : {
             Case{R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=100 TAG=done SUMMARY="Done")", 100, "done", "Done", ""},
             Case{R"(250-status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=0 TAG=starting SUMMARY="Starting")", 0,
                  "starting", "Starting", ""},
             Case{R"(650 STATUS_CLIENT WARN BOOTSTRAP PROGRESS=5 TAG=conn SUMMARY="Connecting to a relay" WARNING="Connection refused" REASON=CONNECTREFUSED COUNT=3 RECOMMENDATION=ignore HOSTID="ABC" HOSTADDR="127.0.0.1:1")",
                  5, "conn", "Connecting to a relay", "Connection refused"},
             Case{R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=14 TAG=handshake SUMMARY="Say \"hi\" \\ ok")", 14,
                  "handshake", R"(Say "hi" \ ok)", ""},
         }) {
        auto status = parse_bootstrap_status(c.line);
        ASSERT_TRUE(status) << c.line;
        EXPECT_EQ(status->progress, c.progress);
        EXPECT_EQ(status->tag, c.tag);
        EXPECT_EQ(status->summary, c.summary);
        EXPECT_EQ(status->warning, c.warning);
    }
}

TEST(BootstrapStatus, OtherLinesAreNotStatuses) {
    // A status needs a PROGRESS that is a whole number from 0 to 100: 101, -1 and 5x are refused,
    // as is a line with only a TAG. An unterminated quote spoils the line even though its progress
    // is valid.
    for (const char* line : {
             "650 STATUS_CLIENT NOTICE CIRCUIT_ESTABLISHED",
             "650 STATUS_CLIENT NOTICE BOOTSTRAP TAG=done",
             "650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=101 TAG=done",
             "650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=-1",
             "650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5x",
             R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 SUMMARY="unterminated)",
             "250 OK",
             "",
         }) {
        EXPECT_FALSE(parse_bootstrap_status(line)) << line;
    }
}

}  // namespace
}  // namespace hushbox::tor_layer
