// The block names of ShaderInfoList, indexed beside it for the loader's duplicate check.
#pragma once

#include "GlShaderMgr.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An open-addressing table of record positions, compared by the records' own names, so a
// new name is checked in constant time instead of by a scan of the list. It answers for
// the list it was last rebuilt from plus the records added through claim and recorded.
class BlockNameIndex {
  public:
    // Indexes the list as it stands now.
    void rebuild(const std::vector<GlShaderMgr::ShdrInfo>& list);
    // Whether no record has this name. When it returns true, the caller appends a record
    // of that name to the list and then calls recorded().
    bool claim(const std::vector<GlShaderMgr::ShdrInfo>& list, const std::string& name);
    void recorded(const std::vector<GlShaderMgr::ShdrInfo>& list);

  private:
    // Eight bytes, so that more of the table stays in the cache beside the file's text. A
    // list of 2^32 records would need hundreds of gigabytes; memory runs out long before.
    struct Slot {
        uint32_t hash = 0;
        uint32_t position = 0; // of the record, plus one; 0 marks an empty slot
    };

    std::size_t probe(const std::vector<GlShaderMgr::ShdrInfo>& list, const std::string& name,
                      uint32_t hash) const;
    void grewByOne();

    std::vector<Slot> slots_; // a power of two of them, at most half in use
    std::size_t used_ = 0;
    uint32_t pendingHash_ = 0;
    std::size_t pendingSlot_ = 0;
};
