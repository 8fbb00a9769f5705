#pragma once
// Channels between threads: many senders, one receiver. A send fails once the
// receiver is gone; a receive reports the end once every sender is gone and
// the queue is drained. This is how workers hand results to the window's frame.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brisken::chan {

template <class T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;        // guarded by mutex
    std::size_t senders = 1;    // guarded by mutex
    bool receiver_alive = true; // guarded by mutex
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<Shared<T>> shared) : m_shared(std::move(shared)) {}
    Sender(const Sender& other) : m_shared(other.m_shared) {
        if (m_shared) {
            std::lock_guard lock(m_shared->mutex);
            ++m_shared->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(m_shared, other.m_shared);
        return *this;
    }
    ~Sender() { close(); }

    // False when the receiver has gone away; the value is then dropped.
    bool send(T value) const {
        if (!m_shared) return false;
        {
            std::lock_guard lock(m_shared->mutex);
            if (!m_shared->receiver_alive) return false;
            m_shared->queue.push_back(std::move(value));
        }
        m_shared->ready.notify_one();
        return true;
    }

    void close() {
        if (!m_shared) return;
        {
            std::lock_guard lock(m_shared->mutex);
            --m_shared->senders;
        }
        m_shared->ready.notify_all();
        m_shared.reset();
    }

private:
    std::shared_ptr<Shared<T>> m_shared;
};

enum class RecvStatus { Value, Empty, Closed, TimedOut };

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<Shared<T>> shared) : m_shared(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver other) noexcept {
        std::swap(m_shared, other.m_shared);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() {
        if (!m_shared) return;
        std::lock_guard lock(m_shared->mutex);
        m_shared->receiver_alive = false;
        m_shared->queue.clear();
    }

    // Never waits: a value, Empty while senders remain, Closed after the last one left.
    std::optional<T> try_recv(RecvStatus* status = nullptr) {
        std::lock_guard lock(m_shared->mutex);
        return pop_locked(status, RecvStatus::Empty);
    }

    // Waits for a value or the end of every sender.
    std::optional<T> recv(RecvStatus* status = nullptr) {
        std::unique_lock lock(m_shared->mutex);
        m_shared->ready.wait(lock, [&] { return !m_shared->queue.empty() || m_shared->senders == 0; });
        return pop_locked(status, RecvStatus::Closed);
    }

    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout, RecvStatus* status = nullptr) {
        std::unique_lock lock(m_shared->mutex);
        const bool woke = m_shared->ready.wait_for(
            lock, timeout, [&] { return !m_shared->queue.empty() || m_shared->senders == 0; });
        return pop_locked(status, woke ? RecvStatus::Closed : RecvStatus::TimedOut);
    }

private:
    std::optional<T> pop_locked(RecvStatus* status, RecvStatus when_empty) {
        if (!m_shared->queue.empty()) {
            std::optional<T> value(std::move(m_shared->queue.front()));
            m_shared->queue.pop_front();
            if (status) *status = RecvStatus::Value;
            return value;
        }
        if (status) *status = m_shared->senders == 0 ? RecvStatus::Closed : when_empty;
        return std::nullopt;
    }

    std::shared_ptr<Shared<T>> m_shared;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto shared = std::make_shared<Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace brisken::chan
