#pragma once

#include <cstddef>
#include <new>

namespace nubo {

/// Every list operation copies the list's references, touching each record's reference count. Kept
/// beside their records, those counts lie one cache line apart per record, and a 100,000-task list no
/// longer fits in the cache: a copy then costs far more per record than on a short list. Kept together
/// in slots of their own, the counts of even a long list share a few megabytes and the copy stays linear.
namespace record_pool {

inline constexpr std::size_t SLOT_SIZE = 24;
inline constexpr std::size_t SLOT_ALIGN = alignof(void*);

/// A free slot for one count block; the pool grows a slab at a time and never shrinks.
void* take();
/// Returns a slot from `take` to the pool.
void give(void* slot) noexcept;
/// How many slots are taken now.
std::size_t inUse();

template <class T> constexpr bool fitsSlot(std::size_t n) {
    return n == 1 && sizeof(T) <= SLOT_SIZE && alignof(T) <= SLOT_ALIGN;
}

} // namespace record_pool

/// The allocator `makeTask` hands to `std::shared_ptr` for the count block alone.
template <class T> struct RecordCountAllocator {
    using value_type = T;

    RecordCountAllocator() = default;
    template <class U> RecordCountAllocator(const RecordCountAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (record_pool::fitsSlot<T>(n)) {
            return static_cast<T*>(record_pool::take());
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }

    void deallocate(T* block, std::size_t n) noexcept {
        if (record_pool::fitsSlot<T>(n)) {
            record_pool::give(block);
        } else {
            ::operator delete(block);
        }
    }

    template <class U> bool operator==(const RecordCountAllocator<U>&) const noexcept { return true; }
};

} // namespace nubo
