#pragma once
// Collects requests from many threads and hands them to one writer thread in batches, so a
// whole batch shares one durable transaction. Each caller blocks until its batch is written.
// With an interval, batches are cut on that clock; without, as soon as the writer is free.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace hushbox::services {

template <class Item, class Answer>
class BatchWriter {
public:
    // Writes a batch and returns one answer per item, in order.
    using Write = std::function<std::vector<Answer>(std::vector<Item>&)>;

    BatchWriter(Write write, std::chrono::milliseconds interval, Answer closed)
        : write_(std::move(write)), interval_(interval), closed_(std::move(closed)), worker_([this] { run(); }) {}

    // Writes what is still pending, then stops.
    ~BatchWriter() {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    Answer submit(Item item) {
        std::future<Answer> answer;
        {
            std::lock_guard guard(mutex_);
            if (stopping_) return closed_;
            items_.push_back(std::move(item));
            answers_.emplace_back();
            answer = answers_.back().get_future();
        }
        wake_.notify_one();
        return answer.get();
    }

private:
    void run() {
        auto next_batch = std::chrono::steady_clock::now() + interval_;
        while (true) {
            std::vector<Item> items;
            std::vector<std::promise<Answer>> answers;
            bool last = false;
            {
                std::unique_lock guard(mutex_);
                if (interval_.count() > 0) {
                    wake_.wait_until(guard, next_batch, [this] { return stopping_; });
                } else {
                    wake_.wait(guard, [this] { return stopping_ || !items_.empty(); });
                }
                items.swap(items_);
                answers.swap(answers_);
                last = stopping_;
            }
            if (!items.empty()) {
                std::vector<Answer> written = write_(items);
                for (std::size_t i = 0; i < answers.size(); ++i) answers[i].set_value(std::move(written[i]));
            }
            if (last) return;
            const auto now = std::chrono::steady_clock::now();
            next_batch = std::max(next_batch + interval_, now);
        }
    }

    const Write write_;
    const std::chrono::milliseconds interval_;
    const Answer closed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Item> items_;
    std::vector<std::promise<Answer>> answers_;
    bool stopping_ = false;
    std::thread worker_;  // last: starts once everything above exists
};

}  // namespace hushbox::services
