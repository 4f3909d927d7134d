// URL parse throughput over a mix of absolute URLs, next to liburiparser on the same strings.
#include <uriparser/Uri.h>

#include <string>
#include <vector>

#include "bench/parsers/ratio_report.hpp"
#include "protocols/url/url.hpp"

namespace {

const std::vector<std::string> kUrls = {
    "http://jq2fyotdqc4jfqcrw3dbdmmqutmlafwlpdmuh4p5krrk5nonblvehnyd.onion/v1/inbox/poll?after=1734300000",
    "http://jq2fyotdqc4jfqcrw3dbdmmqutmlafwlpdmuh4p5krrk5nonblvehnyd.onion:8080/v1/blobs",
    "https://directory.example.org/v1/keys/alice%40example.org",
    "https://user:pass@www.example.com:8443/a/b/c/d/e.html?q=1&r=two#section-3",
    "http://www.example.com/path/with%20spaces/and/more/segments/index.html",
    "https://example.com/search?q=url+parsing&lang=en&page=2&sort=desc",
    "http://192.168.0.1:3000/api/v2/items/42",
    "http://[2001:db8::1]:8080/status",
    "ftp://ftp.example.net/pub/files/archive.tar.gz",
    "file:///home/user/documents/report.pdf",
    "https://a.b.c.d.e.example.co.uk/",
    "wss://chat.example.com/socket?token=abcdef0123456789",
    "https://example.com/a/./b/../c/%7Euser/",
    "http://EXAMPLE.COM/UPPER/Case?X=Y",
    "https://cdn.example.com/assets/js/app.bundle.min.js?v=20261216",
    "mailto:someone@example.com",
};

void ours(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& text : kUrls) {
            auto url = hushbox::url::parse(text);
            benchmark::DoNotOptimize(url);
            bytes += text.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void uriparser(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& text : kUrls) {
            UriUriA uri;
            const char* error_position = nullptr;
            const int rc = uriParseSingleUriA(&uri, text.c_str(), &error_position);
            benchmark::DoNotOptimize(rc);
            benchmark::DoNotOptimize(uri);
            if (rc == URI_SUCCESS) uriFreeUriMembersA(&uri);
            bytes += text.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace

BENCHMARK(ours)->Name("url/ours");
BENCHMARK(uriparser)->Name("url/uriparser");

int main(int argc, char** argv) {
    return hushbox::bench::run_and_print_ratios(
        argc, argv, {{"URL parsing, 16 absolute URLs", "url/ours", "url/uriparser"}}, "liburiparser");
}
