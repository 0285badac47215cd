#pragma once

// Objects behind opaque handles: the one table behind every handle of the platform layer. Where
// the table hands the handles out (Add), they count up from 1 and are never given twice, so 0
// always means "none" and a handle that was freed stays unknown. Where the system hands them out,
// as on Windows, the table keeps what this program knows of each handle it was given (Keep); the
// system may give a freed handle again, which then starts afresh.
// One table per kind of object lives for the whole process; its lock is taken around every use,
// and also guards whatever its owner keeps beside the table.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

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
    void Keep(Handle systemHandle, Value value) { values_.insert_or_assign(systemHandle, std::move(value)); }
    Value* Find(Handle handle) {
        const auto it = values_.find(handle);
        return it == values_.end() ? nullptr : &it->second;
    }
    bool Erase(Handle handle) { return values_.erase(handle) != 0; }
    // Erases every handle for which gone(handle, value) holds.
    template <class Gone>
    void EraseIf(Gone gone) {
        std::erase_if(values_, [&](const auto& entry) { return gone(entry.first, entry.second); });
    }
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

// In a table of several kinds of object: the one behind handle if it is a T, else nullptr.
template <class T, class... Kinds, class Handle>
T* Find(HandleTable<std::variant<Kinds...>, Handle>& table, std::type_identity_t<Handle> handle) {
    std::variant<Kinds...>* object = table.Find(handle);
    return object == nullptr ? nullptr : std::get_if<T>(object);
}

}  // namespace px
