#pragma once

// Objects behind opaque handles, as the system services hand them out: handles count up from 1
// and are never given twice, so 0 always means "none" and a handle that was freed stays unknown.
// One table per kind of object lives for the whole process; its lock is taken around every use,
// and also guards whatever its owner keeps beside the table.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace px {

template <class Value, class Handle = std::uintptr_t>
class HandleTable {
public:
    [[nodiscard]] std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }

    // The rest asks for the lock held. A value stays where it is until it is erased, so a pointer
    // to it may be handed out for as long as the handle lives.
    Handle Add(Value value) {
        const Handle handle = next_++;
        values_.emplace(handle, std::move(value));
        return handle;
    }
    Value* Find(Handle handle) {
        const auto it = values_.find(handle);
        return it == values_.end() ? nullptr : &it->second;
    }
    bool Erase(Handle handle) { return values_.erase(handle) != 0; }
    std::size_t Size() const { return values_.size(); }

    // Objects alive, under the lock: what the leak checks count.
    std::size_t Count() {
        const auto lock = Lock();
        return Size();
    }

private:
    std::mutex mutex_;
    std::unordered_map<Handle, Value> values_;
    Handle next_ = 1;
};

}  // namespace px
