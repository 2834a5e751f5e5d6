#include "base/record_pool.h"

#include <memory>
#include <mutex>
#include <vector>

namespace nubo::record_pool {
namespace {

constexpr std::size_t SLOTS_PER_SLAB = 4096;

union Slot {
    Slot* next;
    alignas(SLOT_ALIGN) unsigned char bytes[SLOT_SIZE];
};

// Records are made on the server's threads too, so the free list is guarded; taking a slot happens once
// per record made, never per copy.
struct Pool {
    std::mutex mutex;
    Slot* free = nullptr;
    std::size_t inUse = 0;
    std::vector<std::unique_ptr<Slot[]>> slabs;
};

// Never destroyed: records held by static objects may be released after every other static is gone.
Pool& pool() {
    static Pool* instance = new Pool;
    return *instance;
}

} // namespace

void* take() {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    if (p.free == nullptr) {
        auto slab = std::make_unique<Slot[]>(SLOTS_PER_SLAB);
        // Threaded so that the first slots taken are the lowest addresses: a list built in order keeps
        // its counts in order.
        for (std::size_t i = SLOTS_PER_SLAB; i-- > 0;) {
            slab[i].next = p.free;
            p.free = &slab[i];
        }
        p.slabs.push_back(std::move(slab));
    }
    Slot* slot = p.free;
    p.free = slot->next;
    ++p.inUse;
    return slot;
}

void give(void* slot) noexcept {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    auto* returned = static_cast<Slot*>(slot);
    returned->next = p.free;
    p.free = returned;
    --p.inUse;
}

std::size_t inUse() {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.inUse;
}

} // namespace nubo::record_pool
