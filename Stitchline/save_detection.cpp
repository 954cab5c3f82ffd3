// The state machine of save detection: events and the time in; a save and what to watch out.
#include "save_detection.h"

#include <algorithm>
#include <utility>

namespace {

// The kernel's own bound on links followed in one path: past it the name leads nowhere.
constexpr int linksFollowed = 40;

// The folder a path lies in: "/" for a name at the root. Paths here are absolute.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return path;
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A link's text leads from the folder the link is in, unless it is absolute.
std::string linkLeadsTo(const std::string& linkPath, const std::string& text) {
    const bool absolute = text.rfind('/', 0) == 0 || (text.size() > 2 && text[1] == ':');
    return absolute ? text : joined(parentOf(linkPath), text);
}

bool makesSave(Change change) {
    return change == Change::WrittenClosed || change == Change::MovedTo ||
           change == Change::Attrib || change == Change::FileWrittenClosed ||
           change == Change::Overflow;
}

} // namespace

SaveDetection::SaveDetection(std::string directory, std::string fileName, LookUp lookUp)
    : directory_(std::move(directory)), fileName_(std::move(fileName)), lookUp_(std::move(lookUp)) {
    entered_ = lookUp_(directory_).id;
    lookAgain();
}

// Watches the folder a path lies in for the path's name; a folder that is not there is
// watched through the nearest one above it that is, for the name that leads down.
void SaveDetection::watchName(const std::string& path) {
    std::string folder = parentOf(path);
    std::string name = nameOf(path);
    while (parentOf(folder) != folder && !lookUp_(folder).leadsToFolder) {
        name = nameOf(folder);
        folder = parentOf(folder);
    }
    const Name watched{folder, name};
    if (std::find(names_.begin(), names_.end(), watched) == names_.end()) {
        names_.push_back(watched);
    }
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) {
        folders_.push_back(folder);
    }
}

// Follows the file's name to what it leads to now, and watches every step of the way.
void SaveDetection::lookAgain() {
    names_.clear();
    folders_.clear();
    file_.clear();
    chain_ = Chain{};
    gone_ = !lookUp_(directory_).leadsToFolder;
    std::string path = joined(directory_, fileName_);
    if (gone_) {
        // Watched through the folders above it, for a folder made there again.
        watchName(path);
        chain_.end = path;
        return;
    }
    Entry entry = lookUp_(path);
    for (int followed = 0; entry.kind == EntryKind::Link; ++followed) {
        watchName(path);
        chain_.links.push_back(path + ">" + entry.linkTarget);
        if (followed == linksFollowed) {
            entry = Entry{EntryKind::Other, false, {}, {}};
            break;
        }
        path = linkLeadsTo(path, entry.linkTarget);
        entry = lookUp_(path);
    }
    chain_.end = path;
    chain_.endKind = entry.kind;
    chain_.endId = entry.id;
    // The folder of a pipe or a device is not watched: /dev is written to all the time, and
    // such a file is refused whatever happens to it. The name itself is, for what replaces it.
    if (chain_.links.empty() || entry.kind == EntryKind::File || entry.kind == EntryKind::Missing) {
        watchName(path);
    }
    if (entry.kind == EntryKind::File) {
        file_ = path;
    }
}

bool SaveDetection::ours(const WatchEvent& event) const {
    switch (event.change) {
    case Change::Overflow:
        return true;
    case Change::FileWritten:
    case Change::FileWrittenClosed:
        return !file_.empty();
    case Change::FolderGone:
        return std::find(folders_.begin(), folders_.end(), event.folder) != folders_.end();
    default:
        break;
    }
    return std::find(names_.begin(), names_.end(), Name{event.folder, event.name}) != names_.end();
}

void SaveDetection::take(const WatchEvent& event, SaveClock::time_point now) {
    if (ours(event)) {
        pending_ = true;
        end_ = now + settleTime;
        saveSeen_ = saveSeen_ || makesSave(event.change);
        // A write closed ends the write under way; so does another file put under the name.
        if (event.change == Change::Written || event.change == Change::FileWritten) {
            writing_ = true;
        } else if (event.change != Change::Attrib) {
            writing_ = false;
        }
        return;
    }
    // Another name removed from the working directory may be the directory being emptied to
    // be removed, and a removed folder that is a process's working directory tells its watch
    // nothing: looked at once all is still, without holding back a settle under way.
    const bool removal = event.change == Change::Deleted || event.change == Change::MovedFrom;
    if (removal && event.folder == directory_ && !pending_) {
        pending_ = true;
        end_ = now + settleTime;
    }
}

std::optional<SaveClock::time_point> SaveDetection::settleEnd() const {
    return pending_ ? std::optional<SaveClock::time_point>(end_) : std::nullopt;
}

bool SaveDetection::settle(SaveClock::time_point now) {
    if (!pending_ || now < end_) {
        return false;
    }
    pending_ = false;
    if (writing_) {
        // A file opened for writing (emptied, say) and not yet closed: its writer may have
        // been kept from the processor for longer than the settle time, between emptying it
        // and writing it. Its close is waited for, with no timeout.
        return false;
    }
    const Chain before = chain_;
    const std::vector<std::string> watchedBefore = folders_;
    const bool saveSeen = saveSeen_;
    saveSeen_ = false;
    // A folder at the working directory's path that is not the one the program is in: the
    // program changes to it, and the file there is a save.
    const Entry directory = lookUp_(directory_);
    const bool returned = directory.leadsToFolder && directory.id != entered_;
    if (returned) {
        entered_ = directory.id;
        ++returns_;
    }
    lookAgain();
    const bool leadsSomewhere = chain_.endKind != EntryKind::Missing;
    const bool saved = (saveSeen || returned || chain_ != before) && leadsSomewhere && !gone_;
    if (returned || folders_ != watchedBefore) {
        // Looked at once more when the new watches are in place.
        pending_ = true;
        end_ = now + settleTime;
    }
    return saved;
}
