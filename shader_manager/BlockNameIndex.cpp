// The loader's index of block names: linear probing over record positions.
#include "BlockNameIndex.h"

#include <functional>
#include <string_view>

namespace {

std::size_t hashOf(const std::string& name) { return std::hash<std::string_view>{}(name); }

} // namespace

void BlockNameIndex::rebuild(const std::vector<GlShaderMgr::ShdrInfo>& list) {
    std::size_t count = 16;
    while (count < 2 * list.size() + 2) {
        count *= 2;
    }
    // A table as large as the last one is kept: lists started again tend to grow as big.
    slots_.assign(count > slots_.size() ? count : slots_.size(), Slot{});
    used_ = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const uint32_t hash = hashOf(list[i].blockName);
        Slot& slot = slots_[probe(list, list[i].blockName, hash)];
        // A name that several records share keeps pointing at the first of them.
        if (slot.position == 0) {
            slot = Slot{hash, static_cast<uint32_t>(i + 1)};
            grewByOne();
        }
    }
}

bool BlockNameIndex::claim(const std::vector<GlShaderMgr::ShdrInfo>& list,
                           const std::string& name) {
    pendingHash_ = hashOf(name);
    pendingSlot_ = probe(list, name, pendingHash_);
    return slots_[pendingSlot_].position == 0;
}

void BlockNameIndex::recorded(const std::vector<GlShaderMgr::ShdrInfo>& list) {
    slots_[pendingSlot_] = Slot{pendingHash_, static_cast<uint32_t>(list.size())};
    grewByOne();
}

// The slot that holds name, or the empty one where it belongs. Every position in the
// table is one the list had when it was indexed.
std::size_t BlockNameIndex::probe(const std::vector<GlShaderMgr::ShdrInfo>& list,
                                  const std::string& name, uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.position == 0 ||
            (slot.hash == hash && list[slot.position - 1].blockName == name)) {
            return i;
        }
    }
}

// At most half full, so that probes stay short.
void BlockNameIndex::grewByOne() {
    if (2 * ++used_ <= slots_.size()) {
        return;
    }
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.position != 0) {
            std::size_t i = slot.hash & mask;
            while (slots_[i].position != 0) {
                i = (i + 1) & mask;
            }
            slots_[i] = slot;
        }
    }
}
