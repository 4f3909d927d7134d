#pragma once
// Bounds the frame bytes of poll pages in memory at once across all connections, from the read
// of a page until its answer has left the process. An owner who reads slowly holds its page the
// whole time, so without a bound a few hundred slow polls would hold gigabytes. When the budget
// is short a page is cut shorter (it always holds its first frame); when not even the smallest
// frame is free the poll is refused.
#include <cstdint>
#include <memory>
#include <mutex>

namespace hushbox::services {

class PageBudget;

// A page's share of the budget, given back when the last holder lets go.
class PageShare {
public:
    PageShare(PageBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ~PageShare();
    PageShare(const PageShare&) = delete;
    PageShare& operator=(const PageShare&) = delete;

    std::uint64_t granted() const { return bytes_; }
    // The frame bytes the page turned out to take: its first frame may go beyond the grant.
    void settle(std::uint64_t bytes);

private:
    PageBudget& budget_;
    std::uint64_t bytes_;
};

class PageBudget {
public:
    explicit PageBudget(std::uint64_t capacity) : capacity_(capacity) {}
    // Up to `wanted` bytes, or nothing while less than `least` is free.
    std::shared_ptr<PageShare> take(std::uint64_t wanted, std::uint64_t least);

private:
    friend class PageShare;
    void change(std::uint64_t from, std::uint64_t to);

    const std::uint64_t capacity_;
    std::mutex mutex_;
    std::uint64_t in_use_ = 0;
};

}  // namespace hushbox::services
