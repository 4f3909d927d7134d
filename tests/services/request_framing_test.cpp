// Where a request ends in the bytes received so far: a connection is handed to a worker only
// once its request is whole, and anything the framing cannot vouch for is handed over as it is.
#include <gtest/gtest.h>

#include "services/common/request_framing.hpp"

namespace hushbox::services {
namespace {

using State = RequestFraming::State;

// Small enough for rows to sit on both sides of the limit: a declared body of 100 bytes is framed,
// one of 101 is not.
constexpr std::size_t kMaxBody = 100;
// Stops after the Host line, before the empty line that closes a head, so each use adds its own
// headers and then that empty line.
const std::string kPost = "POST /v1/relay/deliver HTTP/1.1\r\nHost: x\r\n";

// One row of either table. The tests read length only where Complete is expected; the 0 in other
// rows is a filler.
struct FramingCase {
    std::string name;
    std::string received;
    State state;
    std::size_t length;  // for Complete: where the first request ends; Unframed: everything received
    bool expects_continue = false;
};

TEST(RequestFraming, FindsTheEndOfOneRequestOrSaysWhatIsMissing) {
    const std::string get = "GET /v1/relay/poll/x HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string chunked = kPost + "Transfer-Encoding: chunked\r\n\r\n";
    // Lengths are counted by hand from the end of the shared prefix. In "body whole" the header
    // line takes 19 bytes with its blanks, the two line ends 4 and the body 5, which gives 28; the
    // trailing GET belongs to the next request. In "chunks whole" the parts are 9 + 5 + 3 + 4 + 5
    // = 26, so size lines, extension and line ends all count towards the length, not just the
    // data.
    const std::vector<FramingCase> cases = {
        {"no byte yet", "", State::Incomplete, 0},
        {"head cut short", get.substr(0, get.size() - 1), State::Incomplete, 0},
        {"head without body", get, State::Complete, get.size()},
        {"a pipelined second request is left over", get + get, State::Complete, get.size()},
        {"body still coming", kPost + "Content-Length: 5\r\n\r\n{\"a\"", State::Incomplete, 0},
        {"body whole", kPost + "content-length:  5 \r\n\r\n{\"a\"}GET", State::Complete, kPost.size() + 28},
        {"body at the limit", kPost + "Content-Length: 100\r\n\r\n" + std::string(100, 'b'), State::Complete,
         kPost.size() + 23 + 100},
        {"continue asked before the body", kPost + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n", State::Incomplete,
         0, true},
        {"no continue once the body is here", kPost + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n{}",
         State::Complete, kPost.size() + 45},
        {"chunks whole", chunked + "3;ext=1\r\n{\"a\r\n2\r\n\"}\r\n0\r\n\r\n", State::Complete, chunked.size() + 26},
        {"chunks with a trailer", chunked + "2\r\n{}\r\n0\r\nX-T: 1\r\n\r\n", State::Complete, chunked.size() + 20},
        {"chunk data still coming", chunked + "A\r\n{\"a\"", State::Incomplete, 0},
        {"last chunk without its empty line", chunked + "0\r\n", State::Incomplete, 0},
    };
    // Framing gives up on these at once instead of waiting for more bytes. Several would look
    // Complete if the bad header were ignored, such as the two lengths or the signed one, so a
    // lenient parser fails here.
    const std::vector<FramingCase> unframed = {
        {"body over the limit", kPost + "Content-Length: 101\r\n\r\n", State::Unframed, 0},
        {"two lengths", kPost + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", State::Unframed, 0},
        {"negative length", kPost + "Content-Length: -1\r\n\r\n{}", State::Unframed, 0},
        {"length with a sign", kPost + "Content-Length: +2\r\n\r\n{}", State::Unframed, 0},
        {"huge length", kPost + "Content-Length: 99999999999999999999999\r\n\r\n", State::Unframed, 0},
        {"coding other than chunked", kPost + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", State::Unframed, 0},
        {"two codings", kPost + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         State::Unframed, 0},
        {"chunk size not hex", chunked + "zz\r\n{}\r\n0\r\n\r\n", State::Unframed, 0},
        {"chunk size beyond any body", chunked + "FFFFFFFFFFFFFFFF\r\n{}\r\n", State::Unframed, 0},
        {"chunk longer than it said", chunked + "1\r\n{}\r\n0\r\n\r\n", State::Unframed, 0},
        {"chunks beyond twice the limit", chunked + [] {
             // Each chunk takes 10 bytes and carries 5, so 500 of them bring 2500 bytes of data
             // against a limit of 100. No last chunk follows: without a bound on the total this
             // would stay Incomplete.
             std::string many;
             for (int i = 0; i < 500; ++i) many += "5\r\naaaaa\r\n";
             return many;
         }(), State::Unframed, 0},
        {"head that never ends", "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHeadBytes, 'h'), State::Unframed, 0},
    };
    for (auto item : cases) {
        SCOPED_TRACE(item.name);
        const RequestFraming framing = frame_request(item.received, kMaxBody);
        EXPECT_EQ(framing.state, item.state);
        if (item.state == State::Complete) {
            EXPECT_EQ(framing.length, item.length);
        }
        // Checked on each row of this table, so the flag must also stay false for requests that
        // never asked, and once the awaited body has arrived.
        EXPECT_EQ(framing.expects_continue, item.expects_continue);
    }
    for (auto item : unframed) {
        SCOPED_TRACE(item.name);
        const RequestFraming framing = frame_request(item.received, kMaxBody);
        EXPECT_EQ(framing.state, State::Unframed);
        // An unframed request is handed over whole, so its length is all the bytes received, not
        // the point where parsing stopped.
        EXPECT_EQ(framing.length, item.received.size());
    }
}

TEST(RequestFraming, AnswersTheSameHoweverTheBytesWereSplit) {
    const std::string chunked = kPost + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    const std::string sized = kPost + "Content-Length: 3\r\n\r\nabc";
    for (const std::string& request : {chunked, sized}) {
        // Tries each proper prefix, from no bytes up to all but the last. A cut inside a header
        // name, a number or a chunk's line end must read as Incomplete, never as Unframed, or a
        // request split there in transit would be given up on.
        for (std::size_t cut = 0; cut < request.size(); ++cut) {
            EXPECT_EQ(frame_request(request.substr(0, cut), kMaxBody).state, State::Incomplete) << cut;
        }
        // The extra bytes stand for the start of a pipelined request and must not be counted in
        // the length.
        const RequestFraming whole = frame_request(request + "GET", kMaxBody);
        EXPECT_EQ(whole.state, State::Complete);
        EXPECT_EQ(whole.length, request.size());
    }
}

}  // namespace
}  // namespace hushbox::services
